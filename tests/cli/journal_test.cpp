// The journal of a write in place, through velmo_e-stats: a write cut short
// is undone at the next touch of its own save and of no other file, a
// record that cannot be read is kept, and a damaged version is never put
// back. Cut short and faulted with strace, as the user running the suite
// and as an ordinary user.
#include "tests/support/statpositions.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

constexpr uid_t Nobody = 65534;

enum class User { Runner, Ordinary };

// A save with a second hard link, so that every write of it goes in place,
// and private state and runtime folders, all of the user the program runs as.
class Journal : public testing::Test {
public:
    // Public for the tables.
    const Bytes old = PatternBytes(SaveSizeForAllStats, 3);
    // What the killed write was writing, and a torn mix of the two: its
    // first copy of the stat written, not its second.
    const Bytes fresh = WithStamina(WithStamina(old, 0), 1);
    const Bytes torn = WithStamina(old, 0);

protected:
    void Prepare(User user)
    {
        if (!StraceUsable())
            GTEST_SKIP() << "strace cannot trace here";
        // An ordinary user already, or root acting as nobody.
        asNobody = user == User::Ordinary && ::geteuid() == 0;
        if (asNobody && !CanActAsNobody())
            GTEST_SKIP() << "needs setpriv to act as an ordinary user";
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        for (const std::string& folder : {saves, state, runtime})
            ASSERT_EQ(::mkdir(folder.c_str(), folder == saves ? 0755 : 0700), 0);
        WriteBytes(save, old);
        ASSERT_EQ(::link(save.c_str(), (saves + "/other-name.asd").c_str()), 0);
        env = "env XDG_STATE_HOME=" + ShellQuote(state) +
              " XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " ";
        if (asNobody) {
            program = CopyAnyoneCanRun(VELMO_STATS, dir.file("bin"));
            for (const std::string& path : {saves, save, state, runtime})
                ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
            // The tracer runs as that user too.
            ASSERT_EQ(RunShell(env + kAsNobody + "strace -f -qq -o /dev/null true"), 0)
                << "strace cannot trace as an ordinary user here";
        }
    }

    // A file the test made, made the user's.
    void GiveToTheUser(const std::string& path) const
    {
        if (asNobody) {
            ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
        }
    }

    // Runs velmo_e-stats, under strace with `options` where given, the
    // trace written to `trace`.
    CommandOutcome Stats(const std::string& args, const std::string& options = "",
                         const std::string& trace = "/dev/null") const
    {
        const std::string command = ShellQuote(program) + " " + args;
        const std::string traced = options.empty() ? command : UnderStrace(options, command, trace);
        return RunCapturing(
            env + (asNobody ? kAsNobody + std::string("sh -c ") + ShellQuote(traced) : traced),
            dir.path());
    }

    // A write of `path` killed just before its first byte went in: its
    // record is left, and the test puts into the save what the kill left.
    void CutShortAWriteOf(const std::string& path)
    {
        const CommandOutcome run =
            Stats("set --force " + ShellQuote(path) + " ayrith.stamina=1",
                  "-P " + ShellQuote(path) + " -e inject=write:signal=KILL:when=1");
        ASSERT_EQ(run.status, 137) << "the write was not killed: " << run.err;
        ASSERT_EQ(Records().size(), 1u);
    }

    // The names in the journal folder.
    std::vector<std::string> Journaled(const std::string& suffix) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(journal, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(entry.path().string());
        }
        return names;
    }
    std::vector<std::string> Records() const { return Journaled(".rec"); }

    // The one version the history holds of the save.
    std::string Version() const
    {
        std::vector<std::string> versions;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(state))
            if (entry.path().extension() == ".asd")
                versions.push_back(entry.path().string());
        EXPECT_EQ(versions.size(), 1u);
        return versions.empty() ? std::string() : versions[0];
    }

    TempDir dir;
    std::string program = VELMO_STATS;
    const std::string saves = dir.file("saves");
    const std::string save = saves + "/SLOT1.asd";
    const std::string state = dir.file("state");
    const std::string runtime = dir.file("run");
    const std::string journal = state + "/velmo_e/journal";
    std::string env;
    bool asNobody = false;

private:
    static Bytes WithStamina(Bytes bytes, int copy)
    {
        const StatPosition at = PositionOf("ayrith.stamina");
        PutWord(bytes, copy == 0 ? at.first : at.second, 1);
        return bytes;
    }
};

void PrintTo(User user, std::ostream* os)
{
    *os << (user == User::Runner ? "the runner" : "an ordinary user");
}

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

std::string UserName(User user)
{
    return user == User::Runner ? "AsTheRunner" : "AsAnOrdinaryUser";
}

class ByUser : public Journal, public testing::WithParamInterface<User> {
protected:
    void SetUp() override { Prepare(GetParam()); }
};

// --- what the next touch makes of a record -----------------------------------

struct Left {
    const char* name;
    const Bytes Journal::*save;  // what the kill left in the save
    bool damageTheVersion;       // one byte of the version flipped
    const Bytes Journal::*after; // what the save holds after a show
    const char* told;            // in show's errors; "" for nothing
    bool recordStays;
};

void PrintTo(const Left& c, std::ostream* os)
{
    *os << c.name;
}

const Left LeftCases[] = {
    {"TornSaveIsPutBack", &Journal::torn, false, &Journal::old,
     "an earlier write was cut short; its old content was put back from", false},
    // The kill fell after the last byte and before the record went: that
    // write had got through and is never undone.
    {"FinishedWriteStays", &Journal::fresh, false, &Journal::fresh, "", false},
    {"UnstartedWriteLeavesTheSave", &Journal::old, false, &Journal::old, "", false},
    {"DamagedVersionIsNotPutBack", &Journal::torn, true, &Journal::torn,
     "is damaged (its SHA-256 is not the one recorded for it); ", true},
};

class LeftBehind : public Journal, public testing::WithParamInterface<std::tuple<User, Left>> {
protected:
    void SetUp() override { Prepare(std::get<0>(GetParam())); }
};

TEST_P(LeftBehind, NextShowSettlesTheRecord)
{
    const Left& c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(CutShortAWriteOf(save));
    WriteBytes(save, this->*c.save);
    const std::string version = Version();
    if (c.damageTheVersion) {
        Bytes damaged = ReadBytes(version);
        damaged[100] ^= 0x01;
        WriteBytes(version, damaged);
    }

    const std::string trace = dir.file("trace");
    std::ofstream(trace).close();
    GiveToTheUser(trace);
    const CommandOutcome show =
        Stats("show " + ShellQuote(save),
              "-P " + ShellQuote(save) + " -e trace=write,pwrite64,writev,ftruncate", trace);
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(ReadBytes(save), this->*c.after);
    // A read writes into the save only to put its old content back.
    const std::string calls = ReadText(trace);
    EXPECT_EQ(calls.find("write") != std::string::npos,
              c.after == &Journal::old && c.save != c.after)
        << calls;
    if (std::string(c.told).empty())
        EXPECT_EQ(show.err, "");
    else
        EXPECT_NE(show.err.find(save + ": an earlier write was cut short"), std::string::npos)
            << show.err;
    EXPECT_NE(show.err.find(c.told), std::string::npos) << show.err;
    if (c.damageTheVersion) {
        EXPECT_NE(show.err.find(version), std::string::npos) << "which version: " << show.err;
    }
    EXPECT_EQ(Records().size(), c.recordStays ? 1u : 0u);
    if (c.recordStays) {
        // Nothing is written over a save that may be torn.
        const CommandOutcome set = Stats("set --force " + ShellQuote(save) + " ayrith.stamina=5");
        EXPECT_EQ(set.status, 1) << set.err;
        EXPECT_EQ(ReadBytes(save), this->*c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, LeftBehind,
                         testing::Combine(testing::Values(User::Runner, User::Ordinary),
                                          testing::ValuesIn(LeftCases)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    UserName(std::get<0>(info.param));
                         });

// --- a record of another file --------------------------------------------------

// The save is deleted after its write was cut short and a new file takes
// its name and its inode number, which ext4 gives again soon: only the birth
// time tells the two apart. Where the file system gives none of the first
// new files that number, the record is renamed to the new file's number, as
// if it had.
TEST_P(ByUser, RecordOfADeletedSaveIsSetAsideNotAppliedToTheFileThatGotItsInode)
{
    ASSERT_NO_FATAL_FAILURE(CutShortAWriteOf(save));
    WriteBytes(save, torn);
    struct stat was {};
    ASSERT_EQ(::stat(save.c_str(), &was), 0);
    ASSERT_EQ(::unlink(save.c_str()), 0);
    ASSERT_EQ(::unlink((saves + "/other-name.asd").c_str()), 0);
    const Bytes unrelated = PatternBytes(SaveSizeForAllStats, 40);
    bool reused = false;
    for (int i = 0; i < 64 && !reused; ++i) {
        const std::string made = saves + "/new-" + std::to_string(i);
        WriteBytes(made, unrelated);
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        reused = st.st_ino == was.st_ino;
        if (reused) {
            ASSERT_EQ(std::rename(made.c_str(), save.c_str()), 0);
        }
    }
    if (!reused) {
        WriteBytes(save, unrelated);
        struct stat now {};
        ASSERT_EQ(::stat(save.c_str(), &now), 0);
        char name[64];
        std::snprintf(name, sizeof name, "/%llx-%llx.rec",
                      static_cast<unsigned long long>(now.st_dev),
                      static_cast<unsigned long long>(now.st_ino));
        ASSERT_EQ(std::rename(Records().at(0).c_str(), (journal + name).c_str()), 0);
    }
    GiveToTheUser(save);

    const CommandOutcome show = Stats("show " + ShellQuote(save));
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(ReadBytes(save), unrelated);
    EXPECT_NE(show.err.find("it was set aside as " + journal + "/"), std::string::npos) << show.err;
    EXPECT_EQ(Records().size(), 0u);
    EXPECT_EQ(Journaled(".set-aside").size(), 1u) << "the record was not kept";
    // Told once.
    const CommandOutcome again = Stats("show " + ShellQuote(save));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(ReadBytes(save), unrelated);
}

// A save moved away after its write was cut short: its record names the
// path it had, and nothing is put back where the path no longer leads.
TEST_P(ByUser, RecordOfAMovedSaveIsSetAside)
{
    ASSERT_NO_FATAL_FAILURE(CutShortAWriteOf(save));
    WriteBytes(save, torn);
    const std::string moved = saves + "/moved.asd";
    ASSERT_EQ(std::rename(save.c_str(), moved.c_str()), 0);

    const CommandOutcome show = Stats("show " + ShellQuote(moved));
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(ReadBytes(moved), torn);
    EXPECT_NE(show.err.find("names " + save + ", another file than " + moved), std::string::npos)
        << show.err;
    EXPECT_EQ(Journaled(".set-aside").size(), 1u);
}

// --- a torn save put right ------------------------------------------------------

struct Mend {
    const char* name;
    bool hardLinked; // the restore writes in place; else it renames a new file in
};

void PrintTo(const Mend& c, std::ostream* os)
{
    *os << c.name;
}

class TornSave : public Journal, public testing::WithParamInterface<std::tuple<User, Mend>> {
protected:
    void SetUp() override { Prepare(std::get<0>(GetParam())); }
};

// A torn save whose version is damaged takes no edit, but a restore of a
// whole file puts it right: the record of the write cut short no longer
// tells of the save, and nothing later takes the save for torn.
TEST_P(TornSave, WholeFileRestoreMendsItAndSettlesTheRecord)
{
    const Mend& c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(CutShortAWriteOf(save));
    WriteBytes(save, torn);
    const std::string version = Version();
    Bytes damaged = ReadBytes(version);
    damaged[100] ^= 0x01;
    WriteBytes(version, damaged);
    if (!c.hardLinked) {
        ASSERT_EQ(::unlink((saves + "/other-name.asd").c_str()), 0);
    }
    const CommandOutcome set = Stats("set --force " + ShellQuote(save) + " ayrith.stamina=5");
    ASSERT_EQ(set.status, 1) << set.err;
    EXPECT_NE(set.err.find("velmo_e-stats restore"), std::string::npos) << set.err;
    const CommandOutcome stats =
        Stats("restore --stats-only --version 1 --force " + ShellQuote(save));
    EXPECT_EQ(stats.status, 1) << "stats put into a torn save: " << stats.err;
    EXPECT_EQ(ReadBytes(save), torn);

    // The .BAK the cut-short write made holds the old content.
    const CommandOutcome restore = Stats("restore " + ShellQuote(save));
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadBytes(save), old);
    EXPECT_EQ(Records().size(), 0u);
    // Renamed in, the save is another file and the record is left over;
    // written in place, the restore's own record took its name.
    EXPECT_EQ(Journaled(".set-aside").size(), c.hardLinked ? 0u : 1u);
    EXPECT_EQ(restore.err.find("no longer tells of it") != std::string::npos, !c.hardLinked)
        << restore.err;

    const CommandOutcome show = Stats("show " + ShellQuote(save));
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.err, "");
    const CommandOutcome after = Stats("set " + ShellQuote(save) + " ayrith.stamina=5");
    EXPECT_EQ(after.status, 0) << after.err;
}

const Mend MendCases[] = {{"InPlace", true}, {"RenamedIn", false}};

INSTANTIATE_TEST_SUITE_P(Roads, TornSave,
                         testing::Combine(testing::Values(User::Runner, User::Ordinary),
                                          testing::ValuesIn(MendCases)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    UserName(std::get<0>(info.param));
                         });

// --- a record that cannot be read ----------------------------------------------

struct Unreadable {
    const char* name;
    const char* call;
    bool onTheFolder; // the record is opened in the journal's folder
};

void PrintTo(const Unreadable& c, std::ostream* os)
{
    *os << c.name;
}

class RecordUnreadable : public Journal,
                         public testing::WithParamInterface<std::tuple<User, Unreadable>> {
protected:
    void SetUp() override { Prepare(std::get<0>(GetParam())); }
};

// Only a record that is not there ends: one that failed to open or to read
// stays, the show says the save may be torn, and the next show puts it back.
TEST_P(RecordUnreadable, IsKeptAndTheSaveToldMaybeTorn)
{
    const Unreadable& c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(CutShortAWriteOf(save));
    WriteBytes(save, torn);
    const std::string record = Records().at(0);

    const CommandOutcome faulted =
        Stats("show " + ShellQuote(save), "-P " + ShellQuote(c.onTheFolder ? journal : record) +
                                              " -e inject=" + c.call + ":error=EIO");
    EXPECT_EQ(faulted.status, 0) << faulted.err;
    EXPECT_NE(faulted.err.find(save + " may be torn: the record of an earlier write of it, " +
                               record + ", cannot be read"),
              std::string::npos)
        << faulted.err;
    EXPECT_EQ(ReadBytes(save), torn);
    ASSERT_EQ(Records(), std::vector<std::string>{record}) << "the record was dropped";
    const CommandOutcome set = Stats("set --force " + ShellQuote(save) + " ayrith.stamina=5",
                                     "-P " + ShellQuote(c.onTheFolder ? journal : record) +
                                         " -e inject=" + c.call + ":error=EIO");
    EXPECT_EQ(set.status, 1) << "written over a save that may be torn: " << set.err;
    EXPECT_EQ(ReadBytes(save), torn);

    const CommandOutcome show = Stats("show " + ShellQuote(save));
    EXPECT_NE(show.err.find("its old content was put back"), std::string::npos) << show.err;
    EXPECT_EQ(ReadBytes(save), old);
}

INSTANTIATE_TEST_SUITE_P(Faults, RecordUnreadable,
                         testing::Combine(testing::Values(User::Runner, User::Ordinary),
                                          testing::Values(Unreadable{"OpenFails", "openat", true},
                                                          Unreadable{"ReadFails", "read", false})),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    UserName(std::get<0>(info.param));
                         });

// --- the order of a write in place ---------------------------------------------

// The record is on disk, its content synced, renamed into place and its
// folder synced, before the first byte of the save is written; a power cut
// before any of these leaves a save that was not touched yet.
TEST_P(ByUser, RecordIsSyncedBeforeTheFirstByteOfTheSave)
{
    const std::string trace = dir.file("trace");
    std::ofstream(trace).close();
    GiveToTheUser(trace);
    const CommandOutcome set =
        Stats("set --force " + ShellQuote(save) + " ayrith.stamina=1",
              "-y -e trace=write,pwrite64,writev,fsync,fdatasync,rename,renameat,renameat2", trace);
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(ReadBytes(save), fresh);

    // The steps, in the order the trace has them, up to the save's first byte.
    std::vector<std::string> steps;
    std::ifstream in(trace);
    const std::string inJournal = "<" + journal + "/";
    for (std::string line; std::getline(in, line);) {
        const auto has = [&line](const std::string& text) {
            return line.find(text) != std::string::npos;
        };
        if ((has("write(") || has("pwrite64(") || has("writev(")) && has("<" + save + ">")) {
            steps.emplace_back("save written");
            break;
        }
        if (has("fsync(") && has(inJournal))
            steps.emplace_back("record synced");
        else if ((has("fsync(") || has("fdatasync(")) && has("<" + journal + ">"))
            steps.emplace_back("journal synced");
        else if (has("rename") && has("<" + journal + ">") && has(".rec\""))
            steps.emplace_back("record named");
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"record synced", "record named", "journal synced",
                                               "save written"}));
}

// --- what a killed write leaves in the journal --------------------------------

// A writer killed between naming its new record and renaming it leaves the
// record under a hidden name; the next writer, of any save, removes it.
TEST_P(ByUser, TempRecordOfAKilledWriteIsRemovedByTheNextWriter)
{
    const CommandOutcome killed =
        Stats("set --force " + ShellQuote(save) + " ayrith.stamina=1",
              "-P " + ShellQuote(journal) + " -e inject=rename,renameat,renameat2:signal=KILL");
    ASSERT_EQ(killed.status, 137) << killed.err;
    ASSERT_EQ(Journaled(".tmp").size(), 1u) << "the kill left no temporary record";
    EXPECT_EQ(ReadBytes(save), old);

    const std::string second = saves + "/SLOT2.asd";
    WriteBytes(second, old);
    ASSERT_EQ(::link(second.c_str(), (saves + "/SLOT2-other-name.asd").c_str()), 0);
    GiveToTheUser(second);
    const CommandOutcome next = Stats("set --force " + ShellQuote(second) + " ayrith.stamina=1");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ReadBytes(second), fresh);
    EXPECT_EQ(Journaled(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(Records(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Users, ByUser, testing::Values(User::Runner, User::Ordinary),
                         [](const auto& info) { return UserName(info.param); });

} // namespace
