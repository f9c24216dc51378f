#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace testing_support {

// Where the two copies of each stat lie in a save file, written out as the
// save format has them rather than taken from the code under test. In the
// order the editor shows the stats.
struct StatPosition {
    const char* name;
    std::size_t first;
    std::size_t second;
};

inline constexpr StatPosition StatPositions[] = {
    {"ayrith.stamina", 1138, 1164},  {"ayrith.strength", 1146, 1172},
    {"ayrith.agility", 1148, 1174},  {"ayrith.concentration", 1150, 1176},
    {"ayrith.spirit", 1152, 1178},   {"ayrith.fatigue", 1154, 1180},
    {"torvane.stamina", 1188, 1204}, {"torvane.strength", 1196, 1212},
    {"torvane.agility", 1198, 1214}, {"torvane.fatigue", 1200, 1216},
};

// Each copy is a 16-bit word.
inline constexpr std::size_t StatWidth = 2;

// Bytes a save needs to hold both copies of every stat.
inline constexpr std::size_t SaveSizeForAllStats = 1218;

// The row of a stat named as the command line names it ("torvane.agility").
constexpr const StatPosition& PositionOf(std::string_view name)
{
    for (const StatPosition& position : StatPositions)
        if (name == position.name)
            return position;
    throw std::invalid_argument("no such stat");
}

} // namespace testing_support
