// The restore's rules: which file is put back, when a version in doubt may
// be, and when a save that is gone can be made anew.

#include "savewrite/restore.h"

#include "components/qorfileio.h"
#include "savewrite/savewrite.h"
#include "tests/support/problemprint.h"
#include "tests/support/savewriteprint.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::Bytes;
using testing_support::PatternBytes;
using testing_support::ReadBytes;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Each test gets a temporary folder with an empty saves folder in it. SetUp makes no save, so a
// test or its arranger writes one first; the cases of a save that is gone count on finding nothing
// there.
class Restore : public testing::Test {
public:
    // Public for the tables' arrangers.
    TempDir dir;
    // These initialisers run in the order the members stand: folder is built from dir, and save
    // and backup from folder, so moving one above what it uses would read an unbuilt member.
    std::string folder = dir.file("saves");
    std::string save = folder + "/SLOT1.asd";
    std::string backup = folder + "/SLOT1.BAK";
    Bytes first = PatternBytes(1500, 1);
    Bytes second = PatternBytes(1500, 2);

    // Two writes: the history keeps `first` (version 2) and `second`
    // (version 1, the newest); the .BAK holds `second`.
    void KeepTwo()
    {
        WriteBytes(save, first);
        // The save starts as `first`. Round one puts `second` in and keeps `first`; round two puts
        // pattern 3 in and keeps `second`, so the save itself ends up equal to neither of the kept
        // versions.
        for (const Bytes& next : {second, PatternBytes(1500, 3)}) {
            const SaveWriteOutcome outcome =
                WriteSave(save, [&next](TQorFileDump& image) { image.SetImageBytes(next); }, {});
            // ASSERT only returns from this helper, which therefore has to be void; the test that
            // called it runs on.
            ASSERT_EQ(outcome.status, SaveWriteStatus::Written) << outcome.problem;
        }
    }

protected:
    void SetUp() override { std::filesystem::create_directory(folder); }
};

struct SourceCase {
    const char* name;
    // A plain function pointer takes no capturing lambda. The table is built before there is a
    // fixture, so a row reaches the paths through the one handed in.
    void (*arrange)(Restore& t);
    std::optional<int> number;
    RestoreChoice::Status status;
    const char* content; // "first", "second" or "bak" of what the chosen file holds; "" none
    std::optional<int> version;
};

// GoogleTest finds this by the argument's type and prints the row's name in place of the struct's
// raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SourceOfARestore : public Restore, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceOfARestore, IsTheOneTheRulesName)
{
    const SourceCase& c = GetParam();
    c.arrange(*this);
    const RestoreChoice choice = RestoreSourceFor(save, c.number);
    EXPECT_EQ(choice.status, c.status) << choice.problem;
    EXPECT_EQ(choice.version, c.version);
    // As a std::string the comparisons below go by text; with the bare pointers they would compare
    // addresses.
    const std::string content = c.content;
    if (content == "bak") {
        // Held to the path and not to the bytes, since in the link case there is nothing at the
        // link's end to read.
        EXPECT_EQ(choice.path, backup);
    } else if (content == "first") {
        EXPECT_EQ(ReadBytes(choice.path), first);
    } else if (content == "second") {
        EXPECT_EQ(ReadBytes(choice.path), second);
    } else {
        EXPECT_EQ(choice.path, "");
    }
    if (c.status == RestoreChoice::Status::NothingKept) {
        EXPECT_EQ(choice.backup, backup);
    }
    // Both rows with this status arrange KeepTwo, so the count is 2 whether version 3 or version 0
    // was asked for.
    if (c.status == RestoreChoice::Status::NoSuchVersion) {
        EXPECT_EQ(choice.count, 2u);
    }
}

void NoBackUp(Restore& t)
{
    t.KeepTwo();
    ASSERT_EQ(std::remove(t.backup.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceOfARestore,
    testing::Values(SourceCase{"TheBackUpFirst", [](Restore& t) { t.KeepTwo(); }, std::nullopt,
                               RestoreChoice::Status::Found, "bak", std::nullopt},
                    // Not followed: the read that follows refuses it.
                    SourceCase{"ALinkUnderTheBackUpsNameIsNotPassedOver",
                               [](Restore& t) {
                                   // The .BAK has to go first: symlink fails where the name is
                                   // already taken.
                                   NoBackUp(t);
                                   ASSERT_EQ(::symlink("nowhere", t.backup.c_str()), 0);
                               },
                               std::nullopt, RestoreChoice::Status::Found, "bak", std::nullopt},
                    SourceCase{"WithoutABackUpTheNewestVersion", NoBackUp, std::nullopt,
                               RestoreChoice::Status::Found, "second", 1},
                    SourceCase{"TheVersionAskedForBeforeTheBackUp", [](Restore& t) { t.KeepTwo(); },
                               2, RestoreChoice::Status::Found, "first", 2},
                    SourceCase{"NoVersionThree", [](Restore& t) { t.KeepTwo(); }, 3,
                               RestoreChoice::Status::NoSuchVersion, "", std::nullopt},
                    SourceCase{"NoVersionZero", [](Restore& t) { t.KeepTwo(); }, 0,
                               RestoreChoice::Status::NoSuchVersion, "", std::nullopt},
                    SourceCase{"NeitherBackUpNorHistory",
                               [](Restore& t) { WriteBytes(t.save, t.first); }, std::nullopt,
                               RestoreChoice::Status::NothingKept, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Restore, AHistoryThatCannotBeReadIsSaidAndNothingIsChosen)
{
    WriteBytes(save, first);
    ScopedEnvironment env;
    // A file where the state folder would be.
    WriteBytes(dir.file("state"), Bytes{1});
    // A path below a plain file fails as not a folder, which is an error and not the same as
    // finding no history. The choice must therefore be HistoryUnreadable, not NothingKept.
    env.Set("XDG_STATE_HOME", dir.file("state"));
    const RestoreChoice choice = RestoreSourceFor(save, std::nullopt);
    EXPECT_EQ(choice.status, RestoreChoice::Status::HistoryUnreadable);
    EXPECT_TRUE(choice.problem);
    EXPECT_EQ(choice.path, "");
}

// What is checked is the bytes that are put back, not the file as it lies.
TEST_F(Restore, AVersionInDoubtIsTakenOnlyWhenForced)
{
    // With the .BAK gone the choice falls to version 1, whose bytes are `second` and can be
    // checked.
    NoBackUp(*this);
    const RestoreChoice newest = RestoreSourceFor(save, std::nullopt);
    ASSERT_EQ(newest.version, 1);
    Bytes damaged = second;
    // One flipped bit leaves the length at 1500, so only a check of the content can tell.
    damaged[10] ^= 0x01;

    const RestoreVerdict sound = MayRestore(newest, second, false);
    EXPECT_TRUE(sound.may);
    EXPECT_FALSE(sound.doubt);
    const RestoreVerdict refused = MayRestore(newest, damaged, false);
    EXPECT_FALSE(refused.may);
    EXPECT_EQ(refused.doubt, VersionIntegrity::Damaged);
    // Force turns the refusal into a yes, but the doubt is still reported, so a caller can still
    // mention it.
    const RestoreVerdict forced = MayRestore(newest, damaged, true);
    EXPECT_TRUE(forced.may);
    EXPECT_EQ(forced.doubt, VersionIntegrity::Damaged);
    // A .BAK has no sum to be held to.
    RestoreChoice bak;
    bak.status = RestoreChoice::Status::Found;
    bak.path = backup;
    EXPECT_TRUE(MayRestore(bak, damaged, false).may);
    EXPECT_FALSE(MayRestore(bak, damaged, false).doubt);
}

struct GoneCase {
    const char* name;
    void (*arrange)(Restore& t); // the target is t.save
    bool statsOnly;
    // Where false, the test ends after IsGone and the fields below are not looked at.
    bool gone;
    CannotMakeReason::Why why; // where gone
    bool namesTheFolder;
};

void PrintTo(const GoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class GoneTarget : public Restore, public testing::WithParamInterface<GoneCase> {};

TEST_P(GoneTarget, IsMadeAnewOnlyWhereItCanBe)
{
    const GoneCase& c = GetParam();
    c.arrange(*this);
    ASSERT_EQ(IsGone(save), c.gone);
    if (!c.gone)
        return;
    const CannotMakeReason reason = CannotMake(save, c.statsOnly);
    EXPECT_EQ(reason.why, c.why);
    EXPECT_EQ(reason.folder, c.namesTheFolder ? folder : std::string());
}

// A link that leads nowhere counts as gone although its name is taken, so IsGone alone does not
// mean that a file can be made; CannotMake says what stands in the way. The two rows with the same
// empty folder differ only in statsOnly: None without it, StatsOnly with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoneTarget,
    testing::Values(GoneCase{"AFileIsThere", [](Restore& t) { WriteBytes(t.save, t.first); }, false,
                             false, CannotMakeReason::Why::None, false},
                    GoneCase{"NothingInAFolderThatIs", [](Restore&) {}, false, true,
                             CannotMakeReason::Why::None, false},
                    GoneCase{"StatsOnlyNeedAFileThere", [](Restore&) {}, true, true,
                             CannotMakeReason::Why::StatsOnly, false},
                    GoneCase{"ALinkThatLeadsNowhere",
                             [](Restore& t) { ASSERT_EQ(::symlink("nowhere", t.save.c_str()), 0); },
                             false, true, CannotMakeReason::Why::DanglingLink, false},
                    GoneCase{"TheFolderIsGone",
                             [](Restore& t) { std::filesystem::remove(t.folder); }, false, true,
                             CannotMakeReason::Why::FolderGone, true},
                    GoneCase{"AFileStandsForTheFolder",
                             [](Restore& t) {
                                 // remove takes away only an empty folder, which this one is after
                                 // SetUp; the name is then free for the plain file.
                                 std::filesystem::remove(t.folder);
                                 WriteBytes(t.folder, t.first);
                             },
                             false, true, CannotMakeReason::Why::FolderGone, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
