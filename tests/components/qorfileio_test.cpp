/*
 * Checks how TQorFileDump loads a file into memory, reads and writes little-endian fields there,
 * and saves it back. A field starts at Offset plus the position passed in, so tests set Offset
 * before calling the readers or writers. Writers change the image in memory, and the file changes
 * at SaveFile. LoadedSave supplies an image already loaded from save.asd in the temporary folder.
 * Two tables of failures check that LoadFile and SaveFile return false, name the file in ErrMsg
 * and keep the image.
 */
#include "components/qorfileio.h"
#include "platform/core/palette.h"
#include "tests/support/loadedsave.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

const std::string kOpenFailure = "ﾌｧｲﾙ %s は開けません";
const std::string kCreateFailure = "ﾌｧｲﾙ %s を作成できません";

// Takes the pattern by value, so the shared constants stay unchanged. The pattern must contain %s:
// otherwise find gives npos and replace throws std::out_of_range.
std::string WithName(std::string pattern, const std::string& name)
{
    return pattern.replace(pattern.find("%s"), 2, name);
}

TEST(TQorFileDump, StartsEmptyAndRegistersOnTheQorPage)
{
    TQorFileDump image(nullptr);
    EXPECT_EQ(image.FileName, "");
    EXPECT_EQ(image.Offset, 0);
    EXPECT_EQ(image.ErrMsg, "");
    EXPECT_EQ(image.ImageSize(), 0);
    const auto page = ComponentsOnPage("QOR");
    EXPECT_NE(std::find(page.begin(), page.end(), "TQorFileDump"), page.end());
}

TEST(TQorFileDump, LoadingAndSavingUnchangedGivesTheSameBytes)
{
    TempDir dir;
    const Bytes original = PatternBytes(5000);
    LoadedSave loaded(dir, original);
    EXPECT_EQ(loaded.image.ImageSize(), 5000);
    EXPECT_TRUE(loaded.image.SaveFile());
    EXPECT_EQ(ReadBytes(loaded.image.FileName), original);
}

struct ReadCase {
    const char* name;
    int32_t offset;
    int32_t pos;
    uint32_t dword, word, byte;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class Readers : public testing::TestWithParam<ReadCase> {};

// Image: 10 bytes 00 01 .. 07, then FF FF.
TEST_P(Readers, ReadLittleEndianAtOffsetPlusPosition)
{
    TempDir dir;
    LoadedSave loaded(dir, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0xFF});
    TQorFileDump& image = loaded.image;
    image.Offset = GetParam().offset;
    EXPECT_EQ(image.ReadDWord(GetParam().pos), GetParam().dword);
    EXPECT_EQ(image.ReadWord(GetParam().pos), GetParam().word);
    EXPECT_EQ(image.ReadByte(GetParam().pos), GetParam().byte);
    EXPECT_EQ(image.ErrMsg, "");
    EXPECT_EQ(image.Offset, GetParam().offset);
}

// In offset_plus_pos, 2 + 3 = 5 and the bytes 05 06 07 FF give 0xFF070605. At position 9 one FF is
// left and the bytes past the end count as zero, so each width gives 0xFF. A sum of 5 - 6 = -1
// reads as zero, even though a wider field would reach into the image. The sum wraps in 32 bits:
// twice INT32_MIN gives 0, the start of the image, and twice INT32_MAX gives -2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Readers,
    testing::Values(ReadCase{"start", 0, 0, 0x03020100, 0x0100, 0x00},
                    ReadCase{"offset_plus_pos", 2, 3, 0xFF070605, 0x0605, 0x05},
                    ReadCase{"ffff_is_65535", 8, 0, 0x0000FFFF, 65535, 0xFF},
                    ReadCase{"field_half_past_end_keeps_low_byte", 0, 9, 0xFF, 0xFF, 0xFF},
                    ReadCase{"at_end", 0, 10, 0, 0, 0},
                    ReadCase{"far_past_end", 0, 1000000, 0, 0, 0},
                    ReadCase{"negative_absolute", 5, -6, 0, 0, 0},
                    ReadCase{"negative_offset_positive_sum", -4, 6, 0x05040302, 0x0302, 0x02},
                    ReadCase{"sum_wraps_to_zero", INT32_MIN, INT32_MIN, 0x03020100, 0x0100, 0},
                    ReadCase{"sum_wraps_negative", INT32_MAX, INT32_MAX, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TQorFileDump, WritersStoreLowByteFirstAndOnlyTheirWidth)
{
    TQorFileDump image(nullptr);
    // The fields lie end to end: four bytes from 0, two from 4 and one at 6, which makes the final
    // size 7.
    image.WriteDWord(0xAABBCCDD, 0);
    image.WriteWord(0x1234, 4);
    image.WriteByte(0x56, 6);
    EXPECT_EQ(image.ReadDWord(0), 0xAABBCCDDu);
    EXPECT_EQ(image.ReadByte(4), 0x34);
    EXPECT_EQ(image.ReadByte(5), 0x12);
    EXPECT_EQ(image.ReadByte(6), 0x56);
    EXPECT_EQ(image.ImageSize(), 7);
}

TEST(TQorFileDump, WritingAtTheEndLengthensTheImageAndTheSavedFile)
{
    TempDir dir;
    LoadedSave loaded(dir, PatternBytes(1218));
    loaded.image.WriteWord(0xBEEF, 1218);
    EXPECT_EQ(loaded.image.ImageSize(), 1220);
    ASSERT_TRUE(loaded.image.SaveFile());
    const Bytes saved = ReadBytes(loaded.image.FileName);
    // Stops on a wrong size, because GetWord below needs both bytes at 1218.
    ASSERT_EQ(saved.size(), 1220u);
    EXPECT_EQ(GetWord(saved, 1218), 0xBEEF);
}

TEST(TQorFileDump, WritingBeyondTheEndFillsTheGapWithZeros)
{
    TQorFileDump image(nullptr);
    image.WriteByte(7, 0);
    EXPECT_EQ(image.ImageSize(), 1);
    // 1000 + 2 = 1002, so the word fills 1002 and 1003 and the size becomes 1004. Positions 1 to
    // 1001 were never written and must read as zero.
    image.Offset = 1000;
    image.WriteWord(0x0102, 2);
    EXPECT_EQ(image.ImageSize(), 1004);
    image.Offset = 0;
    EXPECT_EQ(image.ReadByte(0), 7);
    for (int32_t pos = 1; pos < 1002; ++pos)
        ASSERT_EQ(image.ReadByte(pos), 0) << pos;
    EXPECT_EQ(image.ReadWord(1002), 0x0102);
}

TEST(TQorFileDump, WritersAtNegativeOrUnreachablePositionsChangeNothing)
{
    TempDir dir;
    const Bytes original = PatternBytes(16);
    LoadedSave loaded(dir, original);
    TQorFileDump& image = loaded.image;
    // A marker text: a writer that drops its field must neither set nor clear ErrMsg.
    image.ErrMsg = "earlier";
    image.Offset = 4;
    // 4 - 5 = -1. The last three bytes would fall on 0 to 2, but a field that starts before the
    // image is dropped whole.
    image.WriteDWord(0xFFFFFFFF, -5);
    image.WriteWord(0xFFFF, -5);
    image.WriteByte(0xFF, -5);
    image.Offset = INT32_MAX;
    image.WriteWord(0xFFFF, 0); // the field would end past the largest position
    EXPECT_EQ(image.ImageSize(), 16);
    EXPECT_EQ(image.ErrMsg, "earlier");
    ASSERT_TRUE(image.SaveFile());
    EXPECT_EQ(ReadBytes(image.FileName), original);
}

TEST(TQorFileDump, EmptyFileLoadsAsEmptyImageAndEmptyImageSavesAsEmptyFile)
{
    TempDir dir;
    LoadedSave loaded(dir, {});
    EXPECT_EQ(loaded.image.ImageSize(), 0);

    TQorFileDump fresh(nullptr);
    fresh.FileName = dir.file("was-full.asd");
    // With 100 bytes already there, the save must remove the old content, not merely write nothing
    // over it.
    WriteBytes(fresh.FileName, PatternBytes(100));
    EXPECT_TRUE(fresh.SaveFile());
    EXPECT_TRUE(ReadBytes(fresh.FileName).empty());
}

struct LoadFailure {
    const char* name;
    // Makes the thing to load inside `dir` and returns its name.
    std::string (*make)(const TempDir& dir);
};

void PrintTo(const LoadFailure& c, std::ostream* os)
{
    *os << c.name;
}

class LoadFailures : public testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFailures, ReportTheOpenFailureAndKeepTheEarlierImage)
{
    TempDir dir;
    LoadedSave loaded(dir, {0x34, 0x12});
    TQorFileDump& image = loaded.image;
    // Runs after LoadedSave, since path_through_a_file needs save.asd to exist as a regular file.
    image.FileName = GetParam().make(dir);
    EXPECT_FALSE(image.LoadFile());
    EXPECT_EQ(image.ErrMsg, WithName(kOpenFailure, image.FileName));
    EXPECT_EQ(image.ImageSize(), 2);
    EXPECT_EQ(image.ReadWord(0), 0x1234);

    // A later success leaves the failure's text in place.
    const std::string failure = image.ErrMsg;
    image.FileName = dir.file("save.asd");
    EXPECT_TRUE(image.LoadFile());
    EXPECT_EQ(image.ErrMsg, failure);
}

// Two cases could hang a simple loader: a blocking open of a fifo waits for a writer, and
// /dev/zero never reaches an end. A directory can be opened for reading but not read, yet it must
// give the same open message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailures,
    testing::Values(LoadFailure{"empty_name", [](const TempDir&) { return std::string(); }},
                    LoadFailure{"missing", [](const TempDir& d) { return d.file("missing.asd"); }},
                    LoadFailure{"directory", [](const TempDir& d) { return d.path(); }},
                    LoadFailure{"fifo_without_writer",
                                [](const TempDir& d) {
                                    std::string fifo = d.file("fifo");
                                    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                                    return fifo;
                                }},
                    LoadFailure{"device", [](const TempDir&) { return std::string("/dev/zero"); }},
                    LoadFailure{"dangling_link",
                                [](const TempDir& d) {
                                    std::string link = d.file("link");
                                    EXPECT_EQ(::symlink("missing", link.c_str()), 0);
                                    return link;
                                }},
                    LoadFailure{"path_through_a_file",
                                [](const TempDir& d) { return d.file("save.asd") + "/child"; }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaveFailure {
    const char* name;
    std::string (*make)(const TempDir& dir);
};

void PrintTo(const SaveFailure& c, std::ostream* os)
{
    *os << c.name;
}

class SaveFailures : public testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFailures, ReportTheCreateFailureWithTheName)
{
    TempDir dir;
    LoadedSave loaded(dir, PatternBytes(8));
    TQorFileDump& image = loaded.image;
    image.FileName = GetParam().make(dir);
    EXPECT_FALSE(image.SaveFile());
    EXPECT_EQ(image.ErrMsg, WithName(kCreateFailure, image.FileName));
    EXPECT_EQ(image.ImageSize(), 8);
    EXPECT_EQ(ReadBytes(dir.file("save.asd")), PatternBytes(8));
}

// The missing folder must not be created by the save. A blocking open of the fifo for writing
// would wait for a reader, so the save has to fail instead of waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailures,
    testing::Values(SaveFailure{"empty_name", [](const TempDir&) { return std::string(); }},
                    SaveFailure{"missing_folder",
                                [](const TempDir& d) { return d.file("no/such.asd"); }},
                    SaveFailure{"path_through_a_file",
                                [](const TempDir& d) { return d.file("save.asd") + "/child"; }},
                    SaveFailure{"existing_directory", [](const TempDir& d) { return d.path(); }},
                    SaveFailure{"fifo_without_a_reader",
                                [](const TempDir& d) {
                                    std::string fifo = d.file("fifo");
                                    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                                    return fifo;
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TQorFileDump, SavingThroughALinkReplacesTheFileItPointsTo)
{
    TempDir dir;
    WriteBytes(dir.file("real.asd"), PatternBytes(8));
    ASSERT_EQ(::symlink("real.asd", dir.file("link.asd").c_str()), 0);
    TQorFileDump image(nullptr);
    image.FileName = dir.file("link.asd");
    ASSERT_TRUE(image.LoadFile());
    image.WriteByte(0xAA, 0);
    ASSERT_TRUE(image.SaveFile());

    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. Renaming a new file over
    // link.asd would leave a regular file there and the old byte in real.asd.
    ASSERT_EQ(::lstat(dir.file("link.asd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(dir.file("real.asd"))[0], 0xAA);
}

TEST(TQorFileDump, SavingKeepsThePermissionBitsAndLeavesNoStrayFile)
{
    TempDir dir;
    LoadedSave loaded(dir, PatternBytes(8));
    // 0640 differs from the 0644 a new file commonly gets under umask 022, so a replacement that
    // lost the old mode would show.
    ASSERT_EQ(::chmod(loaded.image.FileName.c_str(), 0640), 0);
    loaded.image.WriteByte(0xAA, 0);
    ASSERT_TRUE(loaded.image.SaveFile());
    struct stat st {};
    ASSERT_EQ(::stat(loaded.image.FileName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // ls -A also lists names that start with a dot, so a hidden temporary file would raise the
    // count above 1.
    EXPECT_EQ(RunShell("test $(ls -A " + ShellQuote(dir.path()) + " | wc -l) -eq 1"), 0);
}

} // namespace
