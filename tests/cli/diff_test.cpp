// velmo_e-stats diff, run as a child process over files made in a fresh folder.
#include "tests/support/statpositions.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

// 1218 bytes with the present table: the last copy starts at 1216 and takes two bytes. Expected
// texts below write out 1218 and offsets such as 1216 by hand, so a change to the table of
// positions means changing those texts too.
constexpr std::size_t NeededSize = SaveSizeForAllStats;
constexpr std::size_t Stats = std::size(StatPositions);

// Stat `i` holds 100 + i in both copies; the rest of the file is a pattern.
Bytes MakeSave(std::size_t size = NeededSize)
{
    // The pattern goes in first because the stat words are written over it. Bytes that belong to
    // no stat keep the pattern, so two saves of the same size start out equal everywhere.
    Bytes bytes = PatternBytes(size);
    // A copy that does not fit whole is left out rather than cut. With a size of 1217 the second
    // copy of torvane.fatigue, at 1216, would need bytes 1216 and 1217, so byte 1216 keeps its
    // pattern value.
    for (std::size_t i = 0; i < Stats; ++i)
        for (const std::size_t pos : {StatPositions[i].first, StatPositions[i].second})
            if (pos + StatWidth <= size)
                PutWord(bytes, pos, static_cast<uint16_t>(100 + i));
    return bytes;
}

using Outcome = CommandOutcome;

// googletest builds a new fixture object for each test and each parameter, so every case gets its
// own `dir` and cannot see the files another case wrote.
class Diff : public testing::Test {
protected:
    // Run in the test's folder, so that names may be relative.
    Outcome Run(const std::vector<std::string>& args, const std::string& redirect = "") const
    {
        // The command runs after the cd, so a relative path in VELMO_STATS would be looked up from
        // the test's folder. Each argument is quoted and reaches the program as one word, whatever
        // characters it holds.
        std::string command = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(VELMO_STATS);
        for (const std::string& arg : args)
            command += " " + ShellQuote(arg);
        // `redirect` is added unquoted so that the shell acts on it. It binds to the last command
        // only, the program, and not to the cd.
        return RunCapturing(command + redirect, dir.path());
    }

    // The file of version `number` of the save, as history lists it.
    std::string VersionPath(int number) const
    {
        // Asks the program itself for the path, so the tests need not know how version files are
        // named or where they are kept.
        const Outcome listed = Run({"history", "save.asd", "--json"});
        // EXPECT rather than ASSERT, since a fatal assertion returns nothing and cannot stand in a
        // function with a result. If the output is no JSON, parse throws and googletest reports
        // that as a failure of the test.
        EXPECT_EQ(listed.status, 0) << listed.err;
        const auto doc = nlohmann::json::parse(listed.out);
        // Versions count from 1 with the newest first, while the array counts from 0: version 2 is
        // element 1. A number beyond the list throws.
        return doc.at("versions").at(number - 1).at("path").get<std::string>();
    }

    TempDir dir;
};

// --- two files ---------------------------------------------------------------

struct FilesCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    std::size_t oldSize;
    std::function<Bytes(const Bytes&)> change; // makes the new file from the old
    // Stated apart from `change` so that the test can check the change against it before the size
    // is used in the expected heading.
    std::size_t newSize;
    // 0 when the files are the same, 1 when they differ.
    int status;
    std::string lines; // after the two heading lines
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const FilesCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one Diff already has.
class TwoFiles : public Diff, public testing::WithParamInterface<FilesCase> {};

// Works on its own copy, so calls can be nested to make several changes while the caller's old
// bytes stay as they were.
Bytes Put(Bytes bytes, std::size_t pos, uint16_t value)
{
    PutWord(bytes, pos, value);
    return bytes;
}

// XOR with 0xFF changes a byte whatever it held, so no offset can turn out equal by chance. An
// offset listed twice would be flipped back, and one beyond the end throws.
Bytes Flip(Bytes bytes, const std::vector<std::size_t>& offsets)
{
    for (const std::size_t at : offsets)
        bytes.at(at) ^= 0xFF;
    return bytes;
}

// Cuts the end off or adds to it; the bytes kept are never altered. When the new size is smaller,
// the loop has nothing to do and `longer` goes unused.
Bytes Resized(Bytes bytes, std::size_t size)
{
    const Bytes longer = PatternBytes(size, 7);
    const std::size_t kept = bytes.size();
    bytes.resize(size);
    for (std::size_t at = kept; at < size; ++at)
        bytes[at] = longer[at];
    return bytes;
}

constexpr StatPosition Stamina = PositionOf("ayrith.stamina");
constexpr StatPosition Spirit = PositionOf("ayrith.spirit");
constexpr StatPosition TorvaneFatigue = PositionOf("torvane.fatigue");

TEST_P(TwoFiles, ShowEachStatThatDiffersWithBothCopiesThenTheOtherBytes)
{
    const FilesCase& c = GetParam();
    const Bytes old = MakeSave(c.oldSize);
    const Bytes now = c.change(old);
    // Stops a case whose table entry is wrong before the program runs, so that it is not mistaken
    // for a wrong report.
    ASSERT_EQ(now.size(), c.newSize);
    WriteBytes(dir.file("old.asd"), old);
    WriteBytes(dir.file("new.asd"), now);

    const Outcome run = Run({"diff", "old.asd", "new.asd"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, "");
    // Compared whole, so an extra line or a different order of lines fails as well.
    EXPECT_EQ(run.out, "--- old.asd, " + std::to_string(c.oldSize) + " bytes\n+++ new.asd, " +
                           std::to_string(c.newSize) + " bytes\n" + c.lines);
    // Comparing must leave both inputs as they were.
    EXPECT_EQ(ReadBytes(dir.file("old.asd")), old);
    EXPECT_EQ(ReadBytes(dir.file("new.asd")), now);
}

// For the shorter file, the new size is 1200, where the first copy of torvane.fatigue would start.
// Of the 18 bytes lost, 1200 to 1217, ten belong to five copies: that one and the second copies at
// 1204, 1212, 1214 and 1216. The other eight are counted as other bytes. As eight is also the most
// offsets a report lists, that case shows all of them without the words "the first".
INSTANTIATE_TEST_SUITE_P(
    Cases, TwoFiles,
    testing::Values(
        FilesCase{"TheSameBytes", NeededSize, [](const Bytes& b) { return b; }, NeededSize, 0,
                  "no difference\n"},
        FilesCase{"OneStatBothCopies", NeededSize,
                  [](const Bytes& b) { return Put(Put(b, Stamina.first, 1), Stamina.second, 1); },
                  NeededSize, 1,
                  "ayrith.stamina: 100 -> 1, second copy 100 -> 1\nno other byte differs\n"},
        FilesCase{"OnlyASecondCopy", NeededSize,
                  [](const Bytes& b) { return Put(b, TorvaneFatigue.second, 3); }, NeededSize, 1,
                  "torvane.fatigue: 109 -> 109, second copy 109 -> 3\nno other byte differs\n"},
        FilesCase{
            "TwoStatsInFileOrder", NeededSize,
            [](const Bytes& b) { return Put(Put(b, TorvaneFatigue.first, 7), Spirit.second, 5); },
            NeededSize, 1,
            "ayrith.spirit: 104 -> 104, second copy 104 -> 5\n"
            "torvane.fatigue: 109 -> 7, second copy 109 -> 109\nno other byte differs\n"},
        // 1137 lies just before the first stat, 1140 between two.
        FilesCase{"OnlyOtherBytes", NeededSize,
                  [](const Bytes& b) {
                      // Four offsets fit in the list, so the line names them all.
                      return Flip(b, {0, 5, 1137, 1140});
                  },
                  NeededSize, 1,
                  "the stats are the same\n4 other bytes differ, at offsets 0, 5, 1137, 1140\n"},
        FilesCase{"OneOtherByte", NeededSize, [](const Bytes& b) { return Flip(b, {7}); },
                  NeededSize, 1, "the stats are the same\n1 other byte differs, at offset 7\n"},
        FilesCase{"ManyOtherBytesNameTheFirstEight", NeededSize,
                  [](const Bytes& b) {
                      // Twenty offsets, 3 to 22: the count covers them all, but the list ends
                      // after the eighth, 10.
                      return Flip(b, {3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                      13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
                  },
                  NeededSize, 1,
                  "the stats are the same\n20 other bytes differ, the first at offsets 3, 4, 5, "
                  "6, 7, 8, 9, 10\n"},
        FilesCase{"ALongerFileDiffersInItsTail", NeededSize,
                  [](const Bytes& b) { return Resized(b, NeededSize + 3); }, NeededSize + 3, 1,
                  "the stats are the same\n3 other bytes differ, at offsets 1218, 1219, 1220\n"},
        // Ends inside Torvane's block: its stats beyond the end are absent,
        // and the bytes between them count as other bytes.
        FilesCase{"AShorterFileLacksTheStatsBeyondItsEnd", NeededSize,
                  [](const Bytes& b) { return Resized(b, TorvaneFatigue.first); },
                  TorvaneFatigue.first, 1,
                  "torvane.stamina: 106 -> 106, second copy 106 -> -\n"
                  "torvane.strength: 107 -> 107, second copy 107 -> -\n"
                  "torvane.agility: 108 -> 108, second copy 108 -> -\n"
                  "torvane.fatigue: 109 -> -, second copy 109 -> -\n"
                  "8 other bytes differ, at offsets 1202, 1203, 1206, 1207, 1208, 1209, 1210, "
                  "1211\n"},
        // Both end one byte into the last copy: it is in neither, so its
        // first byte is an other byte.
        FilesCase{"BothEndingInsideACopy", NeededSize - 1,
                  [](const Bytes& b) { return Flip(b, {TorvaneFatigue.second}); }, NeededSize - 1,
                  1, "the stats are the same\n1 other byte differs, at offset 1216\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The new file ends at 1216, just before the second copy of torvane.fatigue. That copy becomes
// null, and its two missing bytes are reported with the stat, so the count of other bytes holds
// only the flipped 1 and 2.
TEST_F(Diff, JsonHoldsBothSidesTheStatsAndTheOtherBytes)
{
    const Bytes old = MakeSave();
    WriteBytes(dir.file("old.asd"), old);
    WriteBytes(dir.file("new.asd"),
               Flip(Put(Resized(old, TorvaneFatigue.second), Stamina.second, 9), {1, 2}));

    const Outcome run = Run({"diff", "old.asd", "new.asd", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces. For a plain file, `version` and `save` are present but null.
    EXPECT_EQ(
        doc.at("old"),
        (nlohmann::json{
            {"file", "old.asd"}, {"version", nullptr}, {"save", nullptr}, {"size", NeededSize}}));
    EXPECT_EQ(doc.at("new").at("size"), TorvaneFatigue.second);
    EXPECT_EQ(doc.at("same"), false);
    // Comparing parsed values makes the order of keys and the spacing irrelevant, but the order of
    // the stats in the array still counts.
    EXPECT_EQ(doc.at("stats"), nlohmann::json::parse(R"([
        {"stat": "ayrith.stamina", "old": {"first": 100, "second": 100},
                                   "new": {"first": 100, "second": 9}},
        {"stat": "torvane.fatigue", "old": {"first": 109, "second": 109},
                                    "new": {"first": 109, "second": null}}])"));
    EXPECT_EQ(doc.at("other_bytes"), nlohmann::json::parse(R"({"count": 2,
                                                                "first_offsets": [1, 2]})"));
}

// --- a version of the save ---------------------------------------------------

struct VersionCase {
    const char* name;
    // The word SAVE is replaced by save.asd before the run; other words, such as @1, are passed on
    // unchanged.
    std::vector<std::string> args; // SAVE for the save
    int version;                   // the version shown as the old side
    std::string lines;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgainstAVersion : public Diff, public testing::WithParamInterface<VersionCase> {};

// Two writes: version 2 is the save as it first was, version 1 as the first
// write left it.
TEST_P(AgainstAVersion, TheVersionIsTheOldSideInEitherPlace)
{
    const VersionCase& c = GetParam();
    WriteBytes(dir.file("save.asd"), MakeSave());
    // Each set adds one version holding the save as it was before that write. After both, @1 has
    // stamina 1 and fatigue 109, and @2 has 100 and 109. Against @1 only fatigue differs, against
    // @2 both stats do.
    ASSERT_EQ(Run({"set", "save.asd", "ayrith.stamina=1"}).status, 0);
    ASSERT_EQ(Run({"set", "save.asd", "torvane.fatigue=2"}).status, 0);
    // Read after the writes and before the diff, so the last check sees only what diff itself
    // might change.
    const Bytes now = ReadBytes(dir.file("save.asd"));

    std::vector<std::string> args{"diff"};
    for (const std::string& arg : c.args)
        args.push_back(arg == "SAVE" ? "save.asd" : arg);
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 1) << run.err;
    // The version has the --- heading even when @N is given second, as the sides do not follow the
    // order of the arguments.
    EXPECT_EQ(run.out, "--- version " + std::to_string(c.version) + " of save.asd (" +
                           VersionPath(c.version) + "), 1218 bytes\n+++ save.asd, 1218 bytes\n" +
                           c.lines);
    EXPECT_EQ(ReadBytes(dir.file("save.asd")), now);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstAVersion,
    testing::Values(
        VersionCase{"WhatTheLastWriteChanged",
                    {"SAVE", "@1"},
                    1,
                    "torvane.fatigue: 109 -> 2, second copy 109 -> 2\nno other byte differs\n"},
        VersionCase{"VersionFirst",
                    {"@1", "SAVE"},
                    1,
                    "torvane.fatigue: 109 -> 2, second copy 109 -> 2\nno other byte differs\n"},
        VersionCase{"AnOlderVersion",
                    {"SAVE", "@2"},
                    2,
                    "ayrith.stamina: 100 -> 1, second copy 100 -> 1\n"
                    "torvane.fatigue: 109 -> 2, second copy 109 -> 2\nno other byte differs\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Diff, JsonNamesTheVersionAndItsSave)
{
    WriteBytes(dir.file("save.asd"), MakeSave());
    ASSERT_EQ(Run({"set", "save.asd", "ayrith.stamina=1"}).status, 0);
    const Outcome run = Run({"diff", "save.asd", "@1", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    // `file` is the path of the stored version, while `save` is the name given on the command
    // line.
    EXPECT_EQ(
        doc.at("old"),
        (nlohmann::json{
            {"file", VersionPath(1)}, {"version", 1}, {"save", "save.asd"}, {"size", NeededSize}}));
    EXPECT_EQ(doc.at("new").at("file"), "save.asd");
    EXPECT_EQ(doc.at("stats").size(), 1u);
}

// A name that begins with @ is a file when written as a path.
TEST_F(Diff, AFileNamedLikeAVersionIsReachedAsAPath)
{
    // No set has run here, so save.asd has no version 1 to compare with. Status 0 can only come
    // from reading this file.
    WriteBytes(dir.file("@1"), MakeSave());
    WriteBytes(dir.file("save.asd"), MakeSave());
    const Outcome run = Run({"diff", "./@1", "save.asd"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "--- ./@1, 1218 bytes\n+++ save.asd, 1218 bytes\nno difference\n");
}

// --- refusals ----------------------------------------------------------------

struct Trouble {
    const char* name;
    std::vector<std::string> args;
    std::string message; // a line of stderr, whole
};

void PrintTo(const Trouble& c, std::ostream* os)
{
    *os << c.name;
}

class Troubles : public Diff, public testing::WithParamInterface<Trouble> {};

// As diff(1): 2, never the 1 that says the files differ; stdout stays empty.
TEST_P(Troubles, ExitWithTwoSayingWhy)
{
    // One write gives save.asd exactly one version, which makes @2 the first number out of range.
    // other.asd differs in content but was never written by set, so its history is empty.
    WriteBytes(dir.file("save.asd"), MakeSave());
    WriteBytes(dir.file("other.asd"), Put(MakeSave(), Stamina.first, 1));
    ASSERT_EQ(Run({"set", "save.asd", "ayrith.stamina=1"}).status, 0);
    const Bytes now = ReadBytes(dir.file("save.asd"));
    std::vector<std::string> args{"diff"};
    // GetParam returns a reference to the same stored parameter each time, so both iterators
    // belong to one vector.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    // The newlines on both sides make the message match a whole line, the first one included, and
    // allow other lines around it.
    EXPECT_NE(("\n" + run.err).find("\n" + GetParam().message + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadBytes(dir.file("save.asd")), now);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Troubles,
    testing::Values(
        Trouble{"BothVersions",
                {"@1", "@2"},
                "at most one of A and B can be a version @N: it is a version of the save the "
                "other names"},
        Trouble{"VersionZero",
                {"save.asd", "@0"},
                "'@0' is no version: @N takes a whole number from 1 (1 is the newest); write "
                "./@0 for a file of that name"},
        Trouble{"VersionNotANumber",
                {"@x", "save.asd"},
                "'@x' is no version: @N takes a whole number from 1 (1 is the newest); write "
                "./@x for a file of that name"},
        Trouble{
            "NoSuchVersion",
            {"save.asd", "@2"},
            "no version 2 of save.asd; its history holds 1 version (see velmo_e-stats history)"},
        Trouble{
            "AFileWithoutHistory",
            {"other.asd", "@1"},
            "no version 1 of other.asd; its history holds 0 versions (see velmo_e-stats history)"},
        Trouble{
            "MissingFile", {"save.asd", "missing.asd"}, "cannot open missing.asd: no such file"},
        Trouble{"AFolder", {".", "save.asd"}, "cannot open .: it is a folder"},
        Trouble{"OneFile", {"save.asd"}, "B is required"}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that never reached its reader is trouble, not a difference.
TEST_F(Diff, ALostReportIsTrouble)
{
    WriteBytes(dir.file("a.asd"), MakeSave());
    WriteBytes(dir.file("b.asd"), Put(MakeSave(), Stamina.first, 1));
    // Every write to /dev/full fails as if the disk were full. The files differ, so the status
    // would be 1 had the report been written.
    EXPECT_EQ(Run({"diff", "a.asd", "b.asd"}, " >/dev/full").status, 2);
    // The same file on both sides would give 0, so a lost "no difference" must turn into 2 as
    // well.
    EXPECT_EQ(Run({"diff", "a.asd", "a.asd"}, " >/dev/full").status, 2);
}

} // namespace
