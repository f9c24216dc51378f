// Runs velmo_e-stats as a child process over save files made in a fresh folder.
#include "platform/core/filelock.h"
#include "tests/support/childprocesses.h"
#include "tests/support/statpositions.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"
#include "tests/support/writeroads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// The stats under their names, with their two file positions: the ASCII
// name, the names English and Japanese lines show, and the window's label.
struct Field {
    // The lower-case name that the JSON gives back under "stat" and that the help of set must
    // list. The tests also spell it out in the assignments they pass.
    const char* ascii;
    const char* english;
    const char* japanese;
    // What the plain text of show prints at the start of a stat's line. It is the same for both
    // characters, so a test has to find the character's heading before it can tell two stats of
    // one word apart.
    const char* word;
    const char* label;
    // Where the two copies of the value start. Each copy is a two-byte word, so a stat takes the
    // bytes from a position up to that position plus 1, in two places of the file.
    StatPosition at;
};

// The order carries meaning: show and its JSON are checked against it row by row, FixtureValue
// takes the row number, and the tests name rows by index, such as 5 for ayrith.fatigue and 9 for
// torvane.fatigue. A row put in the middle shifts those indexes and the fixture's values.
constexpr Field Fields[] = {
    {"ayrith.stamina", "Ayrith.stamina", "Ayrith.体力", "stamina", "体力",
     PositionOf("ayrith.stamina")},
    {"ayrith.strength", "Ayrith.strength", "Ayrith.強さ", "strength", "強さ",
     PositionOf("ayrith.strength")},
    {"ayrith.agility", "Ayrith.agility", "Ayrith.素早さ", "agility", "素早さ",
     PositionOf("ayrith.agility")},
    {"ayrith.concentration", "Ayrith.concentration", "Ayrith.集中力", "concentration", "集中力",
     PositionOf("ayrith.concentration")},
    {"ayrith.spirit", "Ayrith.spirit", "Ayrith.精神力", "spirit", "精神力",
     PositionOf("ayrith.spirit")},
    {"ayrith.fatigue", "Ayrith.fatigue", "Ayrith.疲労", "fatigue", "疲労",
     PositionOf("ayrith.fatigue")},
    {"torvane.stamina", "Torvane.stamina", "Torvane.体力", "stamina", "体力",
     PositionOf("torvane.stamina")},
    {"torvane.strength", "Torvane.strength", "Torvane.強さ", "strength", "強さ",
     PositionOf("torvane.strength")},
    {"torvane.agility", "Torvane.agility", "Torvane.素早さ", "agility", "素早さ",
     PositionOf("torvane.agility")},
    {"torvane.fatigue", "Torvane.fatigue", "Torvane.疲労", "fatigue", "疲労",
     PositionOf("torvane.fatigue")},
};
// The index of Torvane's first row, which is also the count of Ayrith's rows above it. It must
// follow the table when a stat is added, since the show test switches headings there.
constexpr std::size_t AyrithStats = 6;
// The smallest file that holds both copies of every stat. Several expected messages spell it out
// as 1218, and as 1217 for a file one byte short, so those texts have to change with it.
constexpr std::size_t NeededSize = SaveSizeForAllStats;

// Shared by the rows that pass a readable number outside the range: 1000, -1 and 65536. A number
// as large as 4294967296 gets another message, that it is not a whole number.
const std::string RangeMessage = "a stat takes a whole number from 0 to 999";

// Whether a text is all ASCII: the command line's own lines are, where the
// paths in them are.
bool IsAscii(const std::string& text)
{
    // The cast matters where char is signed: there a byte such as 0xE4 is negative, would count as
    // below 0x80, and Japanese text would pass for ASCII.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The value the fixture gives stat `i`; the last one shows that a field is
// read unsigned.
uint16_t FixtureValue(std::size_t i)
{
    // Stat 0 gets 100, stat 8 gets 108, and stat 9 gets 65535, which a signed 16-bit read would
    // show as -1. Since the values differ from one another, a test that reads the wrong stat sees
    // a wrong number.
    return i == 9 ? 65535 : static_cast<uint16_t>(100 + i);
}

// A save of `size` bytes: a pattern everywhere, both copies of each stat that
// fits holding its fixture value.
Bytes MakeSave(std::size_t size = NeededSize)
{
    // The pattern fills the bytes between the stats too, so that a comparison of the whole file
    // notices a write that strays outside them. Callers make the same save again to compare with,
    // which needs the same size to give the same bytes.
    Bytes bytes = PatternBytes(size);
    // A word is written only where both of its bytes fit. With a size equal to the first position
    // of stat 9, that position plus 2 is past the end, so the stat is left out instead of being
    // written over the edge.
    for (std::size_t i = 0; i < std::size(Fields); ++i)
        for (const std::size_t pos : {Fields[i].at.first, Fields[i].at.second})
            if (pos + 2 <= size)
                PutWord(bytes, pos, FixtureValue(i));
    return bytes;
}

// The save as `set ayrith.stamina=1` leaves it.
Bytes AfterStaminaOne(Bytes bytes)
{
    // Row 0 is ayrith.stamina. Both copies change and nothing else does, so comparing a file with
    // this result also proves that the remaining bytes were kept.
    PutWord(bytes, Fields[0].at.first, 1);
    PutWord(bytes, Fields[0].at.second, 1);
    return bytes;
}

// Takes the bytes as they are, with no conversion of text or line ends, so a message or a sums
// file can be compared and edited exactly.
std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

using Outcome = CommandOutcome;

// Gives each test a folder of its own with a full save in it, and a way to run the program there
// as a user would. Tests judge a run by its exit status, its two output streams and the bytes left
// on disk. Derived fixtures add their own files after this one's SetUp has run.
class Cli : public testing::Test {
protected:
    // A derived fixture that overrides this has to call it first, or there is neither a save nor
    // an `original` to compare with.
    void SetUp() override
    {
        // Not constant: a test that needs other bytes changes `original` and writes the save
        // again, so that later comparisons still speak of what the program was given.
        original = MakeSave();
        WriteBytes(save, original);
    }

    // `prefix` goes before the program: an environment, a tracer, another user.
    Outcome Stats(const std::vector<std::string>& args, const std::string& prefix = "") const
    {
        // The prefix goes in unquoted, so it can hold shell syntax such as "umask 027; " or
        // NAME=value, and it has to end in a blank to stay apart from the program. The program and
        // its arguments are quoted, which lets an argument like "ayrith.strength= 12 " arrive with
        // its blanks.
        std::string command = prefix + ShellQuote(program);
        for (const std::string& arg : args)
            command += " " + ShellQuote(arg);
        // The captured output goes through files called stdout and stderr in the test's folder, so
        // a test that lists the folder has to leave those two names out.
        return RunCapturing(command, dir.path());
    }

    // Declared before `save` and `backup`, whose initialisers call it: members are made in the
    // order of their declaration. It is also destroyed after them and after the members of derived
    // fixtures.
    TempDir dir;
    // Not constant, because the tests that run as another user replace it with a copy which that
    // user may execute.
    std::string program = VELMO_STATS;
    const std::string save = dir.file("save.asd");
    // The program puts its backup beside the save, with the extension replaced by .BAK. Many tests
    // take the absence of this file as the sign that a refused command wrote nothing.
    const std::string backup = dir.file("save.BAK");
    Bytes original;
};

// --- show --------------------------------------------------------------------

TEST_F(Cli, ShowListsEveryStatUnderItsCharacterAndLabel)
{
    const Outcome run = Stats({"show", save});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The size is spelled out instead of taken from NeededSize, so the test also fails if the
    // constant and the real format move together by mistake.
    EXPECT_NE(run.out.find("1218 bytes"), std::string::npos) << run.out;
    // In file order: a character's name, then its stats, one a line.
    std::size_t from = run.out.find("Ayrith\n");
    // `from` is where the next search starts. It stands on the character's name, so the newline
    // after the name can serve as the one that opens the first stat's pattern.
    ASSERT_NE(from, std::string::npos) << run.out;
    for (std::size_t i = 0; i < std::size(Fields); ++i) {
        // At row 6 the search moves on to Torvane's heading, starting from the last line found. A
        // heading printed too early, before Ayrith's fatigue, is therefore not found.
        if (i == AyrithStats) {
            from = run.out.find("Torvane\n", from);
            ASSERT_NE(from, std::string::npos) << run.out;
        }
        // For row 0 this is a newline, two blanks, "stamina", one or more blanks, "100" and a
        // newline. The closing newline directly after the value also rules out a mark for
        // differing copies.
        const std::regex line(std::string("\n  ") + Fields[i].word + " +" +
                              std::to_string(FixtureValue(i)) + "\n");
        std::smatch match;
        // Kept in a variable because the match holds iterators into the text it searched, which
        // must still exist when position() is asked for.
        const std::string rest = run.out.substr(from);
        ASSERT_TRUE(std::regex_search(rest, match, line)) << Fields[i].ascii << "\n" << run.out;
        // The match begins at the newline before the line. One step past it leaves the line's own
        // closing newline ahead, and that is the newline the next row's pattern needs to start
        // with.
        from += static_cast<std::size_t>(match.position(0)) + 1;
    }
}

TEST_F(Cli, ShowMarksOnlyTheStatsWhoseCopiesDifferWithBothValues)
{
    // Only the second copies change, so the first value must stay the fixture's own: 101 for row 1
    // and 108 for row 8.
    Bytes bytes = original;
    PutWord(bytes, Fields[1].at.second, 7);   // Ayrith's 強さ
    PutWord(bytes, Fields[8].at.second, 999); // Torvane's 素早さ
    WriteBytes(save, bytes);

    const Outcome text = Stats({"show", save});
    ASSERT_EQ(text.status, 0) << text.err;
    // Captures the stat's word, the first value and the second. The pattern takes the newline on
    // both sides, so two marked lines directly below each other would yield one match; the two
    // changed rows are far apart.
    const std::regex marked(R"(\n  (\S+) +(\d+)  \* second copy (\d+)\n)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.out.begin(), text.out.end(), marked);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    // Comparing the whole list, not looking for two entries in it, is what proves that no other
    // stat was marked.
    EXPECT_EQ(found, (std::vector<std::string>{"strength 101 7", "agility 108 999"})) << text.out;

    const Outcome json = Stats({"show", save, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    // The JSON carries both values for every stat, so the flag copies_differ is what picks out the
    // rows here. The names are the full ones, since the JSON does not rely on headings.
    std::vector<std::string> differing;
    for (const auto& character : doc.at("characters"))
        for (const auto& stat : character.at("stats"))
            if (stat.at("copies_differ").get<bool>())
                differing.push_back(stat.at("stat").get<std::string>() + " " +
                                    std::to_string(stat.at("value").get<int>()) + " " +
                                    std::to_string(stat.at("second_copy").get<int>()));
    EXPECT_EQ(differing,
              (std::vector<std::string>{"ayrith.strength 101 7", "torvane.agility 108 999"}));
}

TEST_F(Cli, ShowJsonParsesBackToTheFile)
{
    const Outcome run = Stats({"show", save, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc.at("file"), save);
    EXPECT_EQ(doc.at("size"), NeededSize);
    EXPECT_EQ(doc.at("short"), false);
    ASSERT_EQ(doc.at("characters").size(), 2u);
    EXPECT_EQ(doc["characters"][0].at("name"), "Ayrith");
    EXPECT_EQ(doc["characters"][1].at("name"), "Torvane");
    // Counts on across both characters without starting again, so Torvane's first stat is compared
    // with row 6 of the table.
    std::size_t i = 0;
    for (const auto& character : doc["characters"])
        for (const auto& stat : character.at("stats")) {
            // Has to stop the test, not just note a failure: one stat too many in the output would
            // otherwise read past the end of the table.
            ASSERT_LT(i, std::size(Fields));
            EXPECT_EQ(stat.at("stat"), Fields[i].ascii);
            EXPECT_EQ(stat.at("label"), Fields[i].label);
            EXPECT_EQ(stat.at("value"), FixtureValue(i));
            EXPECT_EQ(stat.at("second_copy"), FixtureValue(i));
            EXPECT_EQ(stat.at("copies_differ"), false);
            ++i;
        }
    // Catches the opposite case, where the output ends early and the loop above simply had fewer
    // stats to compare.
    EXPECT_EQ(i, std::size(Fields));
}

TEST_F(Cli, ShowWarnsAboutAShortFileAndLeavesOutWhatIsNotInIt)
{
    // Ends just before Torvane's 疲労 and every second copy from Torvane's on.
    WriteBytes(save, MakeSave(Fields[9].at.first));
    // The warning goes to stderr and the exit status stays 0, so what stands on stdout is still
    // plain JSON that can be parsed below.
    const Outcome run = Stats({"show", save, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
    // The warning has to give both numbers, the size the file has and the size it should have, so
    // that the user can see how much is missing.
    EXPECT_NE(run.err.find(std::to_string(Fields[9].at.first) + " bytes"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(std::to_string(NeededSize)), std::string::npos) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc.at("short"), true);
    const auto& torvane = doc["characters"][1]["stats"];
    // Torvane's first stat is row 6, with the value 106. Its first copy lies before the cut and is
    // shown, while its second copy is past the end and comes out as null.
    EXPECT_EQ(torvane[0].at("value"), FixtureValue(6));
    EXPECT_TRUE(torvane[0].at("second_copy").is_null());
    // A copy that is missing does not count as one that differs, so a short file raises no false
    // alarm about its stats.
    EXPECT_FALSE(torvane[0].at("copies_differ").get<bool>());
    // Torvane's fourth stat is row 9, fatigue. Its first copy would start exactly where the file
    // ends, so even the main value is null.
    EXPECT_TRUE(torvane[3].at("value").is_null());
}

TEST_F(Cli, OutputThatCannotBeWrittenIsAFailure)
{
    // The blanks around the words belong to the command line pieced together below. Both commands
    // have nothing to show for themselves but their output, so losing it has to be a failure.
    for (const char* args : {" show ", " check "}) {
        // Writing to /dev/full fails with "no space left", which may only come to light when
        // buffered output is flushed. The command is built by hand because Stats captures stdout
        // and could not send it there.
        const std::string command =
            ShellQuote(VELMO_STATS) + args + ShellQuote(save) + " >/dev/full 2>/dev/null";
        EXPECT_EQ(RunShell(command), 1) << args;
    }
}

// --- check -------------------------------------------------------------------

struct CheckCase {
    // Also becomes the last part of the test's name, so it must be unique within its table and
    // made of letters and digits, as googletest requires.
    const char* name;
    std::vector<std::string> files; // "good", "differs", "short1217", "missing"
    // One finding in one file is enough for 1, even when other files on the same command line are
    // sound.
    int status;
    std::vector<std::string> findings; // parts of stdout, with FILE for the path
};

// Googletest finds this by the argument's type, so it has to stand in the same namespace as the
// struct. Without it a failing case is printed as raw bytes, not by its name.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckFiles : public Cli, public testing::WithParamInterface<CheckCase> {
protected:
    // Makes the file for a kind and returns its path. An unknown kind such as "missing" gets a
    // path but no file. The same kind twice gives the same path, so the row TwoSound names one
    // file two times on the command line.
    std::string Make(const std::string& kind) const
    {
        std::string path = dir.file(kind + ".asd");
        if (kind == "differs") {
            // Torvane's fatigue keeps 65535 in its first copy and gets 3 in its second, which is
            // the pair the expected finding quotes as "65535 / 3".
            Bytes bytes = MakeSave();
            PutWord(bytes, Fields[9].at.second, 3); // Torvane's 疲労
            WriteBytes(path, bytes);
        } else if (kind == "short1217") {
            WriteBytes(path, MakeSave(NeededSize - 1));
        } else if (kind == "good") {
            WriteBytes(path, MakeSave());
        }
        return path;
    }
};

TEST_P(CheckFiles, ReportsEachFileAndFailsOnAnyFinding)
{
    const CheckCase& c = GetParam();
    // The files are made while the arguments are put together, so each of them is on disk before
    // the program starts.
    std::vector<std::string> args{"check"};
    for (const std::string& kind : c.files)
        args.push_back(Make(kind));
    const Outcome run = Stats(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // Taken by value because the word FILE in it is replaced. The row's text "FILEgood.asd: ok"
    // becomes the full path of good.asd in this test's own folder, which the table cannot know.
    for (std::string finding : c.findings) {
        const std::size_t at = finding.find("FILE");
        if (at != std::string::npos)
            finding.replace(at, 4, dir.file(""));
        EXPECT_NE(run.out.find(finding), std::string::npos) << finding << "\n" << run.out;
    }
}

// The row Missing looks for good.asd in the output although the file before it cannot be opened:
// one bad name must not end the run. What is said of the missing file goes to stderr, which a
// separate test checks.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckFiles,
    testing::Values(CheckCase{"Sound", {"good"}, 0, {"FILEgood.asd: ok\n"}},
                    CheckCase{"TwoSound", {"good", "good"}, 0, {"FILEgood.asd: ok\n"}},
                    CheckCase{"CopiesDiffer",
                              {"good", "differs"},
                              1,
                              {"FILEgood.asd: ok\n",
                               "FILEdiffers.asd: Torvane.fatigue copies differ: 65535 / 3\n"}},
                    CheckCase{
                        "OneByteShort", {"short1217"}, 1, {"FILEshort1217.asd is 1217 bytes"}},
                    CheckCase{"Missing", {"missing", "good"}, 1, {"FILEgood.asd: ok\n"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Cli, CheckNamesAFileItCannotOpenAndWhy)
{
    // Two different reasons in one run, a name that does not exist and a folder. Both are told, in
    // the order given, and the comparison of the whole stderr shows that nothing else is.
    const std::string missing = dir.file("missing.asd");
    const Outcome run = Stats({"check", missing, dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cannot open " + missing + ": no such file\ncannot open " + dir.path() +
                           ": it is a folder\n");
}

// --- set ---------------------------------------------------------------------

struct Accepted {
    const char* name;
    std::vector<std::string> assignments;
    // Apart from the text of the assignment, the table says which rows of Fields must change, so
    // the expected bytes are built without using the program's own reading of names and numbers.
    std::vector<std::pair<std::size_t, uint16_t>> stored; // index into Fields, value
};

void PrintTo(const Accepted& c, std::ostream* os)
{
    *os << c.name;
}

class SetAccepted : public Cli, public testing::WithParamInterface<Accepted> {};

TEST_P(SetAccepted, ChangesOnlyTheNamedStatsBothCopiesAndBacksUpTheOldFile)
{
    // A stat that is not named keeps differing copies: only named stats are written.
    PutWord(original, Fields[5].at.second, 4242);
    // The save is written again because `original` was changed after SetUp had already written it.
    // Without this the program would work on bytes other than those the test expects.
    WriteBytes(save, original);

    std::vector<std::string> args{"set", save};
    args.insert(args.end(), GetParam().assignments.begin(), GetParam().assignments.end());
    const Outcome run = Stats(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole of stderr is compared, so an extra warning on an ordinary write would fail here
    // too.
    EXPECT_EQ(run.err, save + ": stats written (backup: " + backup + ")\n");

    // Starts from the bytes that were given, differing copies of ayrith.fatigue included. Unless a
    // row names that stat, its second copy has to stay 4242 in the result.
    Bytes expected = original;
    for (const auto& [index, value] : GetParam().stored) {
        PutWord(expected, Fields[index].at.first, value);
        PutWord(expected, Fields[index].at.second, value);
    }
    // A comparison of the whole file covers three things at once: both copies of the named stats,
    // the stats not named, and the bytes that belong to no stat.
    EXPECT_EQ(ReadBytes(save), expected);
    EXPECT_EQ(ReadBytes(backup), original);
}

// The rows cover the forms a name and a value may take: any case, Japanese stat names, blanks
// around the number, a plus sign and leading zeros, so " 12 " is stored as 12 and "+5" as 5. One
// row names ayrith.fatigue, whose copies differ beforehand, and expects 1 in both.
INSTANTIATE_TEST_SUITE_P(
    Forms, SetAccepted,
    testing::Values(Accepted{"Ascii", {"ayrith.stamina=500"}, {{0, 500}}},
                    Accepted{"AsciiAnyCase", {"TORVANE.Agility=0"}, {{8, 0}}},
                    Accepted{"Japanese", {"Ayrith.精神力=999"}, {{4, 999}}},
                    Accepted{"TrimmedSignedAndZeroPadded",
                             {"ayrith.strength= 12 ", "ayrith.agility=+5", "torvane.stamina=007"},
                             {{1, 12}, {2, 5}, {6, 7}}},
                    Accepted{"OwnDifferingCopiesMadeEqual", {"ayrith.fatigue=1"}, {{5, 1}}},
                    Accepted{"HighestInLastField", {"torvane.fatigue=999"}, {{9, 999}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Cli, SetWritesTheLowByteFirst)
{
    ASSERT_EQ(Stats({"set", save, "torvane.fatigue=999"}).status, 0);
    const Bytes bytes = ReadBytes(save);
    // 999 is 0x03E7, so the byte at the position is E7 and the one after it 03. Read back with the
    // order swapped it would be 0xE703, which is 59139.
    for (const std::size_t pos : {Fields[9].at.first, Fields[9].at.second}) {
        EXPECT_EQ(bytes[pos], 0xE7) << pos;
        EXPECT_EQ(bytes[pos + 1], 0x03) << pos;
    }
}

TEST_F(Cli, SetReplacesAnOlderBackup)
{
    // An older backup that is much shorter than a save and has another pattern, so that neither
    // leaving it alone nor writing over just part of it could pass for the right result.
    WriteBytes(backup, PatternBytes(10, 9));
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}).status, 0);
    EXPECT_EQ(ReadBytes(backup), original);
}

TEST_F(Cli, DryRunShowsTheChangesAndTouchesNothing)
{
    // Gives Torvane's stamina the copies 106 and 55. Setting it has to report both changes, while
    // for a stat with equal copies one arrow is enough.
    PutWord(original, Fields[6].at.second, 55);
    WriteBytes(save, original);
    const Outcome run = Stats({"set", save, "ayrith.stamina=500", "torvane.体力=9", "--dry-run"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The list of changes is the result of a dry run and goes to stdout. The note that nothing was
    // written goes to stderr, so a script reading the changes does not have to filter it out.
    EXPECT_EQ(run.out,
              "Ayrith.stamina: 100 -> 500\nTorvane.stamina: 106 -> 9 (second copy 55 -> 9)\n");
    EXPECT_EQ(run.err, "dry run: nothing written\n");
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

// Every one of these is refused before the file is read, so the file and its
// (absent) backup stay as they were.
struct Refused {
    const char* name;
    // Only an argument that is exactly SAVE is replaced. The word is not looked for inside longer
    // arguments.
    std::vector<std::string> args; // SAVE stands for the save file
    std::string message;           // part of stderr; empty: anything
};

void PrintTo(const Refused& c, std::ostream* os)
{
    *os << c.name;
}

class UsageErrors : public Cli, public testing::WithParamInterface<Refused> {};

TEST_P(UsageErrors, ExitWithTwoAndTouchNothing)
{
    // A copy, because the parameter itself is constant and shared, while the save's real path is
    // known only once the fixture exists.
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args)
        if (arg == "SAVE")
            arg = save;
    const Outcome run = Stats(args);
    // Status 2 is kept for a command line that makes no sense. Failures met while doing the work
    // give 1, so a script can tell a wrong call from a file it could not use.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    // Needed beside the next check: an empty expected message is found in any text, even in an
    // empty one, so the rows without a message rely on this line alone.
    EXPECT_NE(run.err, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

// The numbers are chosen for what a careless conversion would make of them: 65536 cut to 16 bits
// is 0, and so is 4294967296 cut to 32 bits, and both would then be in range. BlanksTrimmed shows
// that the message repeats the argument as typed but quotes the value without its blanks.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    testing::Values(
        Refused{"NoCommand", {}, ""},
        Refused{"UnknownCommand", {"edit", "SAVE"}, "'edit' is no command; the commands are show,"},
        Refused{"AWordLeftOverAfterACommand", {"show", "SAVE", "sho"}, "not expected: sho"},
        Refused{"UnknownOption", {"--verbose", "show", "SAVE"}, "--verbose"},
        Refused{"ShowWithoutFile", {"show"}, "FILE"},
        Refused{"HistoryWithoutFileOrAll", {"history"}, "history needs FILE or --all"},
        Refused{"HistoryOfAFileAndAll", {"history", "--all", "SAVE"}, "--all"},
        Refused{"RestoreToWithoutVersion", {"restore", "SAVE", "--to", "SAVE"}, "--version"},
        Refused{"ShowTwoFiles", {"show", "SAVE", "SAVE"}, ""},
        Refused{"ShowUnknownOption", {"show", "SAVE", "--yaml"}, "--yaml"},
        Refused{"SetWithoutFile", {"set"}, "FILE"},
        Refused{"SetWithoutStats", {"set", "SAVE"}, "STAT=VALUE"},
        Refused{"CheckWithoutFile", {"check"}, "FILE"},
        Refused{"RestoreWithoutFile", {"restore"}, "FILE"},
        Refused{"RestoreTwoFiles", {"restore", "SAVE", "SAVE"}, ""},
        Refused{"StatsOnlyWithoutVersion",
                {"restore", "SAVE", "--stats-only"},
                "--stats-only requires --version"},
        Refused{"NoEquals", {"set", "SAVE", "ayrith.stamina"}, "STAT=VALUE"},
        Refused{"NoCharacter", {"set", "SAVE", "stamina=5"}, "unknown stat"},
        Refused{"UnknownStat", {"set", "SAVE", "ayrith.luck=5"}, "unknown stat 'ayrith.luck'"},
        Refused{"TorvaneHasNoConcentration",
                {"set", "SAVE", "torvane.concentration=5"},
                "unknown stat"},
        Refused{"TorvaneHasNoSpirit", {"set", "SAVE", "Torvane.精神力=5"}, "unknown stat"},
        Refused{"NamedTwice",
                {"set", "SAVE", "ayrith.stamina=1", "Ayrith.体力=2"},
                "Ayrith.stamina is named more than once"},
        Refused{"AboveRange", {"set", "SAVE", "ayrith.stamina=1000"}, RangeMessage},
        Refused{"BelowRange", {"set", "SAVE", "ayrith.stamina=-1"}, RangeMessage},
        Refused{"Wraps16Bits", {"set", "SAVE", "ayrith.stamina=65536"}, RangeMessage},
        Refused{"NotANumber",
                {"set", "SAVE", "ayrith.stamina=abc"},
                "ayrith.stamina=abc: 'abc' is not a whole number"},
        Refused{"Empty", {"set", "SAVE", "ayrith.stamina="}, "'' is not a whole number"},
        Refused{"BlanksTrimmed",
                {"set", "SAVE", "ayrith.stamina= x1 "},
                "ayrith.stamina= x1 : 'x1' is not a whole number"},
        Refused{"Fraction", {"set", "SAVE", "ayrith.stamina=1.5"}, "'1.5' is not a whole number"},
        Refused{"BeyondInt32",
                {"set", "SAVE", "ayrith.stamina=4294967296"},
                "'4294967296' is not a whole number"},
        Refused{"LastOfSeveralBad",
                {"set", "SAVE", "ayrith.stamina=5", "torvane.fatigue=1000"},
                "torvane.fatigue=1000: " + RangeMessage}),
    [](const auto& info) { return info.param.name; });

// Failures after the command line was understood: exit 1, the file as it was.
struct Failure {
    const char* name;
    std::vector<std::string> args; // SAVE, DIR, MISSING, SHORT, SELF stand for paths
    std::string message;           // with the same stand-ins
};

void PrintTo(const Failure& c, std::ostream* os)
{
    *os << c.name;
}

class Failures : public Cli, public testing::WithParamInterface<Failure> {
protected:
    std::string Resolve(std::string text) const
    {
        // None of these words is part of another, so the order of the table does not matter. SELF
        // is a save whose own name already ends in .BAK, which is the name its backup would get.
        const std::pair<std::string, std::string> names[] = {{"SAVE", save},
                                                             {"DIR", dir.file("folder.asd")},
                                                             {"MISSING", dir.file("missing.asd")},
                                                             {"SHORT", dir.file("short.asd")},
                                                             {"SELF", dir.file("self.BAK")}};
        for (const auto& [from, to] : names)
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        return text;
    }
};

TEST_P(Failures, ExitWithOneSayingWhyInEnglishAndTouchNothing)
{
    // The folder carries the extension of a save, so the refusal has to come from what it is and
    // not from what it is called.
    std::filesystem::create_directory(dir.file("folder.asd"));
    const Bytes shortSave = MakeSave(NeededSize - 1);
    WriteBytes(dir.file("short.asd"), shortSave);
    WriteBytes(dir.file("self.BAK"), original);

    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(Resolve(arg));
    const Outcome run = Stats(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(Resolve(GetParam().message)), std::string::npos) << run.err;
    // The fixture's paths are ASCII, so any other byte in stderr would be a piece of a message in
    // another language.
    EXPECT_TRUE(IsAscii(run.err)) << run.err;
    // These checks run for every row, whichever file it names. A command aimed at one path must
    // leave the neighbours alone as well, and must not bring the missing one into being.
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_EQ(ReadBytes(dir.file("short.asd")), shortSave);
    EXPECT_EQ(ReadBytes(dir.file("self.BAK")), original);
    EXPECT_FALSE(Exists(backup));
    EXPECT_FALSE(Exists(dir.file("short.BAK")));
    EXPECT_FALSE(Exists(dir.file("missing.asd")));
}

// SetMissing and ShowMissing meet the same obstacle, but the writing command adds "nothing
// written", which tells the user that the save was not half changed. SetOwnBackUpName and
// RestoreOwnBackUpName are refused because save and backup would be the same file.
INSTANTIATE_TEST_SUITE_P(
    Files, Failures,
    testing::Values(
        Failure{"ShowMissing", {"show", "MISSING"}, "cannot open MISSING: no such file\n"},
        Failure{"ShowFolder", {"show", "DIR"}, "cannot open DIR: it is a folder\n"},
        Failure{"HistoryMissing", {"history", "MISSING"}, "cannot open MISSING: no such file\n"},
        Failure{"SetMissing",
                {"set", "MISSING", "ayrith.stamina=1"},
                "cannot open MISSING: no such file; nothing written\n"},
        Failure{"SetFolder",
                {"set", "DIR", "ayrith.stamina=1"},
                "cannot open DIR: it is a folder; nothing written\n"},
        Failure{"SetShort",
                {"set", "SHORT", "ayrith.stamina=1"},
                "SHORT is 1217 bytes, shorter than the 1218 bytes both blocks need"},
        Failure{"SetOwnBackUpName", {"set", "SELF", "ayrith.stamina=1"}, "SELF"},
        Failure{"RestoreWithoutBackUp", {"restore", "SAVE"}, "no backup"},
        Failure{"RestoreOwnBackUpName", {"restore", "SELF"}, "SELF"}),
    [](const auto& info) { return info.param.name; });

// Where the .BAK cannot be made, the history's version is the backup; with
// neither, nothing is written.
TEST_F(Cli, SetGoesOnWithTheHistoryWhereTheBackUpCannotBeMade)
{
    // A folder in the backup's place: the copy cannot replace it.
    std::filesystem::create_directory(backup);
    // A state folder inside the test's own, so that the version kept there can be found and the
    // history of the user running the tests is not touched.
    const std::string state = dir.file("state");
    const Outcome run = Stats({"set", save, "ayrith.stamina=1"}, "XDG_STATE_HOME=" + state + " ");
    ASSERT_EQ(run.status, 0) << run.err;
    // A backup that could not be made is still told, although the run succeeds: the user has to
    // know that the usual .BAK is not there.
    EXPECT_NE(run.err.find("cannot make the backup " + backup + ": it is a folder\n"),
              std::string::npos)
        << run.err;
    // The lambda is called on the spot so that the match can be constant. It points into run.err,
    // which lives on in this function, and not into anything local to the lambda.
    const std::smatch found = [&] {
        std::smatch match;
        // The colon after "backup" sets the place where the version is named apart from the
        // warning "cannot make the backup /...", which has a blank there. The path must start with
        // a slash and runs up to the closing bracket.
        std::regex_search(run.err, match, std::regex("backup: (/[^)]*)\\)"));
        return match;
    }();
    // One entry for the whole match and one for the path. A search that found nothing leaves it
    // empty, and reading found[1] below would then give no path.
    ASSERT_EQ(found.size(), 2u) << run.err;
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the path begins with the history's folder.
    EXPECT_EQ(found[1].str().rfind(state + "/velmo_e/history/", 0), 0u) << run.err;
    EXPECT_EQ(ReadBytes(found[1].str()), original);
    EXPECT_EQ(ReadBytes(save), AfterStaminaOne(original));
}

TEST_F(Cli, SetStopsWhenNeitherTheBackUpNorTheHistoryCanBeMade)
{
    std::filesystem::create_directory(backup);
    // A file where the state folder would be.
    WriteBytes(dir.file("state"), Bytes{1});
    // The state folder cannot be made below a plain file and the backup cannot replace a folder,
    // so both ways of keeping the old content are closed in a single run.
    const Outcome run =
        Stats({"set", save, "ayrith.stamina=1"}, "XDG_STATE_HOME=" + dir.file("state") + " ");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot make the backup " + backup + ": it is a folder\n"),
              std::string::npos)
        << run.err;
    // Both causes have to be told, the backup's and the history's, since mending either one of
    // them would let the write go through.
    EXPECT_NE(
        run.err.find("cannot keep a version of " + save + " in the history; nothing written\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(ReadBytes(save), original);
    // The folder in the backup's place must still be there: a failed backup does not clear away
    // what was in its way.
    EXPECT_TRUE(std::filesystem::is_directory(backup));
}

// Without the digest library no version can be summed: it is named as the
// cause, the .BAK alone is kept, and a write in place, which a journal record
// with no sums could not undo, is not made.
TEST_F(Cli, ADigestLibraryThatCannotBeOpenedIsNamedAndNoInPlaceWriteIsMade)
{
    // Being named in LD_LIBRARY_PATH, this folder is searched before the system's own, so the
    // loader comes upon the unusable library first.
    const std::string libraries = dir.file("lib");
    std::filesystem::create_directory(libraries);
    WriteBytes(libraries + "/libcrypto.so.3", Bytes{'n', 'o', ' ', 'E', 'L', 'F'});
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) +
                            " LD_LIBRARY_PATH=" + ShellQuote(libraries) + " ";
    // The text the C library gives for the error ELIBACC. It has to show up in both runs below, so
    // the user learns why no sums could be made.
    const std::string cause = "Can not access a needed shared library";

    // A second name for the same file rules out replacing it by a rename, which would leave the
    // other name with the old content. The write would have to go in place, and that is what is
    // refused here.
    const std::string otherName = dir.file("other-name.asd");
    ASSERT_EQ(::link(save.c_str(), otherName.c_str()), 0);
    const Outcome inPlace = Stats({"set", save, "ayrith.stamina=1"}, env);
    EXPECT_EQ(inPlace.status, 1) << inPlace.err;
    EXPECT_NE(inPlace.err.find(cause), std::string::npos) << inPlace.err;
    EXPECT_EQ(ReadBytes(save), original);

    // With the second name gone the save can be replaced by a rename again, where the old file
    // stays whole until the new one takes its name. The same command with the same broken library
    // now succeeds.
    ASSERT_EQ(::unlink(otherName.c_str()), 0);
    const Outcome renamed = Stats({"set", save, "ayrith.stamina=1"}, env);
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    // Success with a warning: the .BAK was made and holds the old content, so just the history
    // goes without its version.
    EXPECT_NE(renamed.err.find("warning: no version of " + save + " kept in the history:\n"),
              std::string::npos)
        << renamed.err;
    EXPECT_NE(renamed.err.find(cause), std::string::npos) << renamed.err;
    EXPECT_EQ(ReadBytes(save), AfterStaminaOne(original));
    EXPECT_EQ(ReadBytes(backup), original);
}

TEST_F(Cli, SetReportsAFailedSaveAndKeepsTheBackUp)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here, and it is what makes the save fail";
    // In the save's folder the backup is renamed into place, the save
    // exchanged with its new file.
    const std::string command =
        "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " " +
        UnderStrace("-P " + ShellQuote(dir.path()) +
                        " -e trace=renameat,renameat2 -e inject=renameat2:error=EIO",
                    ShellQuote(VELMO_STATS) + " set " + ShellQuote(save) + " ayrith.stamina=1") +
        " >/dev/null 2>" + ShellQuote(dir.file("stderr"));
    // The injected error hits renameat2, which exchanges the save with its new file. The backup's
    // renameat is traced but left to work, so the run fails after the backup is in place.
    EXPECT_EQ(RunShell(command), 1);
    // The whole text is compared. It must say that nothing was written, since the old content
    // still stands under the save's name.
    EXPECT_EQ(ReadText(dir.file("stderr")),
              "cannot write " + save +
                  ": its new content could not be put in place; nothing "
                  "written\n");
    EXPECT_EQ(ReadBytes(save), original);
    // The backup equals the save at this point. Keeping it does no harm, and it shows that the
    // backup is made before the save is touched.
    EXPECT_EQ(ReadBytes(backup), original);
}

// A file system that cannot exchange two names (EINVAL) still takes the
// write, by the plain rename.
TEST_F(Cli, SetWhereNamesCannotBeExchangedRenamesTheNewSaveIn)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here, and it is what refuses the exchange";
    // The command handed to UnderStrace is empty because Stats puts the program and its arguments
    // after the prefix. EINVAL is what renameat2 returns where a file system does not know the
    // flag for an exchange.
    const Outcome run = Stats(
        {"set", save, "ayrith.stamina=1"},
        "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " " +
            UnderStrace("-P " + ShellQuote(dir.path()) + " -e inject=renameat2:error=EINVAL", ""));
    EXPECT_EQ(run.status, 0) << run.err;
    // The result is the same as with an exchange, backup included, so a user on such a file system
    // sees no difference.
    EXPECT_EQ(ReadBytes(save), AfterStaminaOne(original));
    EXPECT_EQ(ReadBytes(backup), original);
}

// --- restore -----------------------------------------------------------------

TEST_F(Cli, RestorePutsBackTheFileAsItWasBeforeTheLastSet)
{
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}).status, 0);
    // The state between the two sets. The second set makes this the content of the .BAK, so it is
    // this and not the very first save that a restore brings back.
    const Bytes afterFirst = ReadBytes(save);
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=2"}).status, 0);
    // Makes sure the second set did change the file. Otherwise a restore that did nothing at all
    // would pass the comparison below.
    ASSERT_NE(ReadBytes(save), afterFirst);

    const Outcome run = Stats({"restore", save});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(backup), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(save), afterFirst);
    // The .BAK is read and not used up, so the same restore could be run again.
    EXPECT_EQ(ReadBytes(backup), afterFirst);
}

// A forced restore of a source larger than any save copies it in without
// holding it: it goes through with an address space that could not hold it
// once, and the save ends up byte for byte the source.
TEST_F(Cli, ForcedRestoreOfALargeBackUpCopiesItWithoutHoldingIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#endif
    // 64 MiB and 4099 bytes, which is 67112963. The odd end means that the last piece copied is
    // not a full block, whatever the size of the pieces.
    const off_t size = (off_t{64} << 20) + 4099;
    WriteBytes(backup, MakeSave(NeededSize + 100));
    // Growing a file with truncate adds a hole that reads as zeros, so the backup is large without
    // much being written to the disk.
    ASSERT_EQ(::truncate(backup.c_str(), size), 0);
    {
        // Its last bytes, after a hole, show where the copy ended.
        const int fd = ::open(backup.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
    }

    // Without --force the size alone is reason to refuse. The save has to be untouched here, since
    // the run after it starts from the same state.
    const Outcome refused = Stats({"restore", save});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(ReadBytes(save), original);
    // prlimit caps the whole address space at 134217728 bytes, which has to hold the program and
    // its libraries as well as whatever it reads. Reading the source into memory in full would run
    // into that cap.
    const Outcome run =
        Stats({"restore", "--force", save}, "prlimit --as=" + std::to_string(128 << 20) + " ");
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared by cmp instead of reading both files into the test, since they are larger than any
    // other file here.
    EXPECT_EQ(RunShell("cmp -s " + ShellQuote(save) + " " + ShellQuote(backup)), 0)
        << "the save is not the source";
}

// A restore puts back only what can be a save; --force takes the rest.
TEST_F(Cli, RestoreRefusesAnEmptyBackUpUnlessForced)
{
    WriteBytes(backup, {});
    const Outcome refused = Stats({"restore", save});
    EXPECT_EQ(refused.status, 1);
    // The message names the size found and the size needed. Zero bytes is the plainest case of a
    // backup whose own making was cut short.
    EXPECT_NE(refused.err.find(backup + " is 0 bytes, shorter than the 1218 bytes of a save"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadBytes(save), original);

    const Outcome forced = Stats({"restore", save, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // With --force the save really becomes empty: the option takes the backup as it is and does
    // not mend or skip it.
    EXPECT_TRUE(ReadBytes(save).empty());
}

TEST_F(Cli, VersionTakesWholeNumbersFromOne)
{
    // A number below the range, one that looks like an option, a fraction, a word, and one too
    // large for 32 bits. All are told in the same way and before anything is restored, with the
    // status for a wrong command line.
    for (const char* number : {"0", "-1", "1.5", "x", "99999999999"}) {
        const Outcome run = Stats({"restore", save, "--version", number});
        EXPECT_EQ(run.status, 2) << number;
        EXPECT_NE(run.err.find("--version takes a whole number from 1"), std::string::npos)
            << number << ": " << run.err;
        EXPECT_EQ(ReadBytes(save), original);
    }
}

// A script that retried on a failure would write the save twice.
TEST_F(Cli, AWrittenSaveIsASuccessThoughItsReportIsLost)
{
    // Sends stdout to a device on which writing fails, while the save itself can be written as
    // usual.
    const std::string command = ShellQuote(VELMO_STATS) + " set " + ShellQuote(save) +
                                " ayrith.stamina=1 >/dev/full 2>/dev/null";
    EXPECT_EQ(RunShell(command), 0);
    EXPECT_EQ(ReadBytes(save), AfterStaminaOne(original));
    const std::string dryRun = ShellQuote(VELMO_STATS) + " set " + ShellQuote(save) +
                               " ayrith.stamina=2 --dry-run >/dev/full 2>/dev/null";
    // The same loss of output gives the opposite status here, because a dry run that could not
    // show its changes has done nothing for the user.
    EXPECT_EQ(RunShell(dryRun), 1) << "a dry run's report is all it does";
}

TEST_F(Cli, RestoreWorksOnARelativeName)
{
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}).status, 0);
    // The name has no folder part, so the program has to look for the .BAK in the current folder.
    // A split at the last slash alone would find nothing to go by.
    const std::string command = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(VELMO_STATS) +
                                " restore save.asd 2>/dev/null";
    ASSERT_EQ(RunShell(command), 0);
    EXPECT_EQ(ReadBytes(save), original);
}

// --- help and version --------------------------------------------------------

class Help : public Cli, public testing::WithParamInterface<const char*> {};

TEST_P(Help, IsASuccessOnStandardOutput)
{
    // An empty parameter stands for the program itself, whose help is asked for without a command.
    // The search for the command's name in the output then finds the empty text and proves nothing
    // for that row.
    const std::string command = GetParam();
    const Outcome run = command.empty() ? Stats({"--help"}) : Stats({command, "--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Usage"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(command), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Commands, Help,
                         testing::Values("", "show", "set", "check", "history", "restore", "diff"),
                         [](const auto& info) {
                             // A test's name may not be empty, so the row for the program itself
                             // gets a word of its own.
                             return std::string(*info.param ? info.param : "program");
                         });

TEST_F(Cli, SetHelpListsEveryStatName)
{
    // The names come from the table, so a stat added there without a line in the help of set fails
    // here.
    const Outcome run = Stats({"set", "--help"});
    for (const Field& field : Fields) {
        EXPECT_NE(run.out.find(field.ascii), std::string::npos) << field.ascii;
    }
}

TEST_F(Cli, VersionNamesTheProgramAndItsVersion)
{
    const Outcome run = Stats({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("velmo_e-stats ") + VELMO_VERSION + "\n");
}

// --- every road of a write ---------------------------------------------------

constexpr uid_t Nobody = 65534;
// Holds a %s for the path, which WithName fills in. It is no format string for printf.
const std::string CreateFailure = "cannot write %s: permission denied; nothing written\n";

// Puts the name in the place of the first %s. The pattern must contain one: without it find
// returns npos, and replace throws std::out_of_range.
std::string WithName(std::string pattern, const std::string& name)
{
    return pattern.replace(pattern.find("%s"), 2, name);
}

// A private state folder for the program, where a write in place keeps the
// old content until it is done.
class XdgState {
public:
    // Makes both folders private, mode 0700, and gives them to the user the program will run as.
    // It has to be made before the first run that uses it, and once for a test's folder, since
    // mkdir fails on a folder that is already there.
    explicit XdgState(const TempDir& dir, uid_t owner = 0) : path_(dir.file("state"))
    {
        for (const std::string& folder : {path_, Runtime()}) {
            EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
            EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
        }
    }
    // The runtime folder, where the save lock lives, is the user's too.
    std::string Env() const
    {
        // Goes through the env command instead of bare assignments, so that it also works behind
        // another command, as in "timeout -s KILL 20 env XDG_STATE_HOME=...". More assignments or
        // a change of user can follow it.
        return "env XDG_STATE_HOME=" + ShellQuote(path_) +
               " XDG_RUNTIME_DIR=" + ShellQuote(Runtime()) + " ";
    }
    // The contents of every version kept, in the order of their paths.
    std::vector<Bytes> Versions() const
    {
        std::vector<std::string> paths;
        // Where nothing was ever kept the folder does not exist. The error is dropped and the walk
        // ends at once, so the result is an empty list, which is what tests of refused writes
        // compare with.
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(path_ + "/velmo_e", ignored))
            if (std::regex_match(entry.path().filename().string(), std::regex("[0-9]+\\.asd")))
                paths.push_back(entry.path().string());
        // Version files have zero-padded numbers for names, such as 000001.asd, so within one save
        // this order is the order they were kept in, oldest first. The listing of history runs the
        // other way.
        std::sort(paths.begin(), paths.end());
        std::vector<Bytes> contents;
        contents.reserve(paths.size());
        for (const std::string& path : paths)
            contents.push_back(ReadBytes(path));
        return contents;
    }

private:
    // Beside the state folder and not inside it, so locks do not turn up among the versions.
    std::string Runtime() const { return path_ + "-run"; }

    std::string path_;
};

struct stat StatOf(const std::string& path)
{
    // lstat looks at the name itself. For a symbolic link it reports the link and not what it
    // leads to, which the test of a planted backup link depends on.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST_F(Cli, TenConcurrentSetsOnTenStatsKeepAllTen)
{
    // Each set's stderr is kept, and a failed one's shown with its assignment.
    const std::string errors = ShellQuote(dir.file("set"));
    std::string script = "pids=; for a in";
    for (std::size_t i = 0; i < std::size(Fields); ++i)
        script += " " + std::string(Fields[i].ascii) + "=" + std::to_string(500 + i);
    // Each set runs in the background and is noted as "assignment:process id". The second loop
    // splits that at the last colon, waits for the process and prints what a failed one had said.
    // The assignments hold neither blanks nor colons, so they can go unquoted.
    script += "; do " + ShellQuote(VELMO_STATS) + " set " + ShellQuote(save) + " $a >/dev/null 2>" +
              errors +
              ".$a.err & pids=\"$pids $a:$!\"; done; failed=0; "
              "for e in $pids; do a=${e%:*}; if ! wait ${e##*:}; then failed=1; "
              "echo \"set $a failed:\" >&2; cat " +
              errors + ".$a.err >&2; fi; done; exit $failed";
    const Outcome run = RunCapturing("sh -c " + ShellQuote(script), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    // A set reads the save, changes one stat and writes the whole file. If two of them overlapped,
    // the later would write back the old value of the earlier one's stat, and that stat would
    // differ from its 500 and upwards here.
    Bytes expected = original;
    for (std::size_t i = 0; i < std::size(Fields); ++i) {
        PutWord(expected, Fields[i].at.first, static_cast<uint16_t>(500 + i));
        PutWord(expected, Fields[i].at.second, static_cast<uint16_t>(500 + i));
    }
    EXPECT_EQ(ReadBytes(save), expected);
}

// A backup name that is a link, as an unpacked archive of saves can hold.
struct PlantedLink {
    const char* name;
    const char* target; // in the test's folder
    bool targetExists;
};

void PrintTo(const PlantedLink& c, std::ostream* os)
{
    *os << c.name;
}

class PlantedBackUpLink : public Cli, public testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedBackUpLink, IsReplacedByTheCopyAndItsTargetLeftAlone)
{
    const std::string target = dir.file(GetParam().target);
    // Content unlike any save's, so that a single byte written through the link would show.
    const Bytes victim = PatternBytes(300, 17);
    if (GetParam().targetExists)
        WriteBytes(target, victim);
    // The link is made for both rows. In the row Dangling its target was never written, so a
    // program that opened the backup's name for writing would create that file.
    ASSERT_EQ(::symlink(target.c_str(), backup.c_str()), 0);

    const Outcome run = Stats({"set", save, "ayrith.stamina=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Looks at the name itself, so a link that still stood there and led to a fitting copy would
    // not pass.
    EXPECT_TRUE(S_ISREG(StatOf(backup).st_mode)) << "the link must give way to the copy";
    EXPECT_EQ(ReadBytes(backup), original);
    if (GetParam().targetExists)
        EXPECT_EQ(ReadBytes(target), victim);
    else
        EXPECT_FALSE(Exists(target));
    EXPECT_EQ(ReadBytes(save), AfterStaminaOne(original));
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedBackUpLink,
                         testing::Values(PlantedLink{"ToAnotherFile", "notes.txt", true},
                                         PlantedLink{"Dangling", "made-by-link.txt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, SetOnAHardLinkedSaveChangesItUnderEveryName)
{
    const std::string other = dir.file("other-name.asd");
    ASSERT_EQ(::link(save.c_str(), other.c_str()), 0);
    XdgState state(dir);
    // Succeeds where a plain rename would have split the two names: afterwards one of them would
    // hold the new content and the other the old.
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}, state.Env()).status, 0);
    EXPECT_EQ(ReadBytes(other), AfterStaminaOne(original));
    // The same inode under both names and a link count still at 2 show that the file was written
    // in place and not swapped for a new one.
    EXPECT_EQ(StatOf(save).st_ino, StatOf(other).st_ino);
    EXPECT_EQ(StatOf(save).st_nlink, 2u);
    // A write in place destroys the old bytes as it goes, so the version kept beforehand is what
    // could bring them back.
    EXPECT_EQ(state.Versions(), std::vector<Bytes>{original});
}

TEST_F(Cli, TrailingBlanksAreKeptSoTheSavedFileIsTheOneBackedUp)
{
    // A name that ends in a blank, beside a save whose name differs by just that blank. Were the
    // blank trimmed on the way, the neighbour would be changed or backed up instead, so the two
    // files get different contents.
    const std::string blank = save + " ";
    const Bytes other = PatternBytes(NeededSize, 29);
    WriteBytes(blank, other);
    const Outcome run = Stats({"set", blank, "ayrith.stamina=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(backup), other);
    EXPECT_EQ(ReadBytes(blank), AfterStaminaOne(other));
    EXPECT_EQ(ReadBytes(save), original);
}

// A kill just before a rename leaves a new file under its hidden name: the
// backup's at its rename, the save's at its exchange. The next set removes
// them, and nothing else.
TEST_F(Cli, SetRemovesTheHiddenLeftoversOfAnEarlierKilledWrite)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here, and it is what leaves the leftovers";
    // Names that resemble the program's hidden files without being left by this save's writes. The
    // cleanup has to leave them alone, so they are part of the expected listing.
    const std::vector<std::string> others = {".save.asd.123456789.tmp", ".velmo_e.0.1.tmp",
                                             "save.asd.7.tmp"};
    for (const std::string& name : others)
        WriteBytes(dir.file(name), original);
    // Leaves out the two files that capturing the output makes, since they come with the first run
    // and say nothing about the program.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "stdout" && entry.path().filename() != "stderr")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " ";
    // The first run gets as far as the save's exchange, with its backup already in place, and dies
    // there. The second dies sooner, at the rename of its backup. Status 137 is 128 plus 9, the
    // number of SIGKILL.
    for (const char* call : {"renameat2", "renameat"})
        EXPECT_EQ(Stats({"set", save, "ayrith.stamina=1"},
                        env + UnderStrace("-P " + ShellQuote(dir.path()) + " -e inject=" + call +
                                              ":signal=KILL",
                                          ""))
                      .status,
                  137);
    std::vector<std::string> killed = listing();
    // Four more names than before: two hidden files, save.BAK and the state folder. Without this
    // count the cleanup below could pass with nothing to clean.
    ASSERT_EQ(killed.size(), before.size() + 4) << "two leftovers, the state and the backup";

    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}, env).status, 0);
    // After an undisturbed set just the backup and the state folder may have been added to what
    // stood there at first, so both hidden files must be gone.
    std::vector<std::string> expected = before;
    for (const char* name : {"save.BAK", "state"})
        expected.emplace_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
}

// Permission bits stop only an ordinary user, so these run the program as
// nobody over a folder and a save whose owners and modes the row gives.
struct Rights {
    const char* name;
    mode_t folderMode;
    bool folderIsNobodys;
    mode_t saveMode;
    bool saveIsNobodys;
    int status;
    // Whether the save must have changed. It decides about the backup and the history too, since a
    // refused write may leave a trace in neither.
    bool written;
};

void PrintTo(const Rights& c, std::ostream* os)
{
    *os << c.name;
}

class AsAnOrdinaryUser : public Cli, public testing::WithParamInterface<Rights> {};

TEST_P(AsAnOrdinaryUser, SetIsAllowedWhatAPlainWriteWouldBeAndKeepsTheOwner)
{
    if (!CanActAsNobody())
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    const Rights& c = GetParam();
    // nobody must reach the test's folder and have a private state folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("saves");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = folder + "/save.asd";
    WriteBytes(file, original);
    ASSERT_EQ(::chown(file.c_str(), c.saveIsNobodys ? Nobody : 0, c.saveIsNobodys ? Nobody : 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.saveMode), 0);
    // The folder gets its owner and mode after the save was put into it. The sticky bit and a mode
    // open to all are set by chmod, because mkdir would cut the mode by the umask.
    ASSERT_EQ(::chown(folder.c_str(), c.folderIsNobodys ? Nobody : 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    XdgState state(dir, Nobody);
    const std::string bak = folder + "/save.BAK";
    // A backup from an earlier write, with a pattern of its own. A refused set has to be refused
    // before this is replaced, or the user would lose the older backup for nothing.
    const Bytes older = PatternBytes(NeededSize, 31);
    WriteBytes(bak, older);
    ASSERT_EQ(::chown(bak.c_str(), Nobody, Nobody), 0);
    // The built program may lie in a folder that nobody cannot enter, so a copy is run from a
    // place that user can reach.
    program = testing_support::CopyAnyoneCanRun(VELMO_STATS, dir.file("bin"));

    // The environment is set first and the user changed after it, so the program runs as nobody
    // and still gets the folders that were given to nobody above.
    const Outcome run = Stats({"set", file, "ayrith.stamina=1"}, state.Env() + kAsNobody);

    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.written) {
        EXPECT_EQ(ReadBytes(file), AfterStaminaOne(original));
        EXPECT_EQ(ReadBytes(bak), original);
    } else {
        // The refusal has to name the save and give the reason that an ordinary write to it would
        // have met.
        EXPECT_NE(run.err.find(WithName(CreateFailure, file)), std::string::npos) << run.err;
        EXPECT_EQ(ReadBytes(file), original);
        EXPECT_EQ(ReadBytes(bak), older) << "a refused write replaced the backup";
    }
    // A file swapped in by a rename would belong to whoever made it. Owner and mode are therefore
    // checked after successful writes as well as refused ones.
    const struct stat after = StatOf(file);
    EXPECT_EQ(after.st_uid, c.saveIsNobodys ? Nobody : 0);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the bits that
    // tell the kind of file.
    EXPECT_EQ(after.st_mode & 07777, c.saveMode);
    EXPECT_EQ(state.Versions(), c.written ? std::vector<Bytes>{original} : std::vector<Bytes>{});
}

// In the second row the folder is open to all, so a rename could replace root's 0644 save although
// nobody may not write it; that has to be refused. In the sticky folder it is the other way round:
// the file may be written, but its name may not be replaced by someone who owns neither file nor
// folder.
INSTANTIATE_TEST_SUITE_P(
    Owners, AsAnOrdinaryUser,
    testing::Values(Rights{"ReadOnlySaveInOwnFolder", 0755, true, 0444, true, 1, false},
                    Rights{"OthersReadOnlySaveInSharedFolder", 0777, false, 0644, false, 1, false},
                    Rights{"OthersWritableSaveInSharedFolder", 0777, false, 0666, false, 0, true},
                    Rights{"OthersWritableSaveInStickyFolder", 01777, false, 0666, false, 0, true},
                    Rights{"OwnSaveInOwnFolder", 0755, true, 0640, true, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets fs.protected_symlinks for the test's run, and puts it back.
class ProtectedSymlinks {
public:
    // Reads the first character of the setting and then writes 1. If either fails, as it does
    // without the rights, set() is false and the caller skips its test.
    ProtectedSymlinks()
    {
        if (std::FILE* in = std::fopen(kPath, "r")) {
            old_ = std::fgetc(in);
            std::fclose(in);
        }
        set_ = old_ != EOF && Write('1');
    }
    // Writes the old character back only if the setting was changed here, so a failed start leaves
    // the system as it was.
    ~ProtectedSymlinks()
    {
        if (set_)
            Write(static_cast<char>(old_));
    }
    // A copy would put the old value back a second time, possibly while the first object still
    // relies on the protection.
    ProtectedSymlinks(const ProtectedSymlinks&) = delete;
    ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
    bool set() const { return set_; }

private:
    static bool Write(char value)
    {
        std::FILE* out = std::fopen(kPath, "w");
        const bool written = out && std::fputc(value, out) != EOF;
        // Closing is part of the write: the character sits in a buffer until then, and the
        // kernel's refusal may first show in fclose. It stands before `written` in the condition,
        // so the file is closed even if fputc had failed.
        return out && std::fclose(out) == 0 && written;
    }
    static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
    // EOF means that the setting could not be read, and then it is not written either.
    int old_ = EOF;
    bool set_ = false;
};

// Another user's link in a shared sticky folder, with a backup planted
// beside it: the kernel refuses to follow it for root, so the restore must
// open the save as the kernel lets it, never walk the link by hand.
TEST_F(Cli, RestoreThroughAnotherUsersLinkInAStickyFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    // Held until the end of the test, so the setting is in force while the program runs and is put
    // back on every way out, a failed assertion included.
    const ProtectedSymlinks protection;
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // The umask may take bits away from the mode given to mkdir, so the mode is set again in full,
    // with the sticky bit.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string link = shared + "/save.asd";
    ASSERT_EQ(::symlink(save.c_str(), link.c_str()), 0);
    // Changes the owner of the link itself and not of the save it leads to. With
    // protected_symlinks on, a link in a sticky folder open to all is followed only for its own
    // owner or if the folder has the same owner as the link; here root follows a link of nobody's
    // in root's folder.
    ASSERT_EQ(::lchown(link.c_str(), Nobody, Nobody), 0);
    const std::string planted = shared + "/save.BAK";
    // Ten bytes longer than the save, so restoring it could not go unnoticed in the comparison at
    // the end.
    WriteBytes(planted, MakeSave(NeededSize + 10));
    ASSERT_EQ(::chown(planted.c_str(), Nobody, Nobody), 0);

    const Outcome run = Stats({"restore", link}, "XDG_STATE_HOME=" + dir.file("state") + " ");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(ReadBytes(save), original) << "the link's target was written";
}

// Root working in a player's folder (no sticky bit, so the kernel's link
// protection does not apply) follows a link there only when it is root's
// own or leads to a file of the link's owner: never onto root's own file.
enum class Planted { SaveLinkToRootsFile, FolderLinkToRootsFolder };

struct PlayersLink {
    const char* name;
    // Whether the last part of the path is the link or a folder on the way to the save. In the
    // second case the save's own name is an ordinary file.
    Planted planted;
    uid_t linkOwner;
    uid_t targetOwner;
    const char* command;
    bool written;
};

void PrintTo(const PlayersLink& c, std::ostream* os)
{
    *os << c.name;
}

class RootInAPlayersFolder : public Cli, public testing::WithParamInterface<PlayersLink> {};

// Links are judged by two owners: the link is followed if it belongs to the user who writes or to
// the owner of what it leads to. In the row where link and file are both nobody's, root may write,
// since the player gains nothing that was not the player's already.
TEST_P(RootInAPlayersFolder, FollowsOnlyLinksOfTheWriterOrOfTheFilesOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    const PlayersLink& c = GetParam();
    const std::string player = dir.file("player");
    ASSERT_EQ(::mkdir(player.c_str(), 0755), 0);
    ASSERT_EQ(::chown(player.c_str(), Nobody, Nobody), 0);
    const std::string rootsFolder = dir.file("roots");
    ASSERT_EQ(::mkdir(rootsFolder.c_str(), 0755), 0);
    const std::string target = rootsFolder + "/save.asd";
    WriteBytes(target, original);
    // The file and the folder around it change hands together, so that both kinds of link lead to
    // something owned by the target's owner.
    ASSERT_EQ(::chown(target.c_str(), c.targetOwner, c.targetOwner), 0);
    ASSERT_EQ(::chown(rootsFolder.c_str(), c.targetOwner, c.targetOwner), 0);
    // The .BAK a restore puts back: root's, as root may take.
    WriteBytes(rootsFolder + "/save.BAK", MakeSave(NeededSize + 10));
    const std::string link =
        c.planted == Planted::SaveLinkToRootsFile ? player + "/save.asd" : player + "/slots";
    ASSERT_EQ(
        ::symlink(c.planted == Planted::SaveLinkToRootsFile ? target.c_str() : rootsFolder.c_str(),
                  link.c_str()),
        0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    // The name handed to the program. Through a folder link it ends in an ordinary save.asd, so
    // the program has to look at every part of the path and not just at the last.
    const std::string named =
        c.planted == Planted::SaveLinkToRootsFile ? link : player + "/slots/save.asd";
    // A backup beside the link, where a restore would look for it. With none there the restore
    // would fail for want of a source, and the row would not test the link.
    if (c.planted == Planted::SaveLinkToRootsFile)
        WriteBytes(player + "/save.BAK", MakeSave(NeededSize + 10));

    const std::string env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " ";
    const Outcome run = std::string(c.command) == "set"
                            ? Stats({"set", named, "ayrith.stamina=1"}, env)
                            : Stats({"restore", named}, env);
    if (c.written) {
        EXPECT_EQ(run.status, 0) << run.err;
        // Holds for both commands: a set changes ayrith.stamina, and a restore would bring in a
        // longer file.
        EXPECT_NE(ReadBytes(target), original);
        return;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(ReadBytes(target), original) << "root's file was written through the player's link";
    // The whole message is compared. It names the link itself, so with a folder link the user sees
    // which part of the path was the trouble.
    EXPECT_EQ(run.err, named + " leads through the link " + link +
                           ", which belongs to neither you nor the owner of what it leads to; "
                           "nothing written\n");
    // The backup beside the name that was given. For a folder link this leads through the link to
    // root's folder, and that .BAK has to be left alone just as the save is.
    const std::string bak = named.substr(0, named.rfind('/')) + "/save.BAK";
    EXPECT_EQ(ReadBytes(bak), MakeSave(NeededSize + 10)) << "the .BAK was replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Links, RootInAPlayersFolder,
    testing::Values(PlayersLink{"SetThroughAPlayersLinkToRootsFile", Planted::SaveLinkToRootsFile,
                                Nobody, 0, "set", false},
                    PlayersLink{"RestoreThroughAPlayersLinkToRootsFile",
                                Planted::SaveLinkToRootsFile, Nobody, 0, "restore", false},
                    PlayersLink{"SetThroughAPlayersFolderLinkToRootsFolder",
                                Planted::FolderLinkToRootsFolder, Nobody, 0, "set", false},
                    PlayersLink{"SetThroughRootsOwnLink", Planted::SaveLinkToRootsFile, 0, 0, "set",
                                true},
                    PlayersLink{"SetThroughAPlayersLinkToThePlayersFile",
                                Planted::SaveLinkToRootsFile, Nobody, Nobody, "set", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- waiting for another writer ---------------------------------------------

// Holds the save's lock, as another writer would, for `hold` from the start.
class OtherWriter {
public:
    // The lock is taken inside the thread and let go when the thread's function ends. The
    // constructor waits for it to be held, so a program started afterwards is sure to find the
    // save locked.
    OtherWriter(const std::string& save, std::chrono::milliseconds hold)
        : thread_([this, save, hold] {
              SaveLock lock(save, std::nullopt);
              holding_ = lock.held();
              // Counted from the moment the lock is held, not from the construction, so a slow
              // start of the thread does not shorten the hold.
              const auto until = std::chrono::steady_clock::now() + hold;
              // Looks at stop_ every 10 ms, so a test that is done early does not have to sit out
              // a hold of 5 seconds.
              while (!stop_ && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
          })
    {
        while (!holding_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~OtherWriter()
    {
        // Must come before the join, which would otherwise last until the hold has run out.
        stop_ = true;
        thread_.join();
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

private:
    // Declared before the thread, which is started while the object is being made and uses both
    // flags at once. With the thread first it could touch them before they exist.
    std::atomic<bool> holding_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct WaitCase {
    const char* name;
    std::vector<std::string> wait; // the --wait option, if any
    std::chrono::milliseconds hold;
    int status;
    bool noticed; // told once that it waits
    // A lower bound only, since a busy machine can make a run take longer. For a hold of 1500 ms
    // it is 1400: the clock in the test starts after the lock was taken, and part of the hold has
    // passed by then.
    std::chrono::milliseconds atLeast;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaitForAnotherWriter : public Cli, public testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForAnotherWriter, WaitsAsLongAsAskedAndSaysSoOnce)
{
    const WaitCase& c = GetParam();
    // Made before the clock starts and before the program runs. It keeps the save's lock until the
    // hold is over or the test ends.
    const OtherWriter other(save, c.hold);
    std::vector<std::string> args = {"set", save, "ayrith.stamina=1"};
    args.insert(args.end(), c.wait.begin(), c.wait.end());
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = Stats(args);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string notice = "waiting for another writer of " + save + "\n";
    const std::size_t at = run.err.find(notice);
    // Checks both directions: a run that waits has to say so, and one told not to wait must not
    // claim that it does.
    EXPECT_EQ(at != std::string::npos, c.noticed) << run.err;
    if (at != std::string::npos) {
        EXPECT_EQ(run.err.find(notice, at + 1), std::string::npos) << "told more than once";
    }
    EXPECT_GE(waited, c.atLeast);
    // A run that gave up must leave the save as it was, and one that waited must have written it
    // after the other was done.
    EXPECT_EQ(ReadBytes(save), c.status == 0 ? AfterStaminaOne(original) : original);
    if (c.status != 0) {
        EXPECT_NE(run.err.find("still holds it; nothing written"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(backup));
    }
}

using std::chrono::milliseconds;

// With --wait 0 the program gives up at once and without a notice. With 1.5 it waits a part of the
// 5 seconds and then fails. With no option it outlasts a hold of 1.5 seconds and writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForAnotherWriter,
    testing::Values(
        WaitCase{
            "NoWaitGivesUpAtOnce", {"--wait", "0"}, milliseconds(5000), 1, false, milliseconds(0)},
        WaitCase{"WaitRunsOut", {"--wait", "1.5"}, milliseconds(5000), 1, true, milliseconds(1500)},
        WaitCase{"WaitsUntilTheOtherIsDone", {}, milliseconds(1500), 0, true, milliseconds(1400)}),
    [](const auto& info) { return std::string(info.param.name); });

// No lock at all (the runtime folder is a link): nothing is written.
TEST_F(Cli, SetWithoutTheLockWritesNothing)
{
    const std::string runtime = dir.file("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // The program's folder for its locks is a link that leads elsewhere. It is not accepted, and
    // without a lock two writers could overlap, so the set stops there.
    ASSERT_EQ(::symlink(dir.path().c_str(), (runtime + "/velmo_e").c_str()), 0);
    const Outcome run =
        Stats({"set", save, "ayrith.stamina=1"}, "XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " ");
    EXPECT_EQ(run.status, 1);
    // The path of the link itself has to be named, so that the user knows what to remove.
    EXPECT_NE(run.err.find(runtime + "/velmo_e"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

// A problem the core found comes on a line of its own, naming the folder,
// after the line saying what failed; no line mixes two languages.
enum class BrokenFolder { State, Runtime };

struct CoreProblem {
    const char* name;
    BrokenFolder broken;
    std::vector<std::string> args; // SAVE for the save
    // Compared with a complete line of stderr, so the row has to give it in full up to its last
    // character.
    std::string failed;            // the English line before the core's, SAVE for the save
};

void PrintTo(const CoreProblem& c, std::ostream* os)
{
    *os << c.name;
}

class CoreProblems : public Cli, public testing::WithParamInterface<CoreProblem> {};

TEST_P(CoreProblems, ComeOnTheirOwnLineAfterWhatFailed)
{
    const CoreProblem& c = GetParam();
    std::string env;
    std::string folder;
    if (c.broken == BrokenFolder::State) {
        // A file where the state folder would be, and no .BAK either.
        WriteBytes(dir.file("state"), Bytes{1});
        // A folder in the backup's place, so the row that sets a stat has no other way to keep the
        // old content and fails on the history.
        std::filesystem::create_directory(backup);
        env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " ";
        folder = dir.file("state") + "/velmo_e";
    } else {
        const std::string runtime = dir.file("run");
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(dir.path().c_str(), (runtime + "/velmo_e").c_str()), 0);
        env = "XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " ";
        folder = runtime + "/velmo_e";
    }
    // Fills in the save's path, in the arguments and in the expected line alike. SAVE may stand
    // anywhere in the text and more than once.
    const auto resolved = [&](std::string text) {
        for (std::size_t at; (at = text.find("SAVE")) != std::string::npos;)
            text.replace(at, 4, save);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(resolved(arg));
    const Outcome run = Stats(args, env);

    EXPECT_NE(run.status, 0);
    EXPECT_EQ(ReadBytes(save), original);
    std::vector<std::string> lines;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const auto failed = std::ranges::find(lines, resolved(c.failed));
    // Both assertions have to stop the test: failed[1] below is the line after the one found, and
    // there has to be one.
    ASSERT_NE(failed, lines.end()) << run.err;
    ASSERT_NE(failed + 1, lines.end()) << run.err;
    EXPECT_NE(failed[1].find(folder), std::string::npos) << "the core's text follows\n" << run.err;
    // A line with other than ASCII letters is the core's own text. It has to name the folder and
    // follow an English line, so a reader of English alone still learns what failed.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsAscii(lines[i]))
            continue;
        // A line not in English names the folder, after an English line.
        EXPECT_NE(lines[i].find(folder), std::string::npos) << run.err;
        // Such a line may not come first, and the check also keeps lines[i - 1] inside the list.
        ASSERT_GT(i, 0u) << run.err;
        EXPECT_TRUE(IsAscii(lines[i - 1])) << run.err;
    }
}

// The last two rows run the same command on the same broken folder and look for different lines:
// both have to be in stderr, each followed by the core's text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreProblems,
    testing::Values(CoreProblem{"HistoryWithoutItsFolder",
                                BrokenFolder::State,
                                {"history", "SAVE"},
                                "cannot read the history of SAVE:"},
                    CoreProblem{"RestoreAVersionWithoutItsFolder",
                                BrokenFolder::State,
                                {"restore", "SAVE", "--version", "1"},
                                "cannot read the history of SAVE:"},
                    CoreProblem{"DiffWithAVersionWithoutItsFolder",
                                BrokenFolder::State,
                                {"diff", "SAVE", "@1"},
                                "cannot read the history of SAVE:"},
                    CoreProblem{"SetWithNeitherBackUpNorHistory",
                                BrokenFolder::State,
                                {"set", "SAVE", "ayrith.stamina=1"},
                                "cannot keep a version of SAVE in the history; nothing written"},
                    CoreProblem{"SetWithoutItsLock",
                                BrokenFolder::Runtime,
                                {"set", "SAVE", "ayrith.stamina=1"},
                                "cannot lock SAVE; nothing written"},
                    CoreProblem{"TheFolderItselfIsToldInEnglishFirst",
                                BrokenFolder::Runtime,
                                {"set", "SAVE", "ayrith.stamina=1"},
                                "velmo_e-stats: a folder of the editor's own cannot be used:"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the history -------------------------------------------------------------

// The versions `history --json` lists, newest first.
std::vector<nlohmann::json> ListedVersions(const Outcome& run)
{
    // Parsing throws on anything that is not JSON, and at() throws if there is no "versions". A
    // command that failed therefore shows up as an exception in the test and not as an empty
    // history.
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    return doc.at("versions").get<std::vector<nlohmann::json>>();
}

enum class WayIn { Set, Restore };

// A save in a folder of its own, written on one of the roads a write takes:
// by rename, through a second hard link, in a folder that takes no new
// files, or in a read-only folder as nobody.
class OnARoad : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        // The road as nobody needs to get through the test's folder to the save and to its state
        // folder.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }

    // Takes `road` for the files made in `folder` so far; skips where this
    // machine cannot take it. The program then runs with `prefix`.
    void TakeRoad(WriteRoad road)
    {
        // Of the roads, this one changes who runs the program, and with it who must own the state
        // folder and which copy of the program is used.
        const bool asNobody = road == WriteRoad::ReadOnlyFolderAsNobody;
        if (asNobody && !CanActAsNobody())
            GTEST_SKIP() << "needs root and setpriv to act as another user";
        state.emplace(dir, asNobody ? Nobody : 0);
        prefix = state->Env();
        if (asNobody) {
            program = CopyAnyoneCanRun(VELMO_STATS, dir.file("bin"));
            // Appended after the environment, so that the variables are set before the user is
            // changed.
            prefix += kAsNobody;
        }
        // Comes after the files are made, since some roads bar the folder to new ones. If the road
        // cannot be taken it gives its reason, which becomes the text of the skip.
        taken.emplace(road, file);
        if (!taken->Unavailable().empty())
            GTEST_SKIP() << taken->Unavailable();
        // Read once the road is taken, so a second hard link made for it is counted. Tests compare
        // with this number to see that a write has not split the names.
        links = StatOf(file).st_nlink;
    }

    // The folder is made writable again before the test's folder goes.
    void TearDown() override
    {
        // Whatever the road did to the folder is undone first, and then the folder is made
        // writable, because the removal of the test's folder has to delete files in it.
        taken.reset();
        ::chmod(folder.c_str(), 0755);
    }

    const std::string folder = dir.file("saves");
    const std::string file = folder + "/save.asd";
    const std::string other = folder + "/other-name.asd";
    const std::string bak = folder + "/save.BAK";
    // Empty until the road is known, because the state folder has to be given to the user who will
    // run the program.
    std::optional<XdgState> state;
    std::string prefix;
    std::optional<RoadTaken> taken;
    nlink_t links = 0; // of the save, once on its road
};

struct HistoryCase {
    const char* name;
    WayIn way;
    WriteRoad road;
};

void PrintTo(const HistoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryOnEveryRoad : public OnARoad, public testing::WithParamInterface<HistoryCase> {};

// After each write the previous content is the newest version, and restoring
// it brings it back byte for byte with the save's links.
TEST_P(HistoryOnEveryRoad, KeepsThePreviousContentAndRestoresIt)
{
    const HistoryCase& c = GetParam();
    WriteBytes(file, original);
    // Seven bytes longer than the save, so that a restore of it shows in the size as well as in
    // the content.
    const Bytes older = MakeSave(NeededSize + 7);
    if (c.way == WayIn::Restore)
        WriteBytes(bak, older);
    TakeRoad(c.road);
    // A skip or a fatal failure inside TakeRoad leaves only that function. Without this check the
    // test would go on without its road.
    if (IsSkipped() || HasFatalFailure())
        return;

    // The four runs are made one after another before their results are looked at, and the save is
    // read between the undo and the last listing.
    const Outcome write = c.way == WayIn::Set ? Stats({"set", file, "ayrith.stamina=1"}, prefix)
                                              : Stats({"restore", file}, prefix);
    const Outcome listed = Stats({"history", file, "--json"}, prefix);
    const Outcome undone = Stats({"restore", file, "--version", "1"}, prefix);
    const Bytes after = ReadBytes(file);
    const Outcome relisted = Stats({"history", file, "--json"}, prefix);

    ASSERT_EQ(write.status, 0) << write.err;
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<nlohmann::json> versions = ListedVersions(listed);
    ASSERT_EQ(versions.size(), 1u) << listed.out;
    EXPECT_EQ(versions[0].at("version"), 1);
    // The version is read straight from its file, which shows that the previous content was kept
    // whole and not just listed.
    EXPECT_EQ(ReadBytes(versions[0].at("path").get<std::string>()), original);
    ASSERT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(after, original);
    // The undo went by the same road as the write. A rename on the hard-linked road would have
    // left the save with a single link.
    EXPECT_EQ(StatOf(file).st_nlink, links);
    if (c.road == WriteRoad::HardLinked) {
        EXPECT_EQ(ReadBytes(other), original);
    }
    // The restore kept what it wrote over, so that it can be undone too.
    ASSERT_EQ(relisted.status, 0) << relisted.err;
    const std::vector<nlohmann::json> now = ListedVersions(relisted);
    // The write and the undo have each kept one version. The undo's is the newer and holds what
    // the first write had made: the changed stamina after a set, or the longer backup after a
    // restore.
    ASSERT_EQ(now.size(), 2u) << relisted.out;
    EXPECT_EQ(ReadBytes(now[0].at("path").get<std::string>()),
              c.way == WayIn::Set ? AfterStaminaOne(original) : older);
}

// Each of the two commands that write is taken down each of the four roads, since the road decides
// how the old content is kept and the new one put in place.
INSTANTIATE_TEST_SUITE_P(
    WaysAndRoads, HistoryOnEveryRoad,
    testing::Values(
        HistoryCase{"SetByRename", WayIn::Set, WriteRoad::Rename},
        HistoryCase{"SetThroughAHardLink", WayIn::Set, WriteRoad::HardLinked},
        HistoryCase{"SetInAFolderTakingNoNewFiles", WayIn::Set, WriteRoad::FolderRefusesNewFiles},
        HistoryCase{"SetInAReadOnlyFolderAsNobody", WayIn::Set, WriteRoad::ReadOnlyFolderAsNobody},
        HistoryCase{"RestoreByRename", WayIn::Restore, WriteRoad::Rename},
        HistoryCase{"RestoreThroughAHardLink", WayIn::Restore, WriteRoad::HardLinked},
        HistoryCase{"RestoreInAFolderTakingNoNewFiles", WayIn::Restore,
                    WriteRoad::FolderRefusesNewFiles},
        HistoryCase{"RestoreInAReadOnlyFolderAsNobody", WayIn::Restore,
                    WriteRoad::ReadOnlyFolderAsNobody}),
    [](const auto& info) { return std::string(info.param.name); });

// --- restoring the stats of a version ---------------------------------------

class StatsOnlyOnEveryRoad : public OnARoad, public testing::WithParamInterface<RoadRow> {};

// The game played on after a set: putting back the stats of the version
// before it keeps the game's bytes, both copies of each stat as the version
// had them, the save's links, and what it wrote over.
TEST_P(StatsOnlyOnEveryRoad, PutsBackTheVersionsStatsAndKeepsEveryOtherByte)
{
    const RoadRow& c = GetParam();
    // Copies that differ in the version come back differing.
    PutWord(original, Fields[4].at.second, 4242);
    WriteBytes(file, original);
    TakeRoad(c.road);
    if (IsSkipped() || HasFatalFailure())
        return;

    // Makes version 1 from the original. It changes ayrith.spirit in both copies to 5, so the
    // restore has to bring back two different numbers, 104 and 4242.
    const Outcome set = Stats({"set", file, "ayrith.stamina=1", "ayrith.spirit=5"}, prefix);
    // The game writes in place, outside the stats.
    Bytes played = ReadBytes(file);
    // Bytes at the start, between the stats and near the end (1215) are flipped, as a game that
    // was played on would change them. They must survive the restore.
    for (const std::size_t at : {std::size_t{10}, std::size_t{1140}, NeededSize - 3})
        played.at(at) ^= 0xFF;
    WriteBytes(file, played);
    // On a road where the folder takes no new files the set could not make a .BAK. The test
    // therefore notes what is there and asks for no change, instead of expecting the file.
    const bool hadBackUp = Exists(bak);
    const Bytes backUpBefore = hadBackUp ? ReadBytes(bak) : Bytes{};
    const Outcome restored = Stats({"restore", file, "--version", "1", "--stats-only"}, prefix);
    const Outcome listed = Stats({"history", file, "--json"}, prefix);

    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(restored.status, 0) << restored.err;
    // The expected file is the played one with the stat words of the original put in, both copies
    // on their own. Copying the first value to both places would lose the differing pair.
    Bytes expected = played;
    for (const Field& field : Fields)
        for (const std::size_t pos : {field.at.first, field.at.second})
            PutWord(expected, pos, GetWord(original, pos));
    EXPECT_EQ(ReadBytes(file), expected);
    EXPECT_EQ(GetWord(ReadBytes(file), Fields[4].at.second), 4242);
    EXPECT_EQ(StatOf(file).st_nlink, links);
    if (c.road == WriteRoad::HardLinked) {
        EXPECT_EQ(ReadBytes(other), expected);
    }
    EXPECT_EQ(Exists(bak), hadBackUp);
    if (hadBackUp) {
        EXPECT_EQ(ReadBytes(bak), backUpBefore) << "a restore leaves the .BAK alone";
    }
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<nlohmann::json> versions = ListedVersions(listed);
    // The set's version and the restore's. The restore kept the played save before it wrote over
    // it, so even a restore of stats alone can be undone.
    ASSERT_EQ(versions.size(), 2u) << listed.out;
    EXPECT_EQ(ReadBytes(versions[0].at("path").get<std::string>()), played)
        << "what the restore wrote over is kept first";
    // The message says version 1, but the path is now at index 1, the second place: the restore
    // added a version of its own in front, and the numbers count from the newest.
    EXPECT_NE(restored.err.find(file + ": the stats restored from version 1 (" +
                                versions[1].at("path").get<std::string>() + ")"),
              std::string::npos)
        << restored.err;
}

INSTANTIATE_TEST_SUITE_P(Roads, StatsOnlyOnEveryRoad,
                         testing::Values(kWriteRoads[0], kWriteRoads[1], kWriteRoads[2],
                                         kRoadAsNobody),
                         [](const auto& info) { return std::string(info.param.name); });

// Stats are put back only from a version that holds both blocks, into a
// save that does; anything else leaves the save and its history alone.
enum class ShortOne { Version, Save };

struct StatsOnlyRefusal {
    const char* name;
    // Which of the two files lacks the end of its second block: the version that is the source or
    // the save that is to be written.
    ShortOne shortOne;
    std::vector<std::string> options;
    std::string message; // part of stderr, SAVE for the save
};

void PrintTo(const StatsOnlyRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class StatsOnlyRefused : public Cli, public testing::WithParamInterface<StatsOnlyRefusal> {};

TEST_P(StatsOnlyRefused, LeavesTheSaveAndItsHistoryAlone)
{
    const StatsOnlyRefusal& c = GetParam();
    XdgState state(dir);
    if (c.shortOne == ShortOne::Version) {
        // Forced in, then restored over: version 1 is the short file.
        WriteBytes(backup, MakeSave(1000));
        // A forced restore puts the 1000 bytes into the save and keeps the full save as version 1.
        // The next restore brings that one back and in turn keeps the 1000 bytes, which are then
        // version 1.
        ASSERT_EQ(Stats({"restore", save, "--force"}, state.Env()).status, 0);
        ASSERT_EQ(Stats({"restore", save, "--version", "1"}, state.Env()).status, 0);
    } else {
        // The set leaves a full save as version 1. After that the save itself is replaced by one a
        // byte short, behind the program's back, so the source is fine and the destination is not.
        ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}, state.Env()).status, 0);
        WriteBytes(save, MakeSave(NeededSize - 1));
    }
    const Bytes before = ReadBytes(save);
    // Taken after all the preparation, so the comparison at the end speaks of the refused run
    // alone.
    const std::vector<Bytes> versions = state.Versions();

    std::vector<std::string> args{"restore", save, "--version", "1", "--stats-only"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Stats(args, state.Env());
    EXPECT_EQ(run.status, 1) << run.err;
    std::string message = c.message;
    // Only the row for the short save names a path. The others start in the middle of a sentence,
    // because the version's path is not known to the table.
    if (const std::size_t at = message.find("SAVE"); at != std::string::npos)
        message.replace(at, 4, save);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(save), before);
    EXPECT_EQ(state.Versions(), versions);
}

// --force makes no difference for a version that is too short: the stats past its end do not
// exist, so there would be nothing to put back.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsOnlyRefused,
    testing::Values(
        StatsOnlyRefusal{"ShortVersion",
                         ShortOne::Version,
                         {},
                         " is 1000 bytes, shorter than the 1218 bytes both blocks need; nothing "
                         "restored\n"},
        StatsOnlyRefusal{"ShortVersionThoughForced",
                         ShortOne::Version,
                         {"--force"},
                         " is 1000 bytes, shorter than the 1218 bytes both blocks need; nothing "
                         "restored\n"},
        StatsOnlyRefusal{"ShortSave",
                         ShortOne::Save,
                         {},
                         "SAVE is 1217 bytes, shorter than the 1218 bytes both blocks need; "
                         "nothing written\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Players experiment: after three writes the save as it first was is still
// there, the third from the newest, and the list says what differs.
TEST_F(Cli, ThreeWritesKeepTheOriginalRestorableAsVersionThree)
{
    XdgState state(dir);
    // Each set keeps the save as it was before it. The original is therefore the first version
    // kept and, counted from the newest, ends up as number three.
    for (const char* value : {"ayrith.stamina=1", "ayrith.stamina=2", "torvane.fatigue=3"})
        ASSERT_EQ(Stats({"set", save, value}, state.Env()).status, 0);

    const Outcome listed = Stats({"history", save}, state.Env());
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The number, the time, the size and the rest of the line, which lists the stats that differ
    // from the save. The time is checked for its form alone, since it is that of the test's run.
    const std::regex line(R"(\s+(\d) +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +(\d+) bytes +(.*))");
    std::vector<std::string> rows;
    std::istringstream in(listed.out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, save + ": 3 versions kept, newest first");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_EQ(m[2].str(), std::to_string(NeededSize));
        rows.push_back(m[1].str() + ": " + m[3].str());
    }
    // Version 1 is the save before the last set, so just torvane.fatigue differs, 65535 against 3.
    // Version 2 still has stamina 1 where the save has 2, and version 3 has the fixture's 100.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "1: torvane.fatigue 65535 (now 3)",
                        "2: ayrith.stamina 1 (now 2) torvane.fatigue 65535 (now 3)",
                        "3: ayrith.stamina 100 (now 2) torvane.fatigue 65535 (now 3)"}))
        << listed.out;

    // Named as the user numbers it, though its file is numbered oldest first.
    const std::string third = ListedVersions(Stats({"history", save, "--json"}, state.Env()))
                                  .at(2)
                                  .at("path")
                                  .get<std::string>();
    const Outcome restored = Stats({"restore", save, "--version", "3"}, state.Env());
    ASSERT_EQ(restored.status, 0) << restored.err;
    // The path was looked up before this restore, which keeps a version of its own and moves the
    // others one number up.
    EXPECT_NE(restored.err.find(save + " restored from version 3 (" + third + ")"),
              std::string::npos)
        << restored.err;
    EXPECT_EQ(ReadBytes(save), original);
    // A well-formed number that no version has. That shows only when the history is read, so the
    // status is 1 and not the 2 of a wrong command line.
    const Outcome beyond = Stats({"restore", save, "--version", "9"}, state.Env());
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("no version 9"), std::string::npos) << beyond.err;
}

TEST_F(Cli, HistoryCountsItsVersionsInWords)
{
    XdgState state(dir);
    // Runs the listing anew on each call and returns the first line without its newline, so the
    // two counts can be compared as whole sentences.
    const auto firstLine = [&] {
        const Outcome run = Stats({"history", save}, state.Env());
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    };
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}, state.Env()).status, 0);
    EXPECT_EQ(firstLine(), save + ": 1 version kept, newest first");
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=2"}, state.Env()).status, 0);
    EXPECT_EQ(firstLine(), save + ": 2 versions kept, newest first");
}

// Copies that a killed write in place left before there was a history are
// listed with it, never left out of sight.
TEST_F(Cli, HistoryListsTheRollbackCopiesOfEarlierVersions)
{
    XdgState state(dir);
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}, state.Env()).status, 0);
    // The first set has made this folder, so the copies can be put directly into it. It is the one
    // XdgState points the program to.
    const std::string folder = dir.file("state/velmo_e");
    // The name starts with the save's own, which is how the copy is told to be this save's. The
    // one below starts with other.asd and must not be listed.
    const std::string ours = folder + "/save.asd.20261220-134500-42.old";
    WriteBytes(ours, original);
    WriteBytes(folder + "/other.asd.20261220-134500-43.old", original);
    const Outcome run = Stats({"history", save}, state.Env());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("left by an interrupted write before the history: " + ours + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("other.asd"), std::string::npos) << run.out;
}

// Without a .BAK the newest version is the backup.
TEST_F(Cli, RestoreWithoutABackUpTakesTheNewestVersion)
{
    XdgState state(dir);
    ASSERT_EQ(Stats({"set", save, "ayrith.stamina=1"}, state.Env()).status, 0);
    // The version kept by the set is now the only source left, and the restore has to find it
    // without being told a number.
    ASSERT_EQ(::unlink(backup.c_str()), 0);
    const Outcome run = Stats({"restore", save}, state.Env());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(save), original);
}

} // namespace

// --- the versions' sums -------------------------------------------------------

// The first byte of the save that belongs to no stat.
std::size_t NoStatByte()
{
    std::size_t at = 0;
    // Tests both copies of every stat as ranges of two bytes. It holds `at` by reference, so the
    // loop below asks about the byte it has reached.
    const auto inAStat = [&at] {
        return std::ranges::any_of(Fields, [&at](const Field& f) {
            return (at >= f.at.first && at < f.at.first + 2) ||
                   (at >= f.at.second && at < f.at.second + 2);
        });
    };
    // Ends soon: ten stats with two copies of two bytes cover at most 40 bytes, so a free one is
    // found among the first 41.
    while (inAStat())
        ++at;
    return at;
}

// Four writes (ayrith.stamina 1 to 4) keep four versions; version 2, the
// save with stamina 2, then has one byte flipped where no stat is.
class DamagedVersion : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        // The history then holds, from the newest, the saves with stamina 3, 2 and 1, and the
        // original with 100. The save itself has 4.
        for (const char* value :
             {"ayrith.stamina=1", "ayrith.stamina=2", "ayrith.stamina=3", "ayrith.stamina=4"})
            ASSERT_EQ(Stats({"set", save, value}, state.Env()).status, 0);
        // Shows that all four versions pass before the damage is done, so what the tests find
        // later comes from the flipped byte alone.
        const Outcome sound = Stats({"history", save, "--verify"}, state.Env());
        ASSERT_EQ(sound.status, 0) << sound.out << sound.err;
        for (const nlohmann::json& version :
             ListedVersions(Stats({"history", save, "--json"}, state.Env())))
            paths.push_back(version.at("path").get<std::string>());
        ASSERT_EQ(paths.size(), 4u);
        // One flipped bit leaves the size and every stat as they were. Only a sum over the whole
        // file can notice it, not a look at the stats.
        damaged = ReadBytes(paths[1]);
        damaged[NoStatByte()] ^= 0x10;
        WriteBytes(paths[1], damaged);
        before = ReadBytes(save);
        // Read after the damage, so it holds version 2 as it is now. A refused restore must leave
        // exactly this.
        versions = state.Versions();
    }

    // The integrity each version has in `history --json` (with `options`).
    std::vector<std::string> Integrities(const std::vector<std::string>& options = {}) const
    {
        std::vector<std::string> args{"history", save, "--json"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> found;
        for (const nlohmann::json& version : ListedVersions(Stats(args, state.Env())))
            found.push_back(version.at("integrity").get<std::string>());
        return found;
    }

    XdgState state{dir};
    // Version n is at index n - 1. These are paths and not numbers, so they still name the same
    // files after a later write has shifted the numbering.
    std::vector<std::string> paths; // of versions 1 to 4
    Bytes damaged;                  // version 2 as it is now
    Bytes before;                   // the save before anything restored
    std::vector<Bytes> versions;    // the history before
};

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Goes on one character after each find, so places that overlap would be counted too. The
    // texts searched for here cannot overlap themselves.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(DamagedVersion, VerifyNamesExactlyThatVersionAndFails)
{
    const Outcome run = Stats({"history", save, "--verify"}, state.Env());
    EXPECT_EQ(run.status, 1) << run.err;
    // The whole report is compared: the counts in the first line add up to the versions checked,
    // and below it stand only those that need attention.
    EXPECT_EQ(run.out, save +
                           ": 4 versions checked: 3 sound, 1 damaged, 0 cannot be checked, 0 "
                           "missing\nversion 2 is damaged: " +
                           paths[1] + "\n");

    const Outcome json = Stats({"history", save, "--verify", "--json"}, state.Env());
    EXPECT_EQ(json.status, 1) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // Gives the version's number, the one a user would pass to --version. The list has a single
    // entry, so the sound ones are not in it.
    EXPECT_EQ(doc.at("damaged"), nlohmann::json::array({2}));
    EXPECT_EQ(doc.at("versions").at(1).at("path"), paths[1]);
    EXPECT_EQ(Integrities({"--verify"}),
              (std::vector<std::string>{"sound", "damaged", "sound", "sound"}));
}

TEST_F(DamagedVersion, HistoryMarksItsLineAlone)
{
    const Outcome run = Stats({"history", save}, state.Env());
    // Listing a damaged version is no failure. The status 1 is kept for --verify, whose purpose is
    // the check.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.out, "[damaged]"), 1u) << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("[damaged]") != std::string::npos) {
            // A line starts with its right-aligned number, so this prefix shows that the mark
            // stands on version 2's line.
            EXPECT_EQ(line.rfind("   2  ", 0), 0u) << line;
        }
    EXPECT_EQ(Integrities(), (std::vector<std::string>{"sound", "damaged", "sound", "sound"}));
}

// A save that is gone keeps its versions, and they are checked as before.
TEST_F(DamagedVersion, AGoneSavesVersionsAreCheckedToo)
{
    // The versions lie in the state folder and not beside the save, so they outlast it. Their sums
    // are checked without the save having to be there.
    ASSERT_EQ(::unlink(save.c_str()), 0);
    const Outcome verify = Stats({"history", save, "--verify"}, state.Env());
    EXPECT_EQ(verify.status, 1) << verify.err;
    EXPECT_NE(verify.out.find("\nversion 2 is damaged: " + paths[1] + "\n"), std::string::npos)
        << verify.out;
    EXPECT_EQ(Count(verify.out, "is damaged"), 1u) << verify.out;
    const Outcome listed = Stats({"history", save}, state.Env());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(Count(listed.out, "[damaged]"), 1u) << listed.out;
    EXPECT_EQ(Integrities(), (std::vector<std::string>{"sound", "damaged", "sound", "sound"}));
}

struct DamagedRestore {
    const char* name;
    std::vector<std::string> options;
    bool forced;
    bool statsOnly;
};

void PrintTo(const DamagedRestore& c, std::ostream* os)
{
    *os << c.name;
}

class RestoringADamagedVersion : public DamagedVersion,
                                 public testing::WithParamInterface<DamagedRestore> {};

// Refused, the save stays byte for byte and nothing is kept; forced, it is
// put back as it is.
TEST_P(RestoringADamagedVersion, TakesItOnlyWhenForced)
{
    std::vector<std::string> args{"restore", save, "--version", "2"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const Outcome run = Stats(args, state.Env());
    const std::string name = "version 2 (" + paths[1] +
                             ") is damaged: its bytes differ from the "
                             "SHA-256 recorded when it was kept";
    if (!GetParam().forced) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(name + " (--force takes it); nothing restored\n"), std::string::npos)
            << run.err;
        // Refusing comes before anything is written, so the history is unchanged as well: a
        // version is kept only for a write that goes ahead.
        EXPECT_EQ(ReadBytes(save), before);
        EXPECT_EQ(state.Versions(), versions);
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(name + "; taken all the same, as --force asks\n"), std::string::npos)
        << run.err;
    const Bytes now = ReadBytes(save);
    // Version 2 is the save with stamina 2, while the save had 4 before this run.
    EXPECT_EQ(GetWord(now, Fields[0].at.first), 2);
    // The damaged byte tells the two kinds of restore apart. A whole one brings it along, and one
    // of the stats alone keeps the byte the save had.
    EXPECT_EQ(now[NoStatByte()], (GetParam().statsOnly ? before : damaged)[NoStatByte()]);
    if (!GetParam().statsOnly) {
        EXPECT_EQ(now, damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoringADamagedVersion,
    testing::Values(DamagedRestore{"Whole", {}, false, false},
                    DamagedRestore{"StatsOnly", {"--stats-only"}, false, true},
                    DamagedRestore{"WholeForced", {"--force"}, true, false},
                    DamagedRestore{"StatsOnlyForced", {"--stats-only", "--force"}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedVersion, DiffSaysSoAndComparesAllTheSame)
{
    const Outcome run = Stats({"diff", save, "@2"}, state.Env());
    // The status is 1 because the two files differ, not because of the damage: the comparison with
    // the sound version 3 below ends the same way, with nothing on stderr.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "version 2 of " + save + " (" + paths[1] +
                           ") is damaged: its bytes differ from the SHA-256 recorded when it was "
                           "kept; compared all the same\n");
    EXPECT_NE(run.out.find("ayrith.stamina"), std::string::npos) << run.out;

    const Outcome sound = Stats({"diff", save, "@3"}, state.Env());
    EXPECT_EQ(sound.status, 1) << sound.err;
    EXPECT_EQ(sound.err, "");
}

// Sums that cannot be read say nothing of a version: it is refused as a
// damaged one is, not taken as one kept without a sum.
TEST_F(DamagedVersion, AVersionWhoseSumsCannotBeReadIsRefused)
{
    // The sums of a save's versions are kept in one file beside them, so the folder of any version
    // leads to it.
    const std::string sums = std::filesystem::path(paths[0]).parent_path().string() + "/sums";
    ASSERT_TRUE(std::filesystem::remove(sums));
    // A folder in place of the file is there but cannot be read as one. That is another case than
    // a file that is missing, and it gets a message of its own.
    ASSERT_TRUE(std::filesystem::create_directory(sums));
    // Version 3 is not damaged. It is refused because nothing can be said about it, which shows
    // that doubt is treated like damage.
    const Outcome run = Stats({"restore", save, "--version", "3"}, state.Env());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "version 3 (" + paths[2] +
                           ") cannot be checked: the SHA-256s recorded for its save cannot be "
                           "read (--force takes it); nothing restored\n");
    EXPECT_EQ(ReadBytes(save), before);
}

// What becomes of the sums, once version 2 is sound again.
enum class SumsLoss { LineDropped, Garbled, Emptied, Removed };

struct LostSums {
    const char* name;
    SumsLoss loss;
    std::vector<std::string> integrities; // in history --json, newest first
};

void PrintTo(const LostSums& c, std::ostream* os)
{
    *os << c.name;
}

class VersionsWithoutASum : public DamagedVersion, public testing::WithParamInterface<LostSums> {};

// A version counts once its sum is written: one without a sum that can be
// read (kept by an earlier editor, or its line lost) cannot be checked. It
// is marked, reported, and refused unless forced.
TEST_P(VersionsWithoutASum, CannotBeCheckedAndAreRefusedUnlessForced)
{
    // The version now holds bytes for which its recorded sum is wrong. It can come out as
    // unchecked only if that sum is really gone, and as damaged if it were still used.
    WriteBytes(paths[1], ReadBytes(paths[2])); // no longer damaged: a copy of version 3
    const std::string sums = std::filesystem::path(paths[0]).parent_path().string() + "/sums";
    std::string text = ReadText(sums);
    switch (GetParam().loss) {
    case SumsLoss::LineDropped: {
        // A line of the sums starts with the version's file name and a blank, which is enough to
        // find the one to cut.
        const std::size_t at = text.find(std::filesystem::path(paths[1]).filename().string() + " ");
        ASSERT_NE(at, std::string::npos) << text;
        // Erases up to and including the line's newline. Leaving the newline behind would make an
        // empty line, which is another case than a missing one.
        text.erase(at, text.find('\n', at) + 1 - at);
        break;
    }
    // Bytes that are neither text nor in the form of a sum's line. The versions must come out as
    // unchecked and not as damaged, since nothing speaks against their content.
    case SumsLoss::Garbled: text = "\x01\xff garbage\nof no use\n\xfe"; break;
    case SumsLoss::Emptied: text.clear(); break;
    case SumsLoss::Removed: break;
    }
    if (GetParam().loss == SumsLoss::Removed)
        ASSERT_TRUE(std::filesystem::remove(sums));
    else
        WriteBytes(sums, Bytes(text.begin(), text.end()));
    EXPECT_EQ(Integrities(), GetParam().integrities);

    const Outcome verify = Stats({"history", save, "--verify"}, state.Env());
    EXPECT_EQ(verify.status, 1) << verify.err;
    // Holds for all four kinds of loss: version 2 is without its sum in each, whether or not the
    // others are as well.
    EXPECT_NE(verify.out.find("\nversion 2 cannot be checked: " + paths[1] + "\n"),
              std::string::npos)
        << verify.out;
    const Outcome listed = Stats({"history", save}, state.Env());
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("   2  ", 0) == 0) {
            EXPECT_NE(line.find("[cannot be checked]"), std::string::npos) << line;
        }

    const Outcome refused = Stats({"restore", save, "--version", "2"}, state.Env());
    EXPECT_EQ(refused.status, 1) << refused.err;
    // The reason differs from that for sums which cannot be read: here no sum of this version was
    // found. Both point to --force as the way on.
    EXPECT_EQ(refused.err, "version 2 (" + paths[1] +
                               ") cannot be checked: no SHA-256 of it was recorded (--force "
                               "takes it); nothing restored\n");
    EXPECT_EQ(ReadBytes(save), before);
    const Outcome forced = Stats({"restore", save, "--version", "2", "--force"}, state.Env());
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Compared with version 3's file, whose bytes version 2 was given above. The path still names
    // that file although the forced restore has added a version.
    EXPECT_EQ(ReadBytes(save), ReadBytes(paths[2]));
}

const std::vector<std::string> kNoneChecked{"unchecked", "unchecked", "unchecked", "unchecked"};

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionsWithoutASum,
    testing::Values(
        LostSums{"ItsLineDropped", SumsLoss::LineDropped, {"sound", "unchecked", "sound", "sound"}},
        LostSums{"TheSumsGarbled", SumsLoss::Garbled, kNoneChecked},
        LostSums{"TheSumsEmpty", SumsLoss::Emptied, kNoneChecked},
        LostSums{"TheSumsRemoved", SumsLoss::Removed, kNoneChecked}),
    [](const auto& info) { return std::string(info.param.name); });

// A version its sums list that is no longer there is reported, and fails
// the check.
TEST_F(DamagedVersion, VerifyReportsADeletedVersion)
{
    ASSERT_EQ(::unlink(paths[2].c_str()), 0);
    const Outcome run = Stats({"history", save, "--verify"}, state.Env());
    EXPECT_EQ(run.status, 1) << run.err;
    // The total of four includes the missing version: the sums still list it, so it is counted as
    // gone and not silently left out.
    EXPECT_EQ(run.out, save +
                           ": 4 versions checked: 2 sound, 1 damaged, 0 cannot be checked, 1 "
                           "missing\nversion 2 is damaged: " +
                           paths[1] + "\na version is missing: " + paths[2] + "\n");
    const Outcome json = Stats({"history", save, "--verify", "--json"}, state.Env());
    EXPECT_EQ(json.status, 1) << json.err;
    // Given as a path and not as a number, because numbers are dealt out among the versions that
    // are there.
    EXPECT_EQ(nlohmann::json::parse(json.out).at("missing"), nlohmann::json::array({paths[2]}));
}

// A FIFO put in the place of the newest version is passed over, never
// opened for reading: the next set and restore end (bounded here, since an
// open of it would wait for ever), and the set keeps its version after it.
TEST_F(DamagedVersion, AFifoAmongTheVersionsIsPassedOver)
{
    ASSERT_EQ(::unlink(paths[0].c_str()), 0);
    ASSERT_EQ(::mkfifo(paths[0].c_str(), 0600), 0);
    // The time limit comes first and env after it, which works because Env() is a command and not
    // a bare assignment. A run that hangs is killed after 20 seconds and fails the status check.
    const std::string bounded = "timeout -s KILL 20 " + state.Env();
    const Outcome set = Stats({"set", save, "ayrith.stamina=5"}, bounded);
    EXPECT_EQ(set.status, 0) << set.err;
    const Outcome restore = Stats({"restore", save, "--version", "3"}, bounded);
    EXPECT_EQ(restore.status, 0) << restore.err;
    // Numbered among the versions that are there: the set's, 2, 1 and the first.
    EXPECT_EQ(GetWord(ReadBytes(save), Fields[0].at.first), 1);
    // The newest two are what the restore and the set wrote over, with stamina 5 and 4. Then come
    // the damaged one, stamina 1 and the original, and the FIFO is not among them.
    EXPECT_EQ(Integrities(),
              (std::vector<std::string>{"sound", "sound", "damaged", "sound", "sound"}));
}

// --- a restore in place cut short --------------------------------------------

namespace {

// How often each of `calls` is made by the traced command, from its trace.
std::map<std::string, int> CallCounts(const std::string& trace)
{
    std::map<std::string, int> counts;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const std::size_t paren = line.find('(');
        // Skips the process id that may stand before the call. From "412 write(3, ..." it takes
        // "write". A line without a bracket, such as the note that a process has exited, is passed
        // over.
        const std::size_t start = line.find_first_not_of("0123456789 ");
        if (paren != std::string::npos && start != std::string::npos && start < paren)
            ++counts[line.substr(start, paren - start)];
    }
    return counts;
}

// --- a history that outlives its save ----------------------------------------

// A save in a Proton prefix of a fake home, edited three times, and then the
// whole prefix removed.
class RemovedPrefix : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        std::filesystem::create_directories(folder);
        WriteBytes(inPrefix, original);
        // After these two sets the save holds stamina 2. The third set keeps that state as its
        // version, which makes it version 1, and so it is saved in `newest` in between.
        for (const char* value : {"ayrith.stamina=1", "ayrith.stamina=2"})
            ASSERT_EQ(Stats({"set", inPrefix, value}, env).status, 0);
        newest = ReadBytes(inPrefix);
        ASSERT_EQ(Stats({"set", inPrefix, "torvane.fatigue=3"}, env).status, 0);
        // Removes the save together with all the folders of the prefix, as uninstalling a game
        // would. The state folder lies outside it and stays.
        std::filesystem::remove_all(prefix);
    }

    std::string Real(const std::string& path) const
    {
        return std::filesystem::canonical(path).string();
    }

    // Declared before `env`, whose initialiser asks it for its variables. In the same way `home`
    // has to come before `prefix`, `folder` and `inPrefix`.
    XdgState state{dir};
    const std::string home = dir.file("home");
    // HOME is added behind Env(), which ends inside the arguments of the env command, so it is one
    // more assignment for it.
    const std::string env = state.Env() + "HOME=" + ShellQuote(home) + " ";
    const std::string prefix = home + "/.steam/steam/steamapps/compatdata/123";
    const std::string folder = prefix + "/pfx/drive_c/users/steamuser/Saved Games/Velmora";
    const std::string inPrefix = folder + "/SLOT1.asd";
    Bytes newest; // what version 1 holds
};

TEST_F(RemovedPrefix, HistoryListsTheGoneSaveAndItsVersions)
{
    const Outcome all = Stats({"history", "--all"}, env);
    ASSERT_EQ(all.status, 0) << all.err;
    // The listing of all saves gives the state, the number of versions and the path. It has to
    // know the path from the history itself, as nothing is left on the disk to find it by.
    EXPECT_NE(all.out.find("  gone    3 versions    " + inPrefix + "\n"), std::string::npos)
        << all.out;
    const nlohmann::json listed =
        nlohmann::json::parse(Stats({"history", "--all", "--json"}, env).out);
    ASSERT_EQ(listed.at("saves").size(), 1u);
    EXPECT_EQ(listed["saves"][0]["path"], inPrefix);
    EXPECT_EQ(listed["saves"][0]["versions"], 3);
    EXPECT_EQ(listed["saves"][0]["state"], "gone");

    const Outcome one = Stats({"history", inPrefix}, env);
    ASSERT_EQ(one.status, 0) << one.err;
    // The line must end after "bytes". For a save that is there the stats that differ would
    // follow, but here there is no file to compare with.
    const std::regex row(R"(\s+\d +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +\d+ bytes)");
    std::istringstream lines(one.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line,
              inPrefix + " is gone; 3 versions kept, newest first, not compared with any file");
    int rows = 0;
    // Reads on from the line after the heading. The counter goes up once a line, so a missing or
    // an extra line shows in the check below.
    for (; std::getline(lines, line); ++rows)
        EXPECT_TRUE(std::regex_match(line, row)) << line;
    EXPECT_EQ(rows, 3);
    const std::vector<nlohmann::json> versions =
        ListedVersions(Stats({"history", inPrefix, "--json"}, env));
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(ReadBytes(versions[0].at("path").get<std::string>()), newest);

    // A name nothing was kept under is a file that cannot be opened.
    const Outcome never = Stats({"history", folder + "/SLOT2.asd"}, env);
    EXPECT_EQ(never.status, 1);
    EXPECT_NE(never.err.find("cannot open " + folder + "/SLOT2.asd"), std::string::npos)
        << never.err;
}

TEST_F(RemovedPrefix, RestoreWritesElsewhereThenBringsTheSaveBackUnderTheUmask)
{
    const Outcome refused = Stats({"restore", inPrefix, "--version", "1"}, env);
    EXPECT_EQ(refused.status, 1);
    // The message points to --to, the way to get at the content while the folder is gone.
    EXPECT_NE(refused.err.find("the folder " + folder + " of " + inPrefix +
                               " is gone; nothing restored (--to PATH"),
              std::string::npos)
        << refused.err;
    // A refused restore must not make the missing folders either, for an empty prefix could look
    // like a game that is still installed.
    EXPECT_FALSE(Exists(folder));

    const std::string other = dir.file("other.asd");
    const Outcome elsewhere = Stats({"restore", inPrefix, "--version", "1", "--to", other}, env);
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(ReadBytes(other), newest);

    // Brings back the folder alone. The save is still missing, so this restore makes a new file
    // instead of writing over one.
    std::filesystem::create_directories(folder);
    // A new save has no old mode to take over, so the user's umask decides: 0666 without the bits
    // of 027 is 0640, which is checked below.
    const Outcome back = Stats({"restore", inPrefix, "--version", "1"}, "umask 027; " + env);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.err.find(inPrefix + " made from version 1 ("), std::string::npos) << back.err;
    EXPECT_EQ(ReadBytes(inPrefix), newest);
    EXPECT_EQ(StatOf(inPrefix).st_mode & 07777, 0640u);
    const Outcome all = Stats({"history", "--all"}, env);
    // Still three versions: nothing was written over, so there was nothing to keep. The state has
    // changed from gone to exists.
    EXPECT_NE(all.out.find("  exists  3 versions    " + inPrefix + "\n"), std::string::npos)
        << all.out;
}

// Into a save that is there, the version goes as restore writes one: what
// the save held is kept in its own history first.
TEST_F(RemovedPrefix, RestoreToASaveKeepsWhatItHeld)
{
    // Takes the source from one save's history and writes to another save. The two histories lie
    // in the same state folder and are kept apart by the save's path.
    const Outcome run = Stats({"restore", inPrefix, "--version", "1", "--to", save}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(save), newest);
    const std::vector<nlohmann::json> versions =
        ListedVersions(Stats({"history", save, "--json"}, env));
    // The target had no history before. Its first version is the content it had, not the version
    // that was brought in from the other save.
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(ReadBytes(versions[0].at("path").get<std::string>()), original);
}

enum class Target { AVersionFile, ALinkToNothing, ALinkToAFile, AFileInAGoneFolder };

struct ToCase {
    const char* name;
    Target target;
    // A part of the message that starts with the last name of the path or after it, so that the
    // table need not know the test's folder.
    const char* told;
};

void PrintTo(const ToCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestoreToRefused : public RemovedPrefix, public testing::WithParamInterface<ToCase> {};

TEST_P(RestoreToRefused, WritesNothing)
{
    // The file of version 2, while the command restores version 1. Writing to it would replace one
    // version by another and spoil the history.
    const std::string version = ListedVersions(Stats({"history", inPrefix, "--json"}, env))
                                    .at(1)
                                    .at("path")
                                    .get<std::string>();
    const std::string link = dir.file("link.asd");
    // A link to a name that does not exist. Opening it for writing would create that file in a
    // place the user never named.
    ASSERT_EQ(::symlink(dir.file("nowhere.asd").c_str(), link.c_str()), 0);
    // A link someone planted to a file of the writer's.
    const std::string decoy = dir.file("passwd");
    WriteBytes(decoy, PatternBytes(700, 1));
    const std::string planted = dir.file("planted.asd");
    ASSERT_EQ(::symlink(decoy.c_str(), planted.c_str()), 0);
    // The links and the decoy are made for every row, and the row just picks which of the paths is
    // the target.
    const std::string target =
        std::map<Target, std::string>{{Target::AVersionFile, version},
                                      {Target::ALinkToNothing, link},
                                      {Target::ALinkToAFile, planted},
                                      {Target::AFileInAGoneFolder, dir.file("gone/SLOT1.asd")}}
            .at(GetParam().target);
    const Bytes before = ReadBytes(version);
    const std::vector<Bytes> kept = state.Versions();

    const Outcome run = Stats({"restore", inPrefix, "--version", "1", "--to", target}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(GetParam().told), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(version), before);
    // Compares the contents of all versions, so neither a changed nor an additional one would go
    // unnoticed.
    EXPECT_EQ(state.Versions(), kept);
    EXPECT_FALSE(Exists(dir.file("nowhere.asd")));
    EXPECT_FALSE(Exists(dir.file("gone")));
    EXPECT_EQ(ReadBytes(decoy), PatternBytes(700, 1)) << "written through the link";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RestoreToRefused,
    testing::Values(ToCase{"AVersionFile", Target::AVersionFile,
                           "is in the history's own folder; nothing restored"},
                    ToCase{"ALinkToNothing", Target::ALinkToNothing,
                           "link.asd is a link that leads nowhere; nothing restored"},
                    ToCase{"ALinkToAFile", Target::ALinkToAFile,
                           "planted.asd is a symbolic link, and a copy is not written through "
                           "one; nothing written"},
                    ToCase{"AFileInAGoneFolder", Target::AFileInAGoneFolder,
                           "gone is gone; nothing restored"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// A hard-linked save is restored in place from a shorter .BAK. Killed at any
// call, the next touch of the save (here a show) finds it holding the old
// content or the restored one, never the restored start on the old tail.
TEST_F(Cli, RestoreInPlaceKilledAnywhereLeavesOldOrNewAfterTheNextTouch)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    const std::string other = dir.file("other-name.asd");
    // 700 bytes longer than the backup, with a pattern of its own. Cut short, a restore in place
    // can leave the new 1218 bytes in front of the old tail, and that is the mix this test looks
    // for.
    const Bytes grown = PatternBytes(NeededSize + 700, 5);
    // The calls that change or open files and those that make changes durable. A kill at each of
    // them covers every step between which the state on the disk can differ.
    const std::string calls = "write,ftruncate,fsync,fdatasync,copy_file_range,renameat,"
                              "renameat2,unlinkat,linkat,openat";
    // Puts everything back before each kill. The state folder goes too, or the record left by the
    // last run would be acted on in the next. The second name is removed first, since link() fails
    // if it is already there.
    const auto reset = [&] {
        std::filesystem::remove_all(dir.file("state"));
        std::filesystem::remove(other);
        WriteBytes(save, grown);
        ASSERT_EQ(::link(save.c_str(), other.c_str()), 0);
        WriteBytes(backup, original);
    };
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " ";
    // --force: no look for the game, whose hundreds of calls in /proc would
    // each be a kill point of no interest.
    const std::string restore = ShellQuote(program) + " restore --force " + ShellQuote(save);

    reset();
    const std::string trace = dir.file("trace");
    // One run that is not disturbed, to count the calls. It has to succeed and restore the backup,
    // or the kills below would test something else.
    ASSERT_EQ(RunShell(env + UnderStrace("-e trace=" + calls, restore + " 2>/dev/null", trace)), 0);
    ASSERT_EQ(ReadBytes(save), original);

    int torn = 0;
    int points = 0;
    // The number of a call stays the same from run to run because each starts from the same files.
    // The nth write here is therefore the nth write of the counted run.
    for (const auto& [call, count] : CallCounts(trace)) {
        for (int nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(call + " #" + std::to_string(nth));
            reset();
            const std::string inject =
                "-e inject=" + call + ":signal=KILL:when=" + std::to_string(nth);
            // 137 is 128 plus 9 for SIGKILL. Any other status would mean that the run ended before
            // it came to this call, and the point would count for nothing.
            const int killed = RunShell(std::string(env).append(
                UnderStrace(inject, std::string(restore).append(" 2>/dev/null"))));
            EXPECT_EQ(killed, 137) << "the run did not reach this call";
            ++points;
            // Looks at the save before any other command has touched it, and counts the kills that
            // left it half written. These are the cases the recovery is there for.
            torn += ReadBytes(save) != grown && ReadBytes(save) != original ? 1 : 0;
            // Even a command that only reads has to settle an interrupted write before it shows
            // the save. It may settle it either way, to the old content or to the new.
            ASSERT_EQ(Stats({"show", save}, env).status, 0);
            const Bytes now = ReadBytes(save);
            EXPECT_TRUE(now == grown || now == original) << "a mix of the two is left";
            // Recovery has to write in place as well. If it put a new file under the save's name,
            // the other hard link would keep the mixed content.
            EXPECT_EQ(ReadBytes(other), now) << "the names came apart";
        }
    }
    // Guards against a sweep that shrank without notice, for instance because the lines of the
    // trace no longer have the form that CallCounts reads.
    EXPECT_GT(points, 20);
    EXPECT_GT(torn, 0) << "no kill fell inside the write in place: the sweep proves nothing";
}

// --- what makes a write durable ------------------------------------------------

// The version is synced before it gets its name, and the save's folder after
// the new save got its name; a failed sync of either is not a silent success.
TEST_F(Cli, SyncsTheVersionBeforeNamingItAndTheFolderAfterTheRename)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    const std::string state = dir.file("state");
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(state) + " ";
    const std::string set = ShellQuote(program) + " set " + ShellQuote(save) + " ayrith.stamina=1";
    const std::string trace = dir.file("trace");
    // With -y strace prints the path behind each descriptor, as in fsync(5</path>). That is how a
    // sync can be matched to the folder it was made for.
    ASSERT_EQ(RunShell(env + UnderStrace("-y -e trace=fsync,linkat,renameat,renameat2",
                                         set + " >/dev/null 2>&1", trace)),
              0);
    std::vector<std::string> calls;
    {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
    }
    // Returns the number of lines if nothing matches, so a caller can check for "found" with a
    // plain less-than.
    const auto find = [&](std::size_t from, auto&& matches) {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (matches(calls[i]))
                return i;
        return calls.size();
    };
    // The first version of a save gets the name 000001.asd, and it gets it by a link from a file
    // that had no name until then.
    const std::size_t versionNamed = find(0, [](const std::string& c) {
        return c.find("linkat(") != std::string::npos &&
               c.find("\"000001.asd\"") != std::string::npos;
    });
    ASSERT_LT(versionNamed, calls.size()) << "no version was named";
    // The version is linked from its descriptor; the last call on that
    // descriptor before must be its sync.
    const std::smatch source = [&] {
        std::smatch match;
        // The link's source is given as /proc/self/fd/ and a number. The number is what connects
        // this line with the sync made earlier on the same descriptor.
        std::regex_search(calls[versionNamed], match, std::regex("/proc/self/fd/([0-9]+)"));
        return match;
    }();
    ASSERT_EQ(source.size(), 2u) << calls[versionNamed];
    const std::string fd = source[1].str();
    std::size_t versionSynced = calls.size();
    // Goes back from the naming to the nearest line that uses the descriptor. Numbers are used
    // again after a close, so an earlier sync of the same number may belong to another file.
    for (std::size_t i = versionNamed; i-- > 0;)
        if (calls[i].find("fsync(" + fd + "<") != std::string::npos ||
            calls[i].find("fd/" + fd + "\"") != std::string::npos) {
            // If the nearest use is something other than a sync, the result is the value for "not
            // found", and the comparison below fails.
            versionSynced = calls[i].find("fsync(") != std::string::npos ? i : calls.size();
            break;
        }
    EXPECT_LT(versionSynced, versionNamed) << "the version was named before it was synced";
    const std::size_t saveRenamed = find(0, [&](const std::string& c) {
        return c.find("rename") != std::string::npos && c.find("\"save.asd\"") != std::string::npos;
    });
    ASSERT_LT(saveRenamed, calls.size()) << "the save was not renamed into place";
    // Starts at the rename, so a sync of the folder for the backup, which comes before it, is not
    // taken for the save's.
    const std::size_t folderSynced = find(saveRenamed, [&](const std::string& c) {
        return c.find("fsync(") != std::string::npos &&
               c.find("<" + dir.path() + ">") != std::string::npos;
    });
    EXPECT_LT(folderSynced, calls.size()) << "the folder was not synced after the rename";

    // A folder whose sync fails leaves the new name unsure: no success.
    WriteBytes(save, original);
    // All syncs of the save's folder fail in this run, and those elsewhere work. The status has to
    // be 1, because after a power cut the folder might still lead to the old save.
    const Outcome unsure = Stats({"set", save, "ayrith.stamina=2"},
                                 env + UnderStrace("-P " + ShellQuote(dir.path()) +
                                                       " -e trace=fsync -e inject=fsync:error=EIO",
                                                   ""));
    EXPECT_EQ(unsure.status, 1) << unsure.err;
}

// `set` opens the save once, and what is kept, copied to the .BAK and
// checked is what that one open read: a second open by name could read
// another file put there meanwhile. Counted on both roads a write takes:
// the opens of the save that anything is read from (a look at the path's
// links or the game check's lease reads nothing).
struct OpenCount {
    const char* name;
    bool hardLinked; // a second name makes the write go in place
};

void PrintTo(const OpenCount& c, std::ostream* os)
{
    *os << c.name;
}

class OneOpen : public Cli, public testing::WithParamInterface<OpenCount> {};

TEST_P(OneOpen, OfTheSaveIsAllASetReads)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here, and it is what counts the opens";
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " ";
    if (GetParam().hardLinked) {
        // The program looks at the link count and writes in place if there is more than one. This
        // road keeps the old content in another way, so its opens are counted on their own.
        ASSERT_EQ(::link(save.c_str(), dir.file("other-name.asd").c_str()), 0);
    }
    const std::string trace = dir.file("trace");
    const std::string set = ShellQuote(program) + " set " + ShellQuote(save) + " ayrith.stamina=1";
    const Outcome run = RunCapturing(
        env + UnderStrace("-e trace=open,openat,openat2,read,pread64,close", set, trace),
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(backup), original);

    std::ifstream in(trace);
    // Only an open that worked ends in a plain number, the descriptor, which is the third group. A
    // failed one ends in the name of its error and does not match. The name may have a folder
    // before it or stand alone.
    const std::regex opensTheSave("open(at2?)?\\(.*\"([^\"]*/)?save\\.asd\".*= ([0-9]+)$");
    const std::regex readsOrCloses("(p?read(64)?|close)\\(([0-9]+)[,)]");
    // The descriptors that stand for the save at this point of the trace, each with the line that
    // opened it.
    std::map<std::string, std::string> openOfTheSave; // descriptor: its open
    std::set<std::string> readFrom;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opensTheSave)) {
            openOfTheSave[m[3]] = line;
        } else if (std::regex_search(line, m, readsOrCloses) && openOfTheSave.count(m[3])) {
            // A closed descriptor has to be forgotten, since the kernel gives out the same number
            // for the next file, and reads of that one are not reads of the save.
            if (m[1] == "close")
                openOfTheSave.erase(m[3]);
            else
                readFrom.insert(openOfTheSave[m[3]]);
        }
    }
    // On failure the lines of the opens are printed, so it can be seen which call opened the save
    // again.
    EXPECT_EQ(readFrom.size(), 1u) << testing::PrintToString(readFrom);
}

INSTANTIATE_TEST_SUITE_P(Roads, OneOpen,
                         testing::Values(OpenCount{"ByRename", false}, OpenCount{"InPlace", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder whose sync fails after its new name is in place says what is
// true: the file is new and may not outlast a power cut. The first sync of
// the save's folder is the .BAK's, the second the save's own.
struct UnsyncedFolder {
    const char* name;
    // Counts the syncs of the save's folder from 1. One call fails and the others work, so a row
    // can pick the backup's or the save's.
    int when;          // which sync of the save's folder fails
    int status;        // of set
    // Also decides the status. A backup that may not last is told with status 0, since the save
    // itself is in order, while a save that may not last gives 1.
    bool saveUnsynced; // else the .BAK's name is the unsure one
    bool noHistory;    // no version can be kept either: both are said
};

void PrintTo(const UnsyncedFolder& c, std::ostream* os)
{
    *os << c.name;
}

class FolderSyncFails : public Cli, public testing::WithParamInterface<UnsyncedFolder> {};

TEST_P(FolderSyncFails, AfterTheRenameSaysTheFileIsNewButUnsure)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here, and it is what makes the sync fail";
    const UnsyncedFolder& c = GetParam();
    // A file where the state folder would be.
    if (c.noHistory)
        WriteBytes(dir.file("state"), Bytes{1});
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) + " ";
    // The path given with -P limits the injection to the save's folder, so syncs of the state
    // folder are neither counted nor made to fail.
    const Outcome run =
        Stats({"set", save, "ayrith.stamina=1"},
              env + UnderStrace("-P " + ShellQuote(dir.path()) +
                                    " -e trace=fsync -e inject=fsync:error=EIO:when=" +
                                    std::to_string(c.when),
                                ""));
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string unsure = c.saveUnsynced ? save : backup;
    // Says three things: the file is written, its folder could not be synced and why, and what
    // that means for the user.
    EXPECT_NE(
        run.err.find(unsure + " is written, but its folder could not be synced (" +
                     "input/output error of the device), so it may not outlast a power cut\n"),
        std::string::npos)
        << run.err;
    // The two messages for a write that did not happen must not appear. The new name is in place,
    // and saying otherwise would lead the user to write again.
    EXPECT_EQ(run.err.find("it holds what it held before"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot make the backup"), std::string::npos) << run.err;
    // The warning about the history has to be there in the row without one and missing from the
    // others, so neither problem hides the other.
    EXPECT_EQ(run.err.find("warning: no version of " + save + " kept in the history:\n") !=
                  std::string::npos,
              c.noHistory)
        << run.err;
    // Both files hold their new content in all rows. A failed sync comes after the rename and does
    // not take it back.
    EXPECT_EQ(ReadBytes(save), AfterStaminaOne(original));
    EXPECT_EQ(ReadBytes(backup), original);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderSyncFails,
                         testing::Values(UnsyncedFolder{"OfTheBackUp", 1, 0, false, false},
                                         UnsyncedFolder{"OfTheSave", 2, 1, true, false},
                                         UnsyncedFolder{"OfTheSaveWithNoVersionKept", 2, 1, true,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the game running ----------------------------------------------------------

// While the game that owns the save runs, set refuses, naming the process,
// and writes nothing, neither the backup nor a version; a dry run says so
// with the same status, so that a script can tell. --force writes, and once
// the game has ended a set writes.
TEST_F(Cli, SetRefusesWhileTheGameRunsUnlessForced)
{
    const std::string prefix = dir.file("pfx");
    const std::string saves = prefix + "/drive_c/users/player";
    std::filesystem::create_directories(saves);
    const std::string inPrefix = saves + "/SLOT1.asd";
    WriteBytes(inPrefix, original);
    ChildProcesses game;
    const std::string standIn = testing_support::MakeStandInGame(dir.file("bin"));
    const pid_t pid = game.Start({"env", "WINEPREFIX=" + prefix, standIn, "30"});
    // A started process carries its final name only after its program has been loaded. Running set
    // before that could miss the game and write.
    ASSERT_TRUE(game.WaitUntilRunning(pid, "Velmora.exe"));

    const Outcome refused = Stats({"set", inPrefix, "ayrith.stamina=1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the game runs (process " + std::to_string(pid) + ", Velmora.exe)"),
              std::string::npos)
        << refused.err;
    const Outcome dryRun = Stats({"set", inPrefix, "ayrith.stamina=1", "--dry-run"});
    // Nothing would be written in either case, but a dry run with status 0 would tell a script
    // that the real set can go ahead.
    EXPECT_EQ(dryRun.status, refused.status) << dryRun.err;
    EXPECT_NE(dryRun.err.find("a write would be refused: the game runs (process " +
                              std::to_string(pid) + ", Velmora.exe)"),
              std::string::npos)
        << dryRun.err;
    EXPECT_EQ(ReadBytes(inPrefix), original);
    EXPECT_FALSE(Exists(saves + "/SLOT1.BAK"));
    // No version may be kept for a refused write, or repeated tries while playing would fill the
    // history with equal copies.
    EXPECT_EQ(nlohmann::json::parse(Stats({"history", inPrefix, "--json"}).out).at("versions"),
              nlohmann::json::array());

    const Outcome forced = Stats({"set", inPrefix, "ayrith.stamina=1", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadBytes(inPrefix), AfterStaminaOne(original));

    game.StopAll();
    const Outcome after = Stats({"set", inPrefix, "ayrith.stamina=2"});
    EXPECT_EQ(after.status, 0) << after.err;
}
