/*
 * Feeds argument lists to ParseCommandLine and compares the four parts of its result: exit status,
 * file, standard output text and standard error text. A table of cases drives one parameterised
 * test, which puts the program's name in front of each case's arguments before the call. A
 * separate test looks inside the help text for what it must mention. The parser returns its texts
 * and status as values, so no process is started.
 */
#include "app/commandline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments; // after the program's name
    // Empty when the arguments ask for no early exit; in the table, help and version give 0 and
    // rejected arguments give 2.
    std::optional<int> exitStatus;
    // The file, with "CWD/" standing for the folder the program was started in.
    std::optional<std::string> file;
    // An empty string here or in `err` demands that the stream's text be empty too.
    const char* out; // what standard output begins with
    const char* err; // what standard error holds somewhere
};

// gtest finds this by argument-dependent lookup and shows the case's name in place of a dump of
// its bytes.
void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, ReadsTheArguments)
{
    const ArgumentsCase& c = GetParam();
    std::vector<std::string> arguments{"velmo_e"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandLine line = ParseCommandLine(arguments);
    EXPECT_EQ(line.exitStatus, c.exitStatus);
    std::optional<std::string> file = c.file;
    // Dropping three characters keeps the slash: in /tmp/t, "CWD/SLOT1.asd" becomes "/tmp/t" +
    // "/SLOT1.asd".
    if (file && file->starts_with("CWD/"))
        file = std::filesystem::current_path().string() + file->substr(3);
    // Compared as optionals, so an empty file name differs from no file at all.
    EXPECT_EQ(line.file, file);
    EXPECT_TRUE(line.output.starts_with(c.out)) << line.output;
    // Every string starts with "", so the check above would let unexpected output pass.
    if (*c.out == '\0') {
        EXPECT_EQ(line.output, "");
    }
    // Searching for "" succeeds at position 0, hence the stricter check below for an empty `err`.
    EXPECT_NE(line.errors.find(c.err), std::string::npos) << line.errors;
    if (*c.err == '\0') {
        EXPECT_EQ(line.errors, "");
    }
}

// Serves as the start of the help output and as a part of the error text.
const char* const Usage = "Usage: velmo_e [options] [FILE]\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        ArgumentsCase{"NoArguments", {}, std::nullopt, std::nullopt, "", ""},
        ArgumentsCase{"RelativeFile", {"SLOT1.asd"}, std::nullopt, "CWD/SLOT1.asd", "", ""},
        ArgumentsCase{"RelativeFileWithDotsKeptAsGiven",
                      {"../saves/./SLOT1.asd"},
                      std::nullopt,
                      "CWD/../saves/./SLOT1.asd",
                      "",
                      ""},
        ArgumentsCase{
            "AbsoluteFile", {"/games/セーブ 1.ASD"}, std::nullopt, "/games/セーブ 1.ASD", "", ""},
        // Names are bytes: one in Shift-JIS, whose second byte is a backslash,
        // and bytes that are no text at all, come through as they were given.
        ArgumentsCase{
            "ShiftJisName", {"SJIS_\x83\x5c.asd"}, std::nullopt, "CWD/SJIS_\x83\x5c.asd", "", ""},
        ArgumentsCase{"AbsoluteNameOfBytesNoEncodingHas",
                      {"/games/\xff\xfe\x80.asd"},
                      std::nullopt,
                      "/games/\xff\xfe\x80.asd",
                      "",
                      ""},
        ArgumentsCase{
            "FileThatLooksLikeAnOption", {"--", "-v.asd"}, std::nullopt, "CWD/-v.asd", "", ""},
        ArgumentsCase{"EmptyNameStaysEmpty", {""}, std::nullopt, "", "", ""},
        ArgumentsCase{"Help", {"--help"}, 0, std::nullopt, Usage, ""},
        ArgumentsCase{"ShortHelp", {"-h"}, 0, std::nullopt, Usage, ""},
        ArgumentsCase{"HelpWinsOverAFile", {"SLOT1.asd", "--help"}, 0, std::nullopt, Usage, ""},
        ArgumentsCase{"Version", {"--version"}, 0, std::nullopt, "velmo_e " VELMO_VERSION "\n", ""},
        ArgumentsCase{"UnknownOption", {"--frobnicate"}, 2, std::nullopt, "", Usage},
        ArgumentsCase{"UnknownOptionNamedByItsBytes",
                      {"--SJIS\x83\x5c"},
                      2,
                      std::nullopt,
                      "",
                      "'SJIS\x83\x5c'"},
        ArgumentsCase{"UnknownShortOption", {"-x", "SLOT1.asd"}, 2, std::nullopt, "", Usage},
        ArgumentsCase{"TwoFiles", {"A.asd", "B.asd"}, 2, std::nullopt, "", Usage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineHelp, NamesTheFileAndBothOptions)
{
    const std::string help = ParseCommandLine({"/usr/bin/velmo_e", "--help"}).output;
    for (const char* part : {"FILE", "--help", "--version", "-platform"})
        EXPECT_NE(help.find(part), std::string::npos) << part << " in\n" << help;
    // The program was called by its full path, yet the help must not repeat the folder.
    EXPECT_EQ(help.find("/usr/bin"), std::string::npos) << help;
}

} // namespace
