/*
 * Drives a component that copies a file to a backup, copies it back and deletes the backup, and
 * checks its result, its ErrMsg and what is then on disk. Most tests set OrgFileName and
 * BackUpFileName on the fixture's component, call one operation and compare the folder with its
 * state before. Tables of cases cover the naming rules, the failure texts and the links that make
 * two names one file. Faults, kills and the rights of another user are tried on a small child
 * program that makes a single backup, since they would otherwise strike the test process itself.
 * The path rules are shared by the whole process, so the fixture puts them back after each test.
 */
#include "components/qorbkup.h"

#include "platform/core/palette.h"
#include "platform/core/pathsplit.h"
#include "platform/core/savehistory.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// The texts are compared whole with ErrMsg, so a change of wording in the component must be made
// here as well.
const std::string kNoBackUpSource = "バックアップ対象のファイル名が指定されていません。";
const std::string kWildcard = "ファイル名にワイルドカードが含まれています。";
const std::string kBackUpFailed = "バックアップ処理でエラーが発生しました。";
const std::string kNoRestoreTarget = "復元先のファイル名が指定されていません。";
const std::string kNoRestoreSource = "復元もとのファイル名が指定されていません。";
const std::string kRestoreFailed = "復元処理でエラーが発生しました。";
const std::string kNoDeleteName = "削除するファイル名が指定されていません。";
// A success must leave this in ErrMsg.
const std::string kEarlier = "earlier failure";

const std::string kSo = "\x83\x5C"; // ソ in Shift-JIS: its second byte is "\"

// Tells whether a name still leads to the same file: a file replaced by a rename has another
// number, and a broken hard link shows in the count.
struct Inode {
    dev_t device;
    ino_t number;
    nlink_t links;
};

// Follows symbolic links. A failed stat gives a link count of 0, which a file that still has a
// name cannot have.
Inode InodeOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {0, 0, 0};
    return {st.st_dev, st.st_ino, st.st_nlink};
}

std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is read in no set order, so the names are sorted to make lists comparable. The
    // order is by byte: a leading dot comes first, and SLOT1.BAK comes before SLOT1.asd because
    // capitals precede small letters.
    std::sort(names.begin(), names.end());
    return names;
}

// Every test gets a folder holding SLOT1.asd, a component whose ErrMsg holds
// an earlier failure, and the system's own path rules back at its end.
class BackUpTest : public testing::Test {
protected:
    BackUpTest()
    {
        // Operations that succeed are expected to leave this text alone, so a test can tell an
        // untouched ErrMsg from a cleared one.
        component.ErrMsg = kEarlier;
        WriteBytes(slot, original);
    }
    // MakeBackUpName reads the active rules, so a test that chose the Windows ones would otherwise
    // change the results of tests run after it.
    ~BackUpTest() override { SetActivePathRules(PathRules::Native()); }

    // "@" in a row stands for the test's folder.
    std::string Here(std::string text) const
    {
        // The search goes on from the place of the replacement and so reads the inserted path too,
        // which therefore must hold no "@" of its own. "@/SLOT1.asd" becomes the slot's full path,
        // and "@" alone the folder.
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at))
            text.replace(at, 1, dir.path());
        return text;
    }

    // Declared first because slot is built from it; members are made in this order and destroyed
    // in reverse.
    TempDir dir;
    const std::string slot = dir.file("SLOT1.asd");
    // 5000 bytes long. The other contents written in these tests differ from it in length, so a
    // mix-up or a partial copy shows when they are compared.
    const Bytes original = PatternBytes(5000, 3);
    TQorBackUpFile component{nullptr};
};

// --- MakeBackUpName ---------------------------------------------------------

enum class Rules { Windows932, Native, Both };

struct NameCase {
    std::string label;
    // Both makes two tests of the row, one under each set of rules, with the same result expected.
    Rules rules;
    std::string path;
    std::string result; // empty: the wildcard message is expected
};

// 3 + 100 + 1 + 100 + 1 = 205 bytes, which leaves 55 for the file name before the cut at 260. The
// rows about the cut count on this length.
const std::string kDeepDir = "C:\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";

// Only the last part of a path is searched for wildcards, and only its last dot starts an
// extension. A path with neither folder nor stem gets ~QORBKUP.BAK. At the cut, 205 + 53 bytes and
// the two of ソ make exactly 260, so ソ stays; with 54 it would end at 261 and is dropped whole, not
// halved. The .BAK is added after the cut, so it is not lost with the rest.
const std::vector<NameCase> kNameCases = {
    {"Extension", Rules::Both, "C:\\Data\\SLOT1.asd", "C:\\Data\\SLOT1.BAK"},
    {"NoExtension", Rules::Both, "C:\\Data\\SLOT1", "C:\\Data\\SLOT1.BAK"},
    {"TwoDots", Rules::Both, "C:\\Data\\SLOT1.old.asd", "C:\\Data\\SLOT1.old.BAK"},
    {"NameOnly", Rules::Both, "SLOT1.asd", "SLOT1.BAK"},
    {"DriveAndName", Rules::Both, "C:SLOT1.asd", "C:SLOT1.BAK"},
    {"ExtensionOnly", Rules::Both, ".asd", "~QORBKUP.BAK"},
    {"Empty", Rules::Both, "", "~QORBKUP.BAK"},
    {"Directory", Rules::Both, "C:\\Data\\", "C:\\Data\\.BAK"},
    {"DotInDirectory", Rules::Both, "C:\\Da.ta\\SLOT1", "C:\\Da.ta\\SLOT1.BAK"},
    {"Wildcard", Rules::Both, "C:\\Data\\*.asd", ""},
    {"QuestionMark", Rules::Both, "/save/SLOT?.asd", ""},
    {"WildcardInDirectory", Rules::Both, "/sa*ve/sl?t/SLOT1.asd", "/sa*ve/sl?t/SLOT1.BAK"},
    {"SlashSeparators", Rules::Both, "/home/u/SLOT1.asd", "/home/u/SLOT1.BAK"},
    {"ColonNotSecond", Rules::Both, "ab:c.asd", "ab:c.BAK"},
    {"DotLast", Rules::Both, "C:\\Data\\.", "C:\\Data\\..BAK"},
    {"DotDotLast", Rules::Both, "C:\\Data\\..", "C:\\Data\\...BAK"},
    {"DriveOnly", Rules::Both, "C:", "C:.BAK"},
    {"SoBeforeExtension", Rules::Windows932, "C:\\Data\\" + kSo + ".asd",
     "C:\\Data\\" + kSo + ".BAK"},
    // ソ kept whole inside the extension; split, its "\" would end the name.
    {"SoInExtension", Rules::Windows932, "C:\\Data\\SLOT1.a" + kSo, "C:\\Data\\SLOT1.BAK"},
    {"SoInExtensionNative", Rules::Native, "C:\\Data\\SLOT1.a" + kSo,
     "C:\\Data\\SLOT1.a" + kSo + ".BAK"},
    {"SoBeforeWildcard", Rules::Windows932, "C:\\Data\\" + kSo + "*", ""},
    {"SoAtThe260ByteCut", Rules::Windows932, kDeepDir + std::string(53, 'b') + kSo + ".asd",
     kDeepDir + std::string(53, 'b') + kSo + ".BAK"},
    {"SoAcrossThe260ByteCut", Rules::Windows932, kDeepDir + std::string(54, 'b') + kSo + ".asd",
     kDeepDir + std::string(54, 'b') + ".BAK"},
    {"LongPathKeptNative", Rules::Native, kDeepDir + std::string(90, 'b') + ".asd",
     kDeepDir + std::string(90, 'b') + ".BAK"},
    {"LongPathCut", Rules::Windows932, kDeepDir + std::string(90, 'b') + ".asd",
     kDeepDir + std::string(55, 'b') + ".BAK"},
};

// One row under one set of rules, with a name that stays unique when the row runs under both.
struct NamedNameCase {
    NameCase row;
    PathRules rules;
    std::string name;
};

void PrintTo(const NamedNameCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<NamedNameCase> UnderTheirRules(const std::vector<NameCase>& rows)
{
    std::vector<NamedNameCase> expanded;
    for (const NameCase& row : rows) {
        // Each test excludes only the opposite set, so a row marked Both passes the two and is
        // added twice, as in Empty_Windows932 and Empty_Native.
        if (row.rules != Rules::Native)
            expanded.push_back({row, PathRules::Windows932(), row.label + "_Windows932"});
        if (row.rules != Rules::Windows932)
            expanded.push_back({row, PathRules::Native(), row.label + "_Native"});
    }
    return expanded;
}

// WithParamInterface and not TestWithParam, because BackUpTest already derives from testing::Test
// and a second such base would be ambiguous.
class MakeBackUpNameTest : public BackUpTest, public testing::WithParamInterface<NamedNameCase> {};

TEST_P(MakeBackUpNameTest, ReplacesTheExtensionWithBak)
{
    const NameCase& c = GetParam().row;
    // Must come before the call, which works by whatever rules are active at that moment.
    SetActivePathRules(GetParam().rules);
    EXPECT_EQ(component.MakeBackUpName(c.path), c.result);
    // An empty result is the sign of a refusal and comes with the wildcard text; any other result
    // leaves ErrMsg as it was.
    EXPECT_EQ(component.ErrMsg, c.result.empty() ? kWildcard : kEarlier);
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeBackUpNameTest, testing::ValuesIn(UnderTheirRules(kNameCases)),
                         [](const testing::TestParamInfo<NamedNameCase>& info) {
                             return info.param.name;
                         });

// --- failures with their texts ------------------------------------------------

enum class Operation { BackUp, Restore, DeleteBackUp };

struct FailureCase {
    std::string label;
    Operation operation;
    // Here fills in the "@" of this name and of the two backup names.
    std::string org;
    std::string backup;
    std::string message;
    // BackUp stores a derived name before it copies, so a failed copy leaves it filled in: for
    // missing.asd an empty name becomes missing.BAK. Restore and DeleteBackUp derive nothing and
    // leave the name alone.
    std::string backupAfter; // what BackUpFileName holds afterwards
};

// Spaces, tabs, line ends and control characters such as \x1f count as blanks, and a name of
// blanks only counts as none. When OrgFileName holds a wildcard, no name can be derived and a
// blank backup name ends up empty; when OrgFileName is itself blank, a given backup name is kept.
// The first name checked decides the text, so a restore with two blank names reports the missing
// target.
const std::vector<FailureCase> kFailures = {
    {"BackUpEmptyName", Operation::BackUp, "", "", kNoBackUpSource, ""},
    {"BackUpBlanksOnlyName", Operation::BackUp, " \t\r\n ", "@/x.BAK", kNoBackUpSource, "@/x.BAK"},
    {"BackUpWildcard", Operation::BackUp, "@/*.asd", "", kWildcard, ""},
    {"BackUpWildcardBlanksOnlyBackUpName", Operation::BackUp, "@/SLOT?.asd", "  ", kWildcard, ""},
    {"BackUpMissingSource", Operation::BackUp, "@/missing.asd", "", kBackUpFailed, "@/missing.BAK"},
    {"BackUpSourceIsAFolder", Operation::BackUp, "@", "@/folder.BAK", kBackUpFailed,
     "@/folder.BAK"},
    {"BackUpIntoMissingFolder", Operation::BackUp, "@/SLOT1.asd", "@/none/SLOT1.BAK", kBackUpFailed,
     "@/none/SLOT1.BAK"},
    {"BackUpOverAFolder", Operation::BackUp, "@/SLOT1.asd", "@", kBackUpFailed, "@"},
    {"RestoreEmptyName", Operation::Restore, "", "@/SLOT1.asd", kNoRestoreTarget, "@/SLOT1.asd"},
    {"RestoreBlanksOnlyNames", Operation::Restore, "  ", " ", kNoRestoreTarget, " "},
    {"RestoreEmptyBackUpName", Operation::Restore, "@/SLOT1.asd", "", kNoRestoreSource, ""},
    {"RestoreBlanksOnlyBackUpName", Operation::Restore, "@/SLOT1.asd", " \t", kNoRestoreSource,
     " \t"},
    {"RestoreMissingBackUp", Operation::Restore, "@/SLOT1.asd", "@/missing.BAK", kRestoreFailed,
     "@/missing.BAK"},
    {"RestoreIntoMissingFolder", Operation::Restore, "@/none/SLOT1.asd", "@/SLOT1.asd",
     kRestoreFailed, "@/SLOT1.asd"},
    {"DeleteEmptyName", Operation::DeleteBackUp, "@/SLOT1.asd", "", kNoDeleteName, ""},
    {"DeleteBlanksOnlyName", Operation::DeleteBackUp, "@/SLOT1.asd", " \x1f ", kNoDeleteName,
     " \x1f "},
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.label;
}

class FailureTest : public BackUpTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsItsTextAndTouchesNoFile)
{
    const FailureCase& c = GetParam();
    component.OrgFileName = Here(c.org);
    component.BackUpFileName = Here(c.backup);
    // Taken after the names are set and before the call, so that a leftover temporary file or a
    // vanished one shows as a difference.
    const auto before = Listing(dir.path());

    // Starts as true, so an operation that the switch did not run would fail the test.
    bool result = true;
    switch (c.operation) {
    case Operation::BackUp: result = component.BackUp(); break;
    case Operation::Restore: result = component.Restore(); break;
    case Operation::DeleteBackUp: result = component.DeleteBackUp(); break;
    }

    EXPECT_FALSE(result);
    EXPECT_EQ(component.ErrMsg, c.message);
    // The name is trimmed only for use; the property keeps what the caller put in.
    EXPECT_EQ(component.OrgFileName, Here(c.org));
    EXPECT_EQ(component.BackUpFileName, Here(c.backupAfter));
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_EQ(ReadBytes(slot), original);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return info.param.label;
                         });

// --- what works ---------------------------------------------------------------

TEST_F(BackUpTest, BackUpCopiesTheTrimmedFileToTheDerivedNameAndKeepsIt)
{
    // A mode tighter than the usual default for new files, so the check at the end shows that the
    // mode was carried over and not left to the umask.
    ASSERT_EQ(::chmod(slot.c_str(), 0600), 0);
    component.OrgFileName = " \t" + slot + "  ";

    ASSERT_TRUE(component.BackUp());

    EXPECT_EQ(component.BackUpFileName, dir.file("SLOT1.BAK"));
    EXPECT_EQ(component.OrgFileName, " \t" + slot + "  ");
    EXPECT_EQ(component.ErrMsg, kEarlier);
    EXPECT_EQ(ReadBytes(dir.file("SLOT1.BAK")), original);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("SLOT1.BAK").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the backup must be no more readable than its file";
}

TEST_F(BackUpTest, BlanksOnlyBackUpNameIsDerivedAfresh)
{
    component.OrgFileName = slot;
    // Blanks count as no name, so this is overwritten with the derived one, unlike a real name
    // with blanks around it.
    component.BackUpFileName = " \t ";
    ASSERT_TRUE(component.BackUp());
    EXPECT_EQ(component.BackUpFileName, dir.file("SLOT1.BAK"));
    EXPECT_EQ(ReadBytes(dir.file("SLOT1.BAK")), original);
}

TEST_F(BackUpTest, GivenBackUpNameIsUsedTrimmedAndKept)
{
    component.OrgFileName = slot;
    component.BackUpFileName = "  " + dir.file("other.sav") + "\n";
    ASSERT_TRUE(component.BackUp());
    // A name that was given keeps its blanks, although the file is made under the trimmed name.
    EXPECT_EQ(component.BackUpFileName, "  " + dir.file("other.sav") + "\n");
    EXPECT_EQ(ReadBytes(dir.file("other.sav")), original);
    // Shows also that no SLOT1.BAK was made beside the chosen name.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"SLOT1.asd", "other.sav"}));
}

TEST_F(BackUpTest, DerivedNameIsReusedAndTheBackupReplacedWithoutAsking)
{
    const std::string bak = dir.file("SLOT1.BAK");
    component.OrgFileName = slot;
    // This call stores the derived name in BackUpFileName, and later calls take it for a given
    // one. To have a name derived for another file, the caller must clear the property first.
    ASSERT_TRUE(component.BackUp());

    const Bytes edited = PatternBytes(7000, 9);
    WriteBytes(slot, edited);
    ASSERT_TRUE(component.BackUp());
    EXPECT_EQ(ReadBytes(bak), edited);

    // A new file name does not make a new backup name.
    const std::string other = dir.file("SLOT2.asd");
    const Bytes second = PatternBytes(100, 5);
    WriteBytes(other, second);
    component.OrgFileName = other;
    ASSERT_TRUE(component.BackUp());
    EXPECT_EQ(component.BackUpFileName, bak);
    EXPECT_EQ(ReadBytes(bak), second);
    EXPECT_FALSE(Exists(dir.file("SLOT2.BAK")));
    EXPECT_EQ(component.ErrMsg, kEarlier);
}

TEST_F(BackUpTest, RestoreCopiesTheBackupBackAndDeleteBackUpRemovesIt)
{
    component.OrgFileName = "  " + slot;
    ASSERT_TRUE(component.BackUp());
    // The file is changed so that the restore has something to undo; both names are still those
    // the backup left in the component.
    WriteBytes(slot, PatternBytes(10, 7));

    ASSERT_TRUE(component.Restore());
    EXPECT_EQ(ReadBytes(slot), original);
    // The restore copies and does not move, so the backup can be used again until it is deleted.
    EXPECT_EQ(ReadBytes(dir.file("SLOT1.BAK")), original);

    ASSERT_TRUE(component.DeleteBackUp());
    EXPECT_FALSE(Exists(dir.file("SLOT1.BAK")));
    EXPECT_TRUE(component.DeleteBackUp()) << "a missing backup is not reported";
    EXPECT_EQ(component.ErrMsg, kEarlier);
    EXPECT_EQ(ReadBytes(slot), original);
}

TEST_F(BackUpTest, LongPathGetsItsBackupBesideIt)
{
    // About 300 bytes: past the 260-byte cut, well within this system's limit.
    const std::string deep = dir.file(std::string(120, 'd')) + "/" + std::string(120, 'e');
    std::filesystem::create_directories(deep);
    const std::string file = deep + "/" + std::string(40, 's') + ".asd";
    // Below the test's folder the path takes 1 + 120 + 1 + 120 + 1 + 44 = 287 bytes, so the
    // folder's own path must have at least 14. Each single name stays below the 255 bytes Linux
    // allows for one.
    ASSERT_GT(file.size(), 300u);
    WriteBytes(file, original);
    component.OrgFileName = file;

    ASSERT_TRUE(component.BackUp());
    EXPECT_EQ(component.BackUpFileName, deep + "/" + std::string(40, 's') + ".BAK");
    EXPECT_EQ(ReadBytes(component.BackUpFileName), original);

    SetActivePathRules(PathRules::Windows932());
    // rfind from position 0 gives 0 only when the name starts with the folder, so this asks that
    // under the Windows rules it does not. The contrast shows that the file is long enough for the
    // cut to matter.
    EXPECT_NE(component.MakeBackUpName(file).rfind(deep + "/", 0), 0u)
        << "the Windows cuts name another folder; the system's own rules must not";
}

TEST(TQorBackUpFileRegistration, IsOnThePaletteQor)
{
    const auto names = ComponentsOnPage("QOR");
    EXPECT_NE(std::find(names.begin(), names.end(), "TQorBackUpFile"), names.end());
}

// --- copies that must not happen ----------------------------------------------

enum class Alias { SameName, OtherSpelling, SymbolicLink, HardLink };

// One way of making the two names lead to the same file, tried with one operation.
struct SelfCopyCase {
    std::string label;
    Operation operation;
    Alias alias;
};

void PrintTo(const SelfCopyCase& c, std::ostream* os)
{
    *os << c.label;
}

class SelfCopyTest : public BackUpTest, public testing::WithParamInterface<SelfCopyCase> {};

TEST_P(SelfCopyTest, IsRefusedAndChangesNothing)
{
    const SelfCopyCase& c = GetParam();
    std::string alias = slot;
    switch (c.alias) {
    case Alias::SameName: break;
    // Names the same file with another string, so comparing the two names would not notice it.
    case Alias::OtherSpelling: alias = dir.path() + "/./SLOT1.asd"; break;
    case Alias::SymbolicLink:
        alias = dir.file("link.BAK");
        // The target is relative and is resolved from the link's own folder, where SLOT1.asd lies.
        ASSERT_EQ(::symlink("SLOT1.asd", alias.c_str()), 0);
        break;
    case Alias::HardLink:
        alias = dir.file("hard.BAK");
        ASSERT_EQ(::link(slot.c_str(), alias.c_str()), 0);
        break;
    }
    component.OrgFileName = slot;
    component.BackUpFileName = alias;
    // Taken once the alias exists, so for the hard link the count is already 2 and must stay so.
    const Inode before = InodeOf(slot);
    const auto listing = Listing(dir.path());

    if (c.operation == Operation::BackUp) {
        EXPECT_FALSE(component.BackUp());
        EXPECT_EQ(component.ErrMsg, kBackUpFailed);
    } else {
        EXPECT_FALSE(component.Restore());
        EXPECT_EQ(component.ErrMsg, kRestoreFailed);
    }
    const Inode after = InodeOf(slot);
    // Equal bytes alone would not prove a refusal: a copy renamed over the slot has the same
    // content but another inode.
    EXPECT_EQ(after.number, before.number);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(ReadBytes(slot), original);
    EXPECT_EQ(Listing(dir.path()), listing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfCopyTest,
    testing::Values(SelfCopyCase{"BackUpSameName", Operation::BackUp, Alias::SameName},
                    SelfCopyCase{"BackUpOtherSpelling", Operation::BackUp, Alias::OtherSpelling},
                    SelfCopyCase{"BackUpSymbolicLink", Operation::BackUp, Alias::SymbolicLink},
                    SelfCopyCase{"BackUpHardLink", Operation::BackUp, Alias::HardLink},
                    SelfCopyCase{"RestoreSymbolicLink", Operation::Restore, Alias::SymbolicLink},
                    SelfCopyCase{"RestoreHardLink", Operation::Restore, Alias::HardLink}),
    [](const testing::TestParamInfo<SelfCopyCase>& info) { return info.param.label; });

TEST_F(BackUpTest, FileNamedLikeItsBackupIsNotCopiedOntoItself)
{
    const std::string bak = dir.file("SLOT1.BAK");
    WriteBytes(bak, original);
    // The name derived from SLOT1.BAK is SLOT1.BAK, so source and backup become one file without
    // the caller having named both.
    component.OrgFileName = bak;
    EXPECT_FALSE(component.BackUp());
    EXPECT_EQ(component.BackUpFileName, bak);
    EXPECT_EQ(component.ErrMsg, kBackUpFailed);
    EXPECT_EQ(ReadBytes(bak), original);
}

// A FIFO must neither hang the copy nor be copied as an empty file.
TEST_F(BackUpTest, SourcesThatAreNoRegularFileAreNotCopied)
{
    const std::vector<std::string> sources = {"fifo.asd", "dangling.asd", "loop.asd", "folder.asd"};
    // Opening a FIFO to read normally waits for a writer, and none comes here.
    ASSERT_EQ(::mkfifo(dir.file("fifo.asd").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("missing", dir.file("dangling.asd").c_str()), 0);
    // The link points at itself, so following it fails and does not end in a file.
    ASSERT_EQ(::symlink("loop.asd", dir.file("loop.asd").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.asd").c_str(), 0700), 0);
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        component.OrgFileName = dir.file(source);
        // Without this the name derived for the first source would be kept for the others, and the
        // check that no backup was made would look at one name only.
        component.BackUpFileName.clear();
        // Set back so that the failure text of the source before cannot pass for this one's.
        component.ErrMsg = kEarlier;
        EXPECT_FALSE(component.BackUp());
        EXPECT_EQ(component.ErrMsg, kBackUpFailed);
        EXPECT_FALSE(Exists(component.BackUpFileName));
    }
}

// Undoes chattr +i before the folder is removed.
class ImmutableFolder {
public:
    explicit ImmutableFolder(std::string path) : path_(std::move(path))
    {
        // chattr needs both the privilege and a file system that knows the flag; when either is
        // lacking, locked() is false and the test skips.
        locked_ = RunShell("chattr +i " + ShellQuote(path_) + " 2>/dev/null") == 0;
    }
    ~ImmutableFolder()
    {
        if (locked_)
            RunShell("chattr -i " + ShellQuote(path_));
    }
    // A copy would unlock the folder when the first of the two was destroyed.
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool locked() const { return locked_; }

private:
    std::string path_;
    bool locked_;
};

// The contents kept in a file's history, newest first.
std::vector<Bytes> HistoryOf(const std::string& file)
{
    std::vector<Bytes> contents;
    for (const SaveVersion& version : VersionsOf(file).newestFirst)
        contents.push_back(ReadBytes(version.path));
    return contents;
}

// An immutable folder refuses new files even to root, while the files in it
// stay writable: the backup, a new file, cannot be made; the restore writes
// the file in place once its content is kept in the history.
TEST_F(BackUpTest, FolderThatRefusesNewFilesFailsTheBackupAndRestoresInPlace)
{
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
    const std::string file = locked + "/SLOT1.asd";
    const std::string bak = locked + "/SLOT1.BAK";
    const Bytes older = PatternBytes(300, 11);
    WriteBytes(file, original);
    WriteBytes(bak, older);
    // Locked only after both files are written, since no new one can be made from here on.
    const ImmutableFolder guard(locked);
    if (!guard.locked())
        GTEST_SKIP() << "chattr +i is not available on this file system";

    component.OrgFileName = file;
    // BackUpFileName was empty, so the name is derived and stays set for the restore below,
    // although this copy fails.
    EXPECT_FALSE(component.BackUp());
    EXPECT_EQ(component.ErrMsg, kBackUpFailed);
    EXPECT_EQ(component.BackUpFileName, bak);
    EXPECT_EQ(ReadBytes(bak), older);

    EXPECT_TRUE(component.Restore());
    EXPECT_EQ(ReadBytes(file), older);
    EXPECT_EQ(HistoryOf(file), std::vector<Bytes>{original});
    // Neither attempt leaves a temporary file behind.
    EXPECT_EQ(Listing(locked), (std::vector<std::string>{"SLOT1.BAK", "SLOT1.asd"}));
}

// --- interrupted copies ------------------------------------------------------

struct FaultCase {
    std::string label;
    std::string inject; // strace options; {file} is the file backed up
    // The shell reports a process ended by a signal as 128 plus its number, and SIGKILL is 9.
    int exitStatus;     // of qorbkup_once: 0 done, 1 failed, 137 killed
    bool backupIsNew;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.label;
}

// Checks from outside that a backup is all or nothing: whatever call fails, the backup's name
// leads to the complete old content or the complete new one.
class InterruptedCopyTest : public BackUpTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(InterruptedCopyTest, LeavesThePreviousBackupWholeOrTheNewOne)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    const FaultCase& c = GetParam();
    std::string inject = c.inject;
    // The path is known only once the folder is made, so the table holds a mark for it. The 6 is
    // the length of "{file}".
    if (const auto at = inject.find("{file}"); at != std::string::npos)
        inject.replace(at, 6, ShellQuote(slot));
    const std::string bak = dir.file("SLOT1.BAK");
    // Far longer than the 5000 new bytes, so a copy written over it in place and then broken off
    // could not pass for either content.
    const Bytes older = PatternBytes(200000, 13);
    WriteBytes(bak, older);

    // A child process takes the fault, so that a kill does not end the test run. What strace
    // prints is thrown away and only the exit status is used.
    const int status = RunShell(UnderStrace(inject, ShellQuote(QORBKUP_ONCE) + " " +
                                                        ShellQuote(slot) + " " + ShellQuote(bak)) +
                                " 2>/dev/null");

    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(ReadBytes(bak), c.backupIsNew ? original : older);
    EXPECT_EQ(ReadBytes(slot), original);
}

// At the rename the new copy is finished but not yet in place, so a kill there must leave the old
// backup. when=2 lets the first kernel copy call through and fails the second. EXDEV is the one
// copy error here that leads to plain reading and writing; EIO and ENOSPC end the backup. -P
// limits the faults to calls that touch the file itself, so that the reads the loader does at the
// program's start still work.
const std::vector<FaultCase> kFaults = {
    {"KilledBeforeRename", "-e inject=rename,renameat,renameat2:signal=KILL", 137, false},
    {"KernelCopyFails", "-e inject=copy_file_range:error=EIO", 1, false},
    {"FlushFails", "-e inject=fsync:error=EIO", 1, false},
    {"DiskFullInKernelCopy", "-e inject=copy_file_range:error=ENOSPC:when=2", 1, false},
    {"CrossDeviceFallsBackToReadWrite", "-e inject=copy_file_range:error=EXDEV", 0, true},
    {"FallbackReadFails",
     "-P {file} -e inject=copy_file_range:error=EXDEV -e inject=read:error=EIO", 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedCopyTest, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return info.param.label;
                         });

// --- names the backup must not write through ----------------------------------

enum class Planted { LinkToAnotherFile, DanglingLink, LinkToAFolder, HardLinkToAnotherFile };

// What already stands under the backup's name before the component runs.
struct PlantedCase {
    std::string label;
    Planted planted;
};

void PrintTo(const PlantedCase& c, std::ostream* os)
{
    *os << c.label;
}

class PlantedBackUpName : public BackUpTest, public testing::WithParamInterface<PlantedCase> {};

// What stands under the backup's name (an unpacked archive can hold links)
// gives way to the copy; whatever it leads to stays as it was.
TEST_P(PlantedBackUpName, IsReplacedAndWhatItLeadsToLeftAlone)
{
    const std::string bak = dir.file("SLOT1.BAK");
    const std::string victim = dir.file("notes.txt");
    const std::string folder = dir.file("folder");
    const Bytes victimBytes = PatternBytes(300, 21);
    switch (GetParam().planted) {
    case Planted::LinkToAnotherFile:
        WriteBytes(victim, victimBytes);
        ASSERT_EQ(::symlink(victim.c_str(), bak.c_str()), 0);
        break;
    // The victim is not made here, so if it exists afterwards the copy was written through the
    // link.
    case Planted::DanglingLink: ASSERT_EQ(::symlink(victim.c_str(), bak.c_str()), 0); break;
    case Planted::LinkToAFolder:
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(folder.c_str(), bak.c_str()), 0);
        break;
    case Planted::HardLinkToAnotherFile:
        WriteBytes(victim, victimBytes);
        ASSERT_EQ(::link(victim.c_str(), bak.c_str()), 0);
        break;
    }
    // BackUpFileName stays empty; the derived name is the one where the link was planted.
    component.OrgFileName = slot;

    ASSERT_TRUE(component.BackUp());

    struct stat st {};
    // lstat looks at the name itself. stat would follow a link that was still there and report a
    // regular file.
    ASSERT_EQ(::lstat(bak.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A count of 1 shows that the backup no longer shares its content with the victim, which a
    // write in place would have changed too.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadBytes(bak), original);
    // The three outcomes differ: nothing was made where the dangling link led, nothing was put in
    // the folder, and the other file kept its bytes.
    if (GetParam().planted == Planted::DanglingLink)
        EXPECT_FALSE(Exists(victim)) << "a dangling link made a file where it pointed";
    else if (GetParam().planted == Planted::LinkToAFolder)
        EXPECT_EQ(Listing(folder), std::vector<std::string>{});
    else
        EXPECT_EQ(ReadBytes(victim), victimBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedBackUpName,
    testing::Values(PlantedCase{"LinkToAnotherFile", Planted::LinkToAnotherFile},
                    PlantedCase{"DanglingLink", Planted::DanglingLink},
                    PlantedCase{"LinkToAFolder", Planted::LinkToAFolder},
                    PlantedCase{"HardLinkToAnotherFile", Planted::HardLinkToAnotherFile}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return info.param.label; });

TEST_F(BackUpTest, BackUpByRootKeepsTheFilesOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // Any user and group other than root's would do; a backup made by root would by default belong
    // to root.
    ASSERT_EQ(::chown(slot.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(slot.c_str(), 0640), 0);
    component.OrgFileName = slot;
    ASSERT_TRUE(component.BackUp());
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("SLOT1.BAK").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The wider mask takes in the set-id and sticky bits, so one that was added would show as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Trailing blanks are part of a name here; only a name that names no file is
// used trimmed.
TEST_F(BackUpTest, NameWithTrailingBlanksThatNamesAFileIsBackedUpAsItStands)
{
    // The slot exists beside it, so trimming the name too soon would back up the wrong file and
    // still succeed.
    const std::string blank = slot + " ";
    const Bytes other = PatternBytes(900, 23);
    WriteBytes(blank, other);
    component.OrgFileName = blank;
    ASSERT_TRUE(component.BackUp());
    // The blank belongs to the extension "asd ", which is replaced whole, so the derived name has
    // none.
    EXPECT_EQ(component.BackUpFileName, dir.file("SLOT1.BAK"));
    EXPECT_EQ(ReadBytes(dir.file("SLOT1.BAK")), other);
    EXPECT_EQ(ReadBytes(slot), original);

    WriteBytes(blank, PatternBytes(10, 2));
    // The restore must choose between the two names in the same way as the backup did.
    ASSERT_TRUE(component.Restore());
    EXPECT_EQ(ReadBytes(blank), other);
    EXPECT_EQ(ReadBytes(slot), original);
}

// A restore writes the user's file on the terms of a save: a file with other
// names is written in place, so that every name holds the restored content.
TEST_F(BackUpTest, RestoreOverAHardLinkedFileKeepsBothNamesTogether)
{
    const std::string other = dir.file("other-name.asd");
    ASSERT_EQ(::link(slot.c_str(), other.c_str()), 0);
    const std::string bak = dir.file("SLOT1.BAK");
    WriteBytes(bak, PatternBytes(100, 4));
    component.OrgFileName = slot;
    component.BackUpFileName = bak;
    ASSERT_TRUE(component.Restore());
    // A file put in place by a rename would leave the other name alone with the old content, and
    // the count would be 1.
    EXPECT_EQ(InodeOf(slot).links, 2u);
    EXPECT_EQ(ReadBytes(other), PatternBytes(100, 4));
    EXPECT_EQ(HistoryOf(other), std::vector<Bytes>{original}) << "found from the other name";
}

// Permission bits stop only an ordinary user: these run one backup as nobody.
struct RightsCase {
    std::string label;
    // The value goes to chmod as it is, so a backup of mode 0000 cannot be described here.
    mode_t backupMode; // of an existing backup; 0: none exists
    bool backedUp;
};

void PrintTo(const RightsCase& c, std::ostream* os)
{
    *os << c.label;
}

class BackUpAsAnOrdinaryUser : public BackUpTest, public testing::WithParamInterface<RightsCase> {};

TEST_P(BackUpAsAnOrdinaryUser, ReplacesOnlyABackupThatTheUserMayWrite)
{
    if (!CanActAsNobody())
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    const std::string bak = dir.file("SLOT1.BAK");
    const Bytes older = PatternBytes(200, 8);
    // The other user must be able to pass through the folder to reach the files in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The folder is given to that user, who may therefore replace any name in it. A refusal can
    // then come only from the mode of the backup itself.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(slot.c_str(), 65534, 65534), 0);
    if (GetParam().backupMode != 0) {
        WriteBytes(bak, older);
        // The backup belongs to the user as well, so in the 0444 case the missing write bit is
        // what counts and not the owner.
        ASSERT_EQ(::chown(bak.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(bak.c_str(), GetParam().backupMode), 0);
    }
    // The program is copied to a place the other user can reach, as the build folder may be closed
    // to them.
    const std::string program = testing_support::CopyAnyoneCanRun(QORBKUP_ONCE, dir.file("bin"));
    const int status = RunShell(kAsNobody + ShellQuote(program) + " " + ShellQuote(slot) + " " +
                                ShellQuote(bak) + " 2>/dev/null");
    EXPECT_EQ(status, GetParam().backedUp ? 0 : 1);
    // A refused backup must also leave the old one whole.
    EXPECT_EQ(ReadBytes(bak), GetParam().backedUp ? original : older);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackUpAsAnOrdinaryUser,
                         testing::Values(RightsCase{"NoBackupYet", 0, true},
                                         RightsCase{"WritableBackup", 0600, true},
                                         RightsCase{"ReadOnlyBackup", 0444, false}),
                         [](const testing::TestParamInfo<RightsCase>& info) {
                             return info.param.label;
                         });

// A kill just before the rename leaves the new copy under its hidden name.
// The next backup removes it, but not a file of that name that is another
// user's.
TEST_F(BackUpTest, HiddenLeftoverOfAKilledBackupIsRemovedByTheNextIfItIsOurs)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    const std::string bak = dir.file("SLOT1.BAK");
    // Runs a backup in a child that is killed as it is about to rename, when its copy is complete
    // but still under the hidden name.
    const auto killedBackUp = [&] {
        return RunShell(
            UnderStrace("-e inject=rename,renameat,renameat2:signal=KILL",
                        ShellQuote(QORBKUP_ONCE) + " " + ShellQuote(slot) + " " + ShellQuote(bak)) +
            " 2>/dev/null");
    };
    ASSERT_EQ(killedBackUp(), 137);
    const std::vector<std::string> left = Listing(dir.path());
    // Only SLOT1.asd and the leftover are there: the kill came before any SLOT1.BAK existed.
    ASSERT_EQ(left.size(), 2u);
    // The dot sorts before capital letters, so the hidden name is first in the list.
    ASSERT_EQ(left[0].front(), '.');

    component.OrgFileName = slot;
    ASSERT_TRUE(component.BackUp());
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"SLOT1.BAK", "SLOT1.asd"}));

    // The first half has been checked by now, though the test is then reported as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other-owner half needs root to give a file away";
    ASSERT_EQ(killedBackUp(), 137);
    // SLOT1.BAK is in the folder this time, but the hidden name still sorts first.
    const std::string others = dir.file(Listing(dir.path())[0]);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(component.BackUp());
    // Root could remove this file, so it stays only because the component looks at the owner. The
    // backup itself must succeed all the same.
    EXPECT_TRUE(Exists(others)) << "another user's file was removed";
}

} // namespace
