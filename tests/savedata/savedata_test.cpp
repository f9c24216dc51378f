/*
 * Checks where the stats of the two characters lie in a save and how they are read and written.
 * Each stat is stored twice: loading takes the first copy, storing writes the same value to both.
 * The tests share the table kFields, whose order is the expected order of LoadStats and StoreStats
 * and whose index is used to number the test values, so a wrong value points to its field. Most
 * tests build bytes, load them through LoadedSave, call the function and compare the image or the
 * saved file with bytes patched independently by PutWord.
 */
#include "savedata/savedata.h"
#include "tests/support/loadedsave.h"
#include "tests/support/statpositions.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using enum StatKind;

// Ties the block and kind that the functions under test take to the byte positions of the stat's
// two copies. The blocks are compared by address, so a field points at the block object itself.
struct Field {
    const StatBlock* block;
    StatKind kind;
    StatPosition at;
};

// Every field, in the order the editor reads and stores them.
const std::vector<Field> kFields = {
    {&AyrithBlock, Stamina, PositionOf("ayrith.stamina")},
    {&AyrithBlock, Strength, PositionOf("ayrith.strength")},
    {&AyrithBlock, Agility, PositionOf("ayrith.agility")},
    {&AyrithBlock, Concentration, PositionOf("ayrith.concentration")},
    {&AyrithBlock, Spirit, PositionOf("ayrith.spirit")},
    {&AyrithBlock, Fatigue, PositionOf("ayrith.fatigue")},
    {&TorvaneBlock, Stamina, PositionOf("torvane.stamina")},
    {&TorvaneBlock, Strength, PositionOf("torvane.strength")},
    {&TorvaneBlock, Agility, PositionOf("torvane.agility")},
    {&TorvaneBlock, Fatigue, PositionOf("torvane.fatigue")},
};

constexpr StatPosition TorvaneStamina = PositionOf("torvane.stamina");
constexpr StatPosition TorvaneAgility = PositionOf("torvane.agility");
constexpr StatPosition TorvaneFatigue = PositionOf("torvane.fatigue");

// A save just long enough for every stat, whose first copies hold 100, 101,
// ... and whose second copies differ from them (they hold 500, 501, ...).
Bytes SaveWithDifferingCopies()
{
    Bytes bytes = PatternBytes(SaveSizeForAllStats);
    // The index makes each value unique: Torvane's Strength is entry 7 and holds 107 and 507. The
    // two ranges, 100 to 109 and 500 to 509, do not overlap, so a misread value tells both the
    // field and the copy it came from.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        PutWord(bytes, kFields[i].at.first, static_cast<uint16_t>(100 + i));
        PutWord(bytes, kFields[i].at.second, static_cast<uint16_t>(500 + i));
    }
    return bytes;
}

TEST(StatLayout, LabelsInDisplayOrder)
{
    const std::vector<std::string> labels = {StatLabel(Stamina), StatLabel(Strength),
                                             StatLabel(Agility), StatLabel(Concentration),
                                             StatLabel(Spirit),  StatLabel(Fatigue)};
    EXPECT_EQ(labels,
              (std::vector<std::string>{"体力", "強さ", "素早さ", "集中力", "精神力", "疲労"}));
}

TEST(StatLayout, LoadReadsEveryFirstCopyInOrder)
{
    TempDir dir;
    LoadedSave loaded(dir, SaveWithDifferingCopies());
    std::vector<std::pair<const StatBlock*, StatKind>> order;
    std::vector<uint16_t> values;
    LoadStats(loaded.image, [&](const StatBlock& block, StatKind kind, uint16_t value) {
        order.emplace_back(&block, kind);
        values.push_back(value);
        // ReadStat moves the image's Offset, so calling it from the callback also shows that
        // LoadStats carries on correctly when Offset changes between two stats.
        EXPECT_EQ(ReadStat(loaded.image, block, kind), value);
    });
    // Stops the test on a wrong count, because the loop below indexes both vectors by kFields'
    // size.
    ASSERT_EQ(order.size(), kFields.size());
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        EXPECT_EQ(order[i], std::make_pair(kFields[i].block, kFields[i].kind)) << i;
        EXPECT_EQ(values[i], 100 + i) << "the first copy is the one shown";
    }
}

TEST(StatLayout, ReadStatSetsTheBlockBaseAndZeroExtends)
{
    TempDir dir;
    Bytes bytes = PatternBytes(SaveSizeForAllStats);
    // With the top bit set, a sign-extending read would give -1 instead of 65535.
    PutWord(bytes, TorvaneFatigue.first, 0xFFFF);
    LoadedSave loaded(dir, bytes);
    // A stale base that ReadStat must replace. Afterwards Offset is the position of Torvane's
    // first Stamina copy, the base of that block.
    loaded.image.Offset = 77;
    EXPECT_EQ(ReadStat(loaded.image, TorvaneBlock, Fatigue), 65535);
    EXPECT_EQ(loaded.image.Offset, TorvaneStamina.first);
}

TEST(StatLayout, EachCopyIsReadFromItsOwnPlace)
{
    TempDir dir;
    LoadedSave loaded(dir, SaveWithDifferingCopies());
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field& f = kFields[i];
        EXPECT_EQ(ReadStatCopy(loaded.image, *f.block, f.kind, StatCopy::First), 100 + i)
            << f.at.name;
        EXPECT_EQ(ReadStatCopy(loaded.image, *f.block, f.kind, StatCopy::Second), 500 + i)
            << f.at.name;
    }
}

// Each copy's position is the format's, and storing one copy touches no
// other byte, its partner included.
TEST(StatLayout, EachCopyLiesAtItsPositionAndIsWrittenAlone)
{
    TempDir dir;
    const Bytes original = SaveWithDifferingCopies();
    for (const Field& f : kFields)
        for (const auto& [copy, pos] :
             {std::pair{StatCopy::First, f.at.first}, std::pair{StatCopy::Second, f.at.second}}) {
            EXPECT_EQ(StatCopyPosition(*f.block, f.kind, copy), static_cast<int32_t>(pos))
                << f.at.name;
            // Loaded afresh from the original bytes for each copy, so earlier writes cannot hide
            // or cause a difference in the comparison of the whole image.
            LoadedSave loaded(dir, original);
            WriteStatCopy(loaded.image, *f.block, f.kind, copy, 0xBEEF);
            Bytes expected = original;
            PutWord(expected, pos, 0xBEEF);
            EXPECT_EQ(loaded.image.ImageBytes(), expected) << f.at.name;
        }
    // Keeps the width used by the code equal to the one the tests compute their sizes with.
    EXPECT_EQ(StatCopyWidth, static_cast<int32_t>(StatWidth));
}

// A save that ends one byte into a copy does not hold it; one that ends right
// after it does.
TEST(StatLayout, ACopyIsInTheImageOnlyWithBothItsBytes)
{
    TempDir dir;
    for (const Field& f : kFields)
        for (const auto& [copy, pos] :
             {std::pair{StatCopy::First, f.at.first}, std::pair{StatCopy::Second, f.at.second}}) {
            // For a copy at position 10 this save has 11 bytes, 0 to 10, and lacks the copy's byte
            // 11; the whole one below has 12 and holds both.
            LoadedSave cut(dir, PatternBytes(pos + StatWidth - 1));
            EXPECT_FALSE(StatCopyInImage(cut.image, *f.block, f.kind, copy)) << f.at.name;
            LoadedSave whole(dir, PatternBytes(pos + StatWidth));
            EXPECT_TRUE(StatCopyInImage(whole.image, *f.block, f.kind, copy)) << f.at.name;
        }
}

TEST(StatLayout, BothBlocksEndAfterTheLastSecondCopy)
{
    EXPECT_EQ(SizeForAllStats(), SaveSizeForAllStats);
}

// StoreStats asks the callback for one value at a time and writes both copies before asking for
// the next. The callback looks at the image during the walk to check this, and the saved file is
// compared at the end.
TEST(StatLayout, StoreWritesBothCopiesOfEveryStatInOrder)
{
    TempDir dir;
    const Bytes original = SaveWithDifferingCopies();
    LoadedSave loaded(dir, original);
    std::size_t next = 0;
    StoreStats(loaded.image, [&](const StatBlock& block, StatKind kind) {
        // at() throws if the callback is called more often than there are fields, where [] would
        // read past the end.
        EXPECT_EQ(&block, kFields.at(next).block);
        EXPECT_EQ(kind, kFields.at(next).kind);
        // Every stat before this one already holds its new value in both copies.
        loaded.image.Offset = 0;
        for (std::size_t done = 0; done < next; ++done) {
            EXPECT_EQ(loaded.image.ReadWord(kFields[done].at.first), 900 + done);
            EXPECT_EQ(loaded.image.ReadWord(kFields[done].at.second), 900 + done);
        }
        // The current stat still has its old second copy, 500 + next, because its value has not
        // been returned yet.
        EXPECT_EQ(loaded.image.ReadWord(kFields[next].at.second), 500 + next);
        // Increments after use: the first stat gets 900 and the last, entry 9, gets 909.
        return static_cast<int32_t>(900 + next++);
    });
    EXPECT_EQ(next, kFields.size());
    ASSERT_TRUE(loaded.image.SaveFile());

    Bytes expected = original;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        PutWord(expected, kFields[i].at.first, static_cast<uint16_t>(900 + i));
        PutWord(expected, kFields[i].at.second, static_cast<uint16_t>(900 + i));
    }
    EXPECT_EQ(ReadBytes(loaded.image.FileName), expected);
}

// Loading shows the first copies, so storing them back leaves those as they are and turns each
// second copy from 500 + i into 100 + i. No other byte may change.
TEST(StatLayout, ReadingAndStoringTheSameValuesOnlyAlignsDifferingSecondCopies)
{
    TempDir dir;
    const Bytes original = SaveWithDifferingCopies();
    LoadedSave loaded(dir, original);
    std::map<std::pair<const StatBlock*, StatKind>, uint16_t> shown;
    LoadStats(loaded.image, [&](const StatBlock& block, StatKind kind, uint16_t value) {
        shown[{&block, kind}] = value;
    });
    StoreStats(loaded.image, [&](const StatBlock& block, StatKind kind) {
        // at() throws for a stat that LoadStats did not deliver, instead of quietly storing a
        // zero.
        return shown.at({&block, kind});
    });
    ASSERT_TRUE(loaded.image.SaveFile());

    Bytes expected = original;
    for (std::size_t i = 0; i < kFields.size(); ++i)
        PutWord(expected, kFields[i].at.second, static_cast<uint16_t>(100 + i));
    EXPECT_EQ(ReadBytes(loaded.image.FileName), expected)
        << "bytes between, before and after the fields must not change";
}

// A value to store and the two bytes expected in the file, low byte first. For example, 999 is
// 0x03E7 and is stored as E7 03.
struct Narrowing {
    const char* name;
    int32_t value;
    uint8_t low, high;
};

class WriteStatNarrowing : public testing::TestWithParam<Narrowing> {};

TEST_P(WriteStatNarrowing, StoresTheLow16BitsInBothCopies)
{
    // Starts with no bytes, so the write itself has to make room. Torvane's Fatigue has the last
    // second copy, so storing this one stat brings the image to the full size.
    TQorFileDump image(nullptr);
    WriteStat(image, TorvaneBlock, Fatigue, GetParam().value);
    // Makes the positions below count from the start of the image, whatever base WriteStat left
    // behind.
    image.Offset = 0;
    for (const std::size_t pos : {TorvaneFatigue.first, TorvaneFatigue.second}) {
        EXPECT_EQ(image.ReadByte(pos), GetParam().low) << pos;
        EXPECT_EQ(image.ReadByte(pos + 1), GetParam().high) << pos;
    }
    EXPECT_EQ(image.ImageSize(), SaveSizeForAllStats)
        << "an empty image grows to hold the second copy";
}

// Values outside 16 bits are cut, not refused: 65536 becomes 0, -1 becomes FF FF, and 0x12345678
// keeps 0x5678, stored as 78 56.
INSTANTIATE_TEST_SUITE_P(Values, WriteStatNarrowing,
                         testing::Values(Narrowing{"Largest", 999, 0xE7, 0x03},
                                         Narrowing{"Zero", 0, 0, 0},
                                         Narrowing{"Largest16Bit", 65535, 0xFF, 0xFF},
                                         Narrowing{"Past16Bits", 65536, 0, 0},
                                         Narrowing{"MinusOne", -1, 0xFF, 0xFF},
                                         Narrowing{"HighBitsDropped", 0x12345678, 0x78, 0x56}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatLayout, AShortSaveReadsZerosPastItsEndAndGrowsWhenStored)
{
    TempDir dir;
    Bytes bytes = PatternBytes(TorvaneAgility.first + 1); // ends inside Torvane's Agility field
    LoadedSave loaded(dir, bytes);
    // The save ends after the field's low byte. The missing high byte reads as zero, so the result
    // equals the low byte alone.
    EXPECT_EQ(ReadStat(loaded.image, TorvaneBlock, Agility), bytes[TorvaneAgility.first]);
    EXPECT_EQ(ReadStat(loaded.image, TorvaneBlock, Fatigue), 0);
    // Storing past the end extends the image far enough for the second copy too, not just for the
    // first.
    WriteStat(loaded.image, TorvaneBlock, Fatigue, 7);
    EXPECT_EQ(loaded.image.ImageSize(), SaveSizeForAllStats);
    EXPECT_EQ(ReadStat(loaded.image, TorvaneBlock, Fatigue), 7);
}

} // namespace
