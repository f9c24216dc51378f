// The one write of a save: what another program does during it, the rules
// every caller shares, and what a restore takes as its source.

#include "savewrite/savewrite.h"

#include "components/qorfileio.h"
#include "platform/core/filelock.h"
#include "platform/core/replace.h"
#include "platform/core/savehistory.h"
#include "tests/support/savewriteprint.h"
#include "tests/support/statpositions.h"
#include "tests/support/testfiles.h"
#include "tests/support/writeroads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::Bytes;
using testing_support::Exists;
using testing_support::PatternBytes;
using testing_support::ReadBytes;
using testing_support::RoadTaken;
using testing_support::RunShell;
using testing_support::SaveSizeForAllStats;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteRoad;

// Writes 777 into the first copy of Ayrith's stamina.
void StoreStamina(TQorFileDump& image)
{
    // WriteWord takes the value first and the offset second, the other way round from PutWord,
    // which builds the expected bytes further down.
    image.WriteWord(777, static_cast<int32_t>(testing_support::PositionOf("ayrith.stamina").first));
}

class SaveWrite : public testing::Test {
public:
    // Public for the tables' arrangers.
    TempDir dir;
    std::string folder = dir.file("saves");
    std::string save = folder + "/SLOT1.asd";
    std::string backup = folder + "/SLOT1.BAK";
    Bytes original = PatternBytes(1500, 3);
    // As long as `original`, so a write in place from offset 0 covers all of the file and leaves
    // exactly these bytes.
    Bytes game = PatternBytes(1500, 9); // what another program puts there

protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteBytes(save, original);
    }
};

// --- another program during the write -----------------------------------------

// Where the other program comes in: once the copies are made; after the
// last look, as the new file takes the name; after a write in place's
// journal record, as the first byte is about to go in.
enum class When { BeforeReplace, DuringRename, AfterJournal };

struct Intrusion {
    const char* name;
    WriteRoad road;
    bool renamesANewSaveIn; // else writes into the save where it stands
    When when = When::BeforeReplace;
};

void PrintTo(const Intrusion& c, std::ostream* os)
{
    *os << c.name;
}

class AnotherWriter : public SaveWrite, public testing::WithParamInterface<Intrusion> {};

// The other program acts from a hook in the middle of the write, which then goes on. The write
// must notice that the save is no longer the one it read, answer Moved and leave the other
// program's bytes; the old bytes must still be in the history and nothing of the write left in the
// folder.
TEST_P(AnotherWriter, BetweenReadAndReplaceIsNeverOverwritten)
{
    const Intrusion& c = GetParam();
    const RoadTaken road(c.road, save);
    if (!road.Unavailable().empty())
        GTEST_SKIP() << road.Unavailable();

    // Called from inside WriteSave. It holds references to this test's locals, so it must not be
    // called once they are gone; an ASSERT in it leaves only the lambda, and the write goes on.
    const std::function<void()> intrude = [&] {
        if (c.renamesANewSaveIn) {
            // Made in the same folder, so the rename stays on one file system and swaps the name
            // over in one step. The save's name then leads to a different file, while a hard link
            // still leads to the old one.
            const std::string fresh = folder + "/fresh.tmp";
            WriteBytes(fresh, game);
            ASSERT_EQ(std::rename(fresh.c_str(), save.c_str()), 0);
        } else {
            // Where it stands: every name of the file sees it.
            const int fd = ::open(save.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, game.data(), game.size(), 0), static_cast<ssize_t>(game.size()));
            ::close(fd);
        }
    };
    // All three are named objects that live to the end of the test; made inside an if, they would
    // be gone before WriteSave. The one that matches `when` gets the intrusion and the other two
    // an empty function, so the other program comes in at one moment only.
    const ScopedBeforeReplace before(c.when == When::BeforeReplace ? intrude
                                                                   : std::function<void()>{});
    const ScopedReplaceStep renaming(
        ReplaceStep::Renaming, c.when == When::DuringRename ? intrude : std::function<void()>{});
    const ScopedReplaceStep journaled(
        ReplaceStep::Journaled, c.when == When::AfterJournal ? intrude : std::function<void()>{});
    const SaveWriteOutcome outcome = WriteSave(save, StoreStamina, {});

    EXPECT_EQ(outcome.status, SaveWriteStatus::Moved);
    EXPECT_EQ(ReadBytes(save), game) << "the other program's save was overwritten";
    // After a rename the second name still leads to the old file, which must be unchanged; after a
    // write in place both names lead to one file and must show the other program's bytes.
    if (c.road == WriteRoad::HardLinked) {
        EXPECT_EQ(ReadBytes(road.other), c.renamesANewSaveIn ? original : game)
            << "the write went into a file the name no longer leads to";
    }
    ASSERT_FALSE(outcome.version.empty()) << outcome.problem.path;
    EXPECT_EQ(ReadBytes(outcome.version), original);
    // rfind with position 0 looks only at the start of the name: it gives 0 for one that begins
    // with the prefix and npos for one such as SLOT1.asd.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".velmo_e.", 0), 0u)
            << "left behind: " << entry.path();
    // No record of the write is left to be taken for a torn one.
    RecoverSave(save);
    EXPECT_EQ(ReadBytes(save), game) << "the next touch undid the other program's write";
}

// The roads limit the rows. In a folder that refuses new files the other program can only write in
// place, since its rename needs fresh.tmp; DuringRename goes with the rename road and AfterJournal
// with the two that write in place. A moment its road does not reach would leave the other program
// out, and the row would test nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnotherWriter,
    testing::Values(
        Intrusion{"RenameRoadGameRenamesIn", WriteRoad::Rename, true},
        Intrusion{"RenameRoadGameWritesInPlace", WriteRoad::Rename, false},
        Intrusion{"HardLinkGameRenamesIn", WriteRoad::HardLinked, true},
        Intrusion{"HardLinkGameWritesInPlace", WriteRoad::HardLinked, false},
        Intrusion{"NoNewFilesGameWritesInPlace", WriteRoad::FolderRefusesNewFiles, false},
        Intrusion{"DuringRenameGameRenamesIn", WriteRoad::Rename, true, When::DuringRename},
        Intrusion{"DuringRenameGameWritesInPlace", WriteRoad::Rename, false, When::DuringRename},
        Intrusion{"AfterJournalHardLinkGameWritesInPlace", WriteRoad::HardLinked, false,
                  When::AfterJournal},
        Intrusion{"AfterJournalNoNewFilesGameWritesInPlace", WriteRoad::FolderRefusesNewFiles,
                  false, When::AfterJournal}),
    [](const auto& info) { return std::string(info.param.name); });

// The game takes the save away as the new file is about to take its name:
// the write does not make it again.
TEST_F(SaveWrite, ASaveTakenAwayDuringTheRenameIsNotMadeAgain)
{
    // A plain rename would make the name again, with the edit under it, and bring back a save that
    // was just removed.
    const ScopedReplaceStep renaming(ReplaceStep::Renaming,
                                     [&] { ASSERT_EQ(::unlink(save.c_str()), 0); });
    const SaveWriteOutcome outcome = WriteSave(save, StoreStamina, {});
    EXPECT_EQ(outcome.status, SaveWriteStatus::Moved);
    EXPECT_FALSE(Exists(save));
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".velmo_e.", 0), 0u)
            << "left behind: " << entry.path();
}

TEST_F(SaveWrite, WithoutAnotherWriterWritesTheEditAndKeepsBothCopies)
{
    const SaveWriteOutcome outcome = WriteSave(save, StoreStamina, {});
    ASSERT_EQ(outcome.status, SaveWriteStatus::Written);
    Bytes expected = original;
    // Worked out from `original` without the writer: only the word at this offset may differ, so a
    // stray change anywhere else in the 1500 bytes fails the comparison.
    testing_support::PutWord(expected, testing_support::PositionOf("ayrith.stamina").first, 777);
    EXPECT_EQ(ReadBytes(save), expected);
    EXPECT_EQ(outcome.written, expected);
    EXPECT_EQ(outcome.backup, backup);
    EXPECT_EQ(ReadBytes(backup), original);
    EXPECT_EQ(ReadBytes(outcome.version), original);
}

// A write by rename gives the save a new file; moved straight after, it is
// still known by that file, not taken for a new save.
TEST_F(SaveWrite, ASaveMovedRightAfterAWriteKeepsItsHistory)
{
    ASSERT_EQ(WriteSave(save, StoreStamina, {}).status, SaveWriteStatus::Written);
    const Bytes edited = ReadBytes(save);
    const std::string moved = folder + "/SLOT2.asd";
    ASSERT_EQ(std::rename(save.c_str(), moved.c_str()), 0);
    // This puts in the same 777 again, yet it counts as a write and keeps what was there. From new
    // to old the history is then `edited`, `original`.
    ASSERT_EQ(WriteSave(moved, StoreStamina, {}).status, SaveWriteStatus::Written);
    const std::vector<SaveVersion> versions = VersionsOf(moved).newestFirst;
    // A save taken for a new one would have only 1 here.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(ReadBytes(versions[0].path), edited);
    EXPECT_EQ(ReadBytes(versions[1].path), original);
}

// --- rules every caller shares -------------------------------------------------

struct Refusal {
    const char* name;
    // Takes the target by reference so that a row can point the write at another file, as the one
    // with the .BAK's name does.
    std::function<void(SaveWrite&, std::string& target)> arrange;
    SaveWriteStatus status;
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

class Refused : public SaveWrite, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, TouchesNeitherTheSaveNorItsBackUp)
{
    std::string target = save;
    GetParam().arrange(*this, target);
    const Bytes before = ReadBytes(target);
    const SaveWriteOutcome outcome = WriteSave(target, StoreStamina, {});
    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_FALSE(Exists(backup));
    EXPECT_TRUE(VersionsOf(target).newestFirst.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(Refusal{"OneByteTooShort",
                            [](SaveWrite& t, std::string&) {
                                WriteBytes(t.save, PatternBytes(SaveSizeForAllStats - 1));
                            },
                            SaveWriteStatus::TooShort},
                    Refusal{
                        "AHundredBytes",
                        [](SaveWrite& t, std::string&) { WriteBytes(t.save, PatternBytes(100)); },
                        SaveWriteStatus::TooShort},
                    Refusal{"NamedLikeItsOwnBackUp",
                            [](SaveWrite& t, std::string& target) {
                                // SLOT1.asd is backed up as SLOT1.BAK, so a save that already has
                                // that name would be its own .BAK.
                                ASSERT_EQ(std::rename(t.save.c_str(), t.backup.c_str()), 0);
                                target = t.backup;
                                // Stands in for the .BAK that must not appear.
                                t.backup = t.folder + "/none";
                            },
                            SaveWriteStatus::OwnBackUpName}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveWrite, ChangedSinceLoadLetsTheLockGoForTheQuestion)
{
    WriteBytes(save, game);
    SaveWriteOptions options;
    options.loaded = original;
    // No waiting: a lock that is held gives Busy at once instead of holding up the test.
    options.wait = std::chrono::milliseconds(0);
    ASSERT_EQ(WriteSave(save, StoreStamina, options).status, SaveWriteStatus::ChangedSinceLoad);
    const SaveLock other(save, std::chrono::milliseconds(0));
    EXPECT_TRUE(other.held()) << "the lock was kept while the user would be asked";
    // With the question of the change answered, the lock that `other` still holds is the one thing
    // left in the way.
    options.overwriteChanged = true;
    EXPECT_EQ(WriteSave(save, StoreStamina, options).status, SaveWriteStatus::Busy);
}

// --- what a restore takes ------------------------------------------------------

struct SourceCase {
    const char* name;
    // An empty path means the case cannot be arranged here, and the test is skipped.
    std::function<std::string(SaveWrite&)> make; // returns the source's path
    bool force;
    RestoreSource::Status status;
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sources : public SaveWrite, public testing::WithParamInterface<SourceCase> {};

TEST_P(Sources, AreOnlyPlainSavesOfTheRightOwner)
{
    const std::string source = GetParam().make(*this);
    if (source.empty())
        GTEST_SKIP() << "needs root to give a file to another user";
    const RestoreSource read = ReadRestoreSource(source, save, false, GetParam().force);
    EXPECT_EQ(read.status, GetParam().status);
    // A refused source must hand over no bytes, so a caller that overlooks the status has nothing
    // to put back.
    if (read.status == RestoreSource::Status::Read)
        EXPECT_EQ(read.bytes, ReadBytes(source));
    else
        EXPECT_TRUE(read.bytes.empty());
}

// A full-length file outside the saves folder, written by the same user as the save: neither its
// length nor its owner can be the reason for a refusal, only the link that leads to it.
std::string SecretOfAnother(SaveWrite& t)
{
    std::string secret = t.dir.file("secret");
    WriteBytes(secret, PatternBytes(1500, 5));
    return secret;
}

// Rows refused with force on show what it does not lift: links, folders, another owner, the save
// itself, a missing file. ShortFileWithForce shows what it does: 100 bytes are read.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sources,
    testing::Values(SourceCase{"ABackUp",
                               [](SaveWrite& t) {
                                   WriteBytes(t.backup, t.game);
                                   return t.backup;
                               },
                               false, RestoreSource::Status::Read},
                    SourceCase{"LinkPlantedUnderTheBackUpsName",
                               [](SaveWrite& t) {
                                   // EXPECT and not ASSERT, since ASSERT needs a function that
                                   // returns void and these return the path.
                                   EXPECT_EQ(
                                       ::symlink(SecretOfAnother(t).c_str(), t.backup.c_str()), 0);
                                   return t.backup;
                               },
                               true, RestoreSource::Status::NotPlain},
                    SourceCase{"FileOfSomebodyElse",
                               [](SaveWrite& t) -> std::string {
                                   if (::geteuid() != 0)
                                       return {};
                                   WriteBytes(t.backup, t.game);
                                   EXPECT_EQ(::chown(t.backup.c_str(), 65534, 65534), 0);
                                   return t.backup;
                               },
                               true, RestoreSource::Status::NotYours},
                    SourceCase{"EmptyFile",
                               [](SaveWrite& t) {
                                   WriteBytes(t.backup, {});
                                   return t.backup;
                               },
                               false, RestoreSource::Status::TooShort},
                    SourceCase{"ShortFileWithForce",
                               [](SaveWrite& t) {
                                   WriteBytes(t.backup, PatternBytes(100));
                                   return t.backup;
                               },
                               true, RestoreSource::Status::Read},
                    SourceCase{"LargerThanAnySave",
                               [](SaveWrite& t) {
                                   // One byte over 64 MiB, 67,108,865 in all. truncate makes a
                                   // file with a hole, so the size costs next to no disk space.
                                   EXPECT_EQ(RunShell("truncate -s 64M " + ShellQuote(t.backup) +
                                                      " && truncate -s +1 " + ShellQuote(t.backup)),
                                             0);
                                   return t.backup;
                               },
                               false, RestoreSource::Status::TooLarge},
                    SourceCase{"TheSaveByAnotherName",
                               [](SaveWrite& t) {
                                   // Two names for one file: the paths differ, so comparing them
                                   // would miss it; what has to be compared is the file itself.
                                   EXPECT_EQ(::link(t.save.c_str(), t.backup.c_str()), 0);
                                   return t.backup;
                               },
                               true, RestoreSource::Status::IsTheSave},
                    SourceCase{"AFolder",
                               [](SaveWrite& t) {
                                   EXPECT_EQ(::mkdir(t.backup.c_str(), 0700), 0);
                                   return t.backup;
                               },
                               true, RestoreSource::Status::NotPlain},
                    SourceCase{"Nothing", [](SaveWrite& t) { return t.backup; }, true,
                               RestoreSource::Status::Missing}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
