#pragma once

#include "components/qorfileio.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

// The six stats, in display order.
enum class StatKind { Stamina, Strength, Agility, Concentration, Spirit, Fatigue };

// The label the editor shows for a stat.
const char* StatLabel(StatKind kind);

// One stat of a block: where its two copies lie, relative to the block's base.
struct StatEntry {
    StatKind kind;
    int32_t first;
    int32_t second;
};

// One character's stats. `base` goes into the image's Offset.
struct StatBlock {
    const char* name;
    int32_t base;
    std::span<const StatEntry> entries;
};

extern const StatBlock AyrithBlock;
extern const StatBlock TorvaneBlock;

// Both blocks, in the order they are read and stored.
extern const std::array<const StatBlock*, 2> StatBlocks;

// The entry of `kind` in `block`; `kind` must be one of its entries.
const StatEntry& EntryOf(const StatBlock& block, StatKind kind);

// Each stat is kept twice; the editor reads the first copy and writes both.
enum class StatCopy { First, Second };

uint16_t ReadStat(TQorFileDump& image, const StatBlock& block, StatKind kind);

// Either copy, for tools that compare the two.
uint16_t ReadStatCopy(TQorFileDump& image, const StatBlock& block, StatKind kind, StatCopy copy);

// Stores `value` into that copy alone, for putting back a pair of copies as
// another image holds them.
void WriteStatCopy(TQorFileDump& image, const StatBlock& block, StatKind kind, StatCopy copy,
                   uint16_t value);

// Every copy is one little-endian word of this many bytes.
inline constexpr int32_t StatCopyWidth = 2;

// Where that copy's first byte lies in the file, for tools that tell the
// stats' bytes from the rest.
int32_t StatCopyPosition(const StatBlock& block, StatKind kind, StatCopy copy);

// Whether that copy lies wholly inside the image; a short save may end before
// it (reading it then gives zeros, storing it lengthens the image).
bool StatCopyInImage(const TQorFileDump& image, const StatBlock& block, StatKind kind,
                     StatCopy copy);

// The image size that holds both copies of every stat of both blocks.
int32_t SizeForAllStats();

// Stores the low 16 bits of `value` into both copies, first copy first.
void WriteStat(TQorFileDump& image, const StatBlock& block, StatKind kind, int32_t value);

// Reads every stat's first copy in block and display order, handing each value
// on as soon as it is read.
void LoadStats(TQorFileDump& image,
               const std::function<void(const StatBlock&, StatKind, uint16_t)>& show);

// Takes every stat's value in the same order and stores it into both copies.
// An exception from `value` stops the store there; the stats before it are
// already in the image.
void StoreStats(TQorFileDump& image,
                const std::function<int32_t(const StatBlock&, StatKind)>& value);
