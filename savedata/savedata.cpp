/*
 * Maps each stat to fixed places in a save image and moves values between that image and its
 * callers. Tables give a base per block and, per stat, two positions relative to it; the accessors
 * look up the entry, put the base into the image's Offset and then read or write a word. Bulk load
 * and store walk the same tables, so both visit the stats in one order. Offset is shared state:
 * each access sets it first and leaves it at that block's base.
 */
#include "savedata/savedata.h"

#include <algorithm>
#include <stdexcept>

namespace {

using enum StatKind;

// Positions relative to each block's base: first copy, second copy.
constexpr StatEntry AyrithEntries[] = {
    {Stamina, +0, +26},        {Strength, +8, +34}, {Agility, +10, +36},
    {Concentration, +12, +38}, {Spirit, +14, +40},  {Fatigue, +16, +42},
};

// Concentration and Spirit are absent, so EntryOf throws for them. Second copies lie 16 bytes
// after the first, against 26 in the other block.
constexpr StatEntry TorvaneEntries[] = {
    {Stamina, +0, +16},
    {Strength, +8, +24},
    {Agility, +10, +26},
    {Fatigue, +12, +28},
};

} // namespace

const StatBlock AyrithBlock{"Ayrith", 1138, AyrithEntries};
const StatBlock TorvaneBlock{"Torvane", 1188, TorvaneEntries};
const std::array<const StatBlock*, 2> StatBlocks{&AyrithBlock, &TorvaneBlock};

const char* StatLabel(StatKind kind)
{
    switch (kind) {
    case Stamina: return "体力";
    case Strength: return "強さ";
    case Agility: return "素早さ";
    case Concentration: return "集中力";
    case Spirit: return "精神力";
    case Fatigue: return "疲労";
    }
    return "";
}

const StatEntry& EntryOf(const StatBlock& block, StatKind kind)
{
    for (const StatEntry& entry : block.entries)
        if (entry.kind == kind)
            return entry;
    throw std::invalid_argument("stat not in block");
}

namespace {

int32_t PositionOf(const StatEntry& entry, StatCopy copy)
{
    return copy == StatCopy::First ? entry.first : entry.second;
}

} // namespace

uint16_t ReadStat(TQorFileDump& image, const StatBlock& block, StatKind kind)
{
    return ReadStatCopy(image, block, kind, StatCopy::First);
}

uint16_t ReadStatCopy(TQorFileDump& image, const StatBlock& block, StatKind kind, StatCopy copy)
{
    image.Offset = block.base;
    return image.ReadWord(PositionOf(EntryOf(block, kind), copy));
}

void WriteStatCopy(TQorFileDump& image, const StatBlock& block, StatKind kind, StatCopy copy,
                   uint16_t value)
{
    image.Offset = block.base;
    image.WriteWord(value, PositionOf(EntryOf(block, kind), copy));
}

int32_t StatCopyPosition(const StatBlock& block, StatKind kind, StatCopy copy)
{
    return block.base + PositionOf(EntryOf(block, kind), copy);
}

bool StatCopyInImage(const TQorFileDump& image, const StatBlock& block, StatKind kind,
                     StatCopy copy)
{
    // Torvane's last copy starts at 1188 + 28 = 1216 and ends at 1218, so a 1217-byte image fails
    // for it.
    return int64_t{StatCopyPosition(block, kind, copy)} + StatCopyWidth <= image.ImageSize();
}

int32_t SizeForAllStats()
{
    int32_t size = 0;
    // Takes the furthest end, not a sum: 1138 + 42 + 2 = 1182 for the first block, 1188 + 28 + 2 =
    // 1218 for the second, hence 1218.
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries)
            size = std::max({size, block->base + entry.first + StatCopyWidth,
                             block->base + entry.second + StatCopyWidth});
    return size;
}

void WriteStat(TQorFileDump& image, const StatBlock& block, StatKind kind, int32_t value)
{
    const StatEntry& entry = EntryOf(block, kind);
    // Wraps modulo 65536: -1 is stored as 65535, 65541 as 5.
    const auto low16 = static_cast<uint16_t>(value);
    image.Offset = block.base;
    image.WriteWord(low16, entry.first);
    image.WriteWord(low16, entry.second);
}

void LoadStats(TQorFileDump& image,
               const std::function<void(const StatBlock&, StatKind, uint16_t)>& show)
{
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries)
            show(*block, entry.kind, ReadStat(image, *block, entry.kind));
}

void StoreStats(TQorFileDump& image,
                const std::function<int32_t(const StatBlock&, StatKind)>& value)
{
    // `value` runs before WriteStat sets Offset, so a callback that reads the image cannot
    // misplace the write.
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries)
            WriteStat(image, *block, entry.kind, value(*block, entry.kind));
}
