/*
 * Splits paths into drive, directory, name and extension under two sets of rules and compares the
 * parts byte for byte. The Windows rules read the bytes as Shift-JIS and cut the path at 260 bytes
 * and a part at 255; the native ones take each byte for itself and cut only at PATH_MAX. One table
 * holds the rows, and Expand turns each into a test for the rule sets it applies to. The last two
 * tests cover the active rules, which the whole process shares.
 */
#include "platform/core/pathsplit.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Shift-JIS characters whose second byte is 5C, the code of "\".
const std::string kSo = "\x83\x5C";  // ソ
const std::string kHyo = "\x95\x5C"; // 表

std::string Run(char c, std::size_t count)
{
    // The parentheses matter: in braces the two values would be taken as a list of characters.
    return std::string(count, c);
}

// Says which rule sets a row is tested under; Both is for paths that the two split alike.
enum class Rules { Windows932, Native, Both };

struct SplitCase {
    std::string label;
    Rules rules;
    std::string path;
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
    // True only for a "*" or "?" in the last component; one in a directory does not count.
    bool wildcard;
};

// 205 bytes of drive and directories, so that the name reaches the 260-byte
// cut while every part stays under 255 bytes.
const std::string kDeepDir = "C:\\" + Run('d', 100) + "\\" + Run('e', 100) + "\\";
// A directory of 301 bytes, far past the 260-byte cut.
const std::string kLongDir = "/" + Run('d', 149) + "/" + Run('e', 149) + "/";

// Has to stay below the strings it uses, since the variables of one file are initialised in order.
// The rows on the cut depend on exact lengths. With 54 bytes of "b" after the 205 of kDeepDir, the
// next character takes bytes 260 and 261, so the cut at 260 would split it and it is left out.
// With 53 it ends on byte 260 and stays.
const std::vector<SplitCase> kCases = {
    {"PlainWindowsPath", Rules::Both, "C:\\Data\\SLOT1.asd", "C:", "\\Data\\", "SLOT1", ".asd",
     false},
    {"SlashSeparators", Rules::Both, "/home/u/SLOT1.asd", "", "/home/u/", "SLOT1", ".asd", false},
    {"MixedSeparators", Rules::Both, "a\\b/c\\d.e", "", "a\\b/c\\", "d", ".e", false},
    {"LastDotMakesTheExtension", Rules::Both, "x/a.b.c", "", "x/", "a.b", ".c", false},
    {"DotInDirectoryOnly", Rules::Both, "C:\\Da.ta\\SLOT1", "C:", "\\Da.ta\\", "SLOT1", "", false},
    {"ExtensionOnly", Rules::Both, ".asd", "", "", "", ".asd", false},
    {"EndsInSeparator", Rules::Both, "C:\\Data\\", "C:", "\\Data\\", "", "", false},
    {"DriveOnly", Rules::Both, "C:", "C:", "", "", "", false},
    {"DriveThenName", Rules::Both, "C:SLOT1.asd", "C:", "", "SLOT1", ".asd", false},
    {"ColonNotSecondIsPlain", Rules::Both, "ab:c.asd", "", "", "ab:c", ".asd", false},
    {"ColonAfterSeparatorIsPlain", Rules::Both, "a/b:c", "", "a/", "b:c", "", false},
    {"ColonFirstIsPlain", Rules::Both, ":abc", "", "", ":abc", "", false},
    {"DotBeforeDriveIsNoExtension", Rules::Both, ".:abc", ".:", "", "abc", "", false},
    {"WildcardBeforeDriveIsNotInTheLastComponent", Rules::Both, "*:abc", "*:", "", "abc", "",
     false},
    {"DotLastComponent", Rules::Both, "C:\\Data\\.", "C:", "\\Data\\.", "", "", false},
    {"DotDotLastComponent", Rules::Both, "C:\\Data\\..", "C:", "\\Data\\..", "", "", false},
    {"DotDotAlone", Rules::Both, "..", "", "..", "", "", false},
    {"DotDotAfterDrive", Rules::Both, "C:..", "C:", "..", "", "", false},
    {"ThreeDotsIsAName", Rules::Both, "a/...", "", "a/", "..", ".", false},
    {"StarInLastComponent", Rules::Both, "C:\\Data\\*.asd", "C:", "\\Data\\", "*", ".asd", true},
    {"QuestionMarkInExtension", Rules::Both, "a/b.as?", "", "a/", "b", ".as?", true},
    {"WildcardInDirectoryNotNoticed", Rules::Both, "C:\\D*ta\\SL?T\\SLOT1.asd",
     "C:", "\\D*ta\\SL?T\\", "SLOT1", ".asd", false},
    {"Utf8Name", Rules::Native, "データ/セーブ.asd", "", "データ/", "セーブ", ".asd", false},

    // The second byte of ソ and 表 is no separator under Shift-JIS, but is one
    // where every byte stands for itself.
    {"SoBeforeExtension", Rules::Windows932, "C:\\Data\\" + kSo + ".asd", "C:", "\\Data\\", kSo,
     ".asd", false},
    {"SoBeforeExtensionNative", Rules::Native, "C:\\Data\\" + kSo + ".asd", "C:", "\\Data\\\x83\\",
     "", ".asd", false},
    {"HyoHyoBeforeExtension", Rules::Windows932, "a/" + kHyo + kHyo + ".asd", "", "a/", kHyo + kHyo,
     ".asd", false},
    {"SoInDirectory", Rules::Windows932, kSo + "\\x.asd", "", kSo + "\\", "x", ".asd", false},
    {"StarBeforeSoIsInTheLastComponent", Rules::Windows932, "a\\*" + kSo + "b", "", "a\\",
     "*" + kSo + "b", "", true},
    {"StarBeforeSoIsInTheDirectoryNative", Rules::Native, "a\\*" + kSo + "b", "", "a\\*\x83\\", "b",
     "", false},
    {"LeadByteThenColonIsNoDrive", Rules::Windows932, "\x83:x", "", "", "\x83:x", "", false},
    {"LoneLeadByteAtTheEnd", Rules::Windows932, "abc\x83", "", "", "abc\x83", "", false},

    // The 260-byte cut leaves out a character that it would split...
    {"CutLeavesOutSoWhole", Rules::Windows932, kDeepDir + Run('b', 54) + kSo + ".asd",
     "C:", kDeepDir.substr(2), Run('b', 54), "", false},
    // ...and keeps one that ends on the 260th byte.
    {"CutKeepsSoEndingAtByte260", Rules::Windows932, kDeepDir + Run('b', 53) + kSo + ".asd",
     "C:", kDeepDir.substr(2), Run('b', 53) + kSo, "", false},
    {"CutKeepsTheDotAtByte260", Rules::Windows932, kDeepDir + Run('b', 54) + ".asd",
     "C:", kDeepDir.substr(2), Run('b', 54), ".", false},
    {"NothingIsCutNative", Rules::Native, kDeepDir + Run('b', 54) + kSo + ".asd",
     "C:", kDeepDir.substr(2) + Run('b', 54) + "\x83\\", "", ".asd", false},
    // A 300-byte path loses its end, and a directory of more than 255 bytes
    // its final separator: both name another folder.
    {"LongPathCut", Rules::Windows932, kLongDir + "SLOT1.asd", "", kLongDir.substr(0, 151),
     Run('e', 109), "", false},
    {"LongDirectoryCutTo255", Rules::Windows932, "/" + Run('d', 254) + "/x.a", "",
     "/" + Run('d', 254), "x", ".a", false},
    {"LongPathKeptNative", Rules::Native, kLongDir + "SLOT1.asd", "", kLongDir, "SLOT1", ".asd",
     false},
    // A part cut that would split a character leaves it out whole.
    {"PartCutLeavesOutSoWhole", Rules::Windows932, "/" + Run('n', 254) + kSo, "", "/",
     Run('n', 254), "", false},
    {"PathBeyondTheSystemLimitIsCutNative", Rules::Native, "/" + Run('d', PATH_MAX + 10), "", "/",
     Run('d', PATH_MAX - 1), "", false},
};

struct NamedCase {
    SplitCase row;
    PathRules rules;
    std::string name;
};

// A row marked Both gives two cases: PlainWindowsPath becomes PlainWindowsPath_Windows932 and
// PlainWindowsPath_Native. The ending keeps the names apart, as googletest needs unique names
// within a suite.
std::vector<NamedCase> Expand(const std::vector<SplitCase>& rows)
{
    std::vector<NamedCase> expanded;
    for (const SplitCase& row : rows) {
        // Each check rules out the other set instead of asking for its own, so that Both passes
        // the two of them.
        if (row.rules != Rules::Native)
            expanded.push_back({row, PathRules::Windows932(), row.label + "_Windows932"});
        if (row.rules != Rules::Windows932)
            expanded.push_back({row, PathRules::Native(), row.label + "_Native"});
    }
    return expanded;
}

void PrintTo(const NamedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitPathTest : public testing::TestWithParam<NamedCase> {};

TEST_P(SplitPathTest, SplitsByteExactly)
{
    const SplitCase& c = GetParam().row;
    // The rules are passed in, so these cases do not depend on the active ones. The whole path is
    // cut before it is split: of kLongDir the first 151 bytes, up to the second separator, stay
    // the directory, and the remaining 260 - 151 = 109 bytes of "e" become the name, while
    // SLOT1.asd is lost.
    const PathParts parts = SplitPath(c.path, GetParam().rules);
    EXPECT_EQ(parts.drive, c.drive);
    // Parts have their own limit after the path's. A directory of "/", 254 bytes and "/" is 256
    // long, so the cut to 255 takes its last separator even though the whole path, at 259 bytes,
    // was not cut.
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
    EXPECT_EQ(parts.wildcard, c.wildcard);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitPathTest, testing::ValuesIn(Expand(kCases)),
                         [](const testing::TestParamInfo<NamedCase>& info) {
                             return info.param.name;
                         });

// Sees the starting rules only while nothing has set others before it, so a test that changes the
// active rules must put the native ones back.
TEST(ActivePathRules, ProcessStartsWithTheSystemsOwnRules)
{
    const PathRules& rules = ActivePathRules();
    EXPECT_EQ(rules.codePage, CodePage::Utf8);
    EXPECT_EQ(rules.maxPath, static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(rules.maxPart, static_cast<std::size_t>(PATH_MAX));
}

TEST(ActivePathRules, SetRulesAreTheActiveOnes)
{
    SetActivePathRules(PathRules::Windows932());
    // A copy and not a reference, since the next line changes the active rules before the checks
    // read these. The native rules are thus back before anything can fail.
    const PathRules active = ActivePathRules();
    SetActivePathRules(PathRules::Native());
    EXPECT_EQ(active.codePage, CodePage::ShiftJis);
    EXPECT_EQ(active.maxPath, 260u);
    EXPECT_EQ(active.maxPart, 255u);
}

} // namespace
