#pragma once

#include <ostream>
#include <string>

namespace testing_support {

// The roads a write of a save takes; the engine, window and command-line
// tests walk the same ones.
enum class WriteRoad {
    Rename,                // a new file is renamed over the save
    HardLinked,            // in place: another name shares the file
    FolderRefusesNewFiles, // in place: the folder takes no new file (chattr +i)
    // In place: the folder, read-only, and its files belong to nobody, who
    // runs the program (only another process can; needs root).
    ReadOnlyFolderAsNobody,
};

struct RoadRow {
    const char* name;
    WriteRoad road;
};

// One row per road that a test in this process can walk, named for a table
// of cases; kRoadAsNobody is the other process's.
inline constexpr RoadRow kRoadAsNobody = {"InAReadOnlyFolderAsNobody",
                                          WriteRoad::ReadOnlyFolderAsNobody};
inline constexpr RoadRow kWriteRoads[] = {
    {"ByRename", WriteRoad::Rename},
    {"ThroughAHardLink", WriteRoad::HardLinked},
    {"InAFolderTakingNoNewFiles", WriteRoad::FolderRefusesNewFiles},
};

inline void PrintTo(const RoadRow& row, std::ostream* os)
{
    *os << row.name;
}

// Puts the existing save `file` on `road` while it lives: a second name
// `other` beside it, its folder locked against new files, or the folder and
// what it holds given to nobody and made read-only; the folder is unlocked
// and writable again when it goes, so that it can be removed.
class RoadTaken {
public:
    RoadTaken(WriteRoad road, const std::string& file);
    ~RoadTaken();
    RoadTaken(const RoadTaken&) = delete;
    RoadTaken& operator=(const RoadTaken&) = delete;

    // Why this machine cannot take the road, for the test to skip; empty
    // when it is taken.
    const std::string& Unavailable() const { return unavailable_; }

    const std::string other; // the second name of HardLinked, beside the save

private:
    std::string folder_;
    bool locked_ = false;
    bool readOnly_ = false;
    std::string unavailable_;
};

} // namespace testing_support
