#include "tests/support/testfiles.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace {

using testing_support::Exists;
using testing_support::TempDir;
using testing_support::WriteBytes;

// A probe process: one copy of the editor as the guard sees it.
class Probe {
public:
    explicit Probe(const QProcessEnvironment& env, const char* program = INSTANCE_PROBE,
                   const QStringList& more = {})
    {
        process_.setProcessEnvironment(env);
        process_.start(QString::fromUtf8(program), QStringList{QStringLiteral("AppMutex")} + more);
    }
    ~Probe() { Kill(); }

    // "runs", "refused" or "unguarded".
    std::string Answer()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000))
                return "no answer";
        return QString::fromUtf8(process_.readLine()).chopped(1).toStdString();
    }
    // The answer to come within `ms` milliseconds, or "no answer".
    std::string AnswerWithin(int ms)
    {
        if (!process_.canReadLine() && !process_.waitForReadyRead(ms))
            return "no answer";
        return Answer();
    }
    // Ends the probe the way a crash would: nothing of its own lets go of the lock.
    void Kill()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class InstanceGuardTest : public testing::Test {
protected:
    InstanceGuardTest()
    {
        env_.insert("HOME", QString::fromStdString(dir_.file("home")));
        env_.insert("XDG_CACHE_HOME", QString::fromStdString(Cache()));
        env_.remove("XDG_RUNTIME_DIR");
    }
    std::string Runtime() const { return dir_.file("run"); }
    std::string Cache() const { return dir_.file("cache"); }
    void UseRuntime(mode_t mode)
    {
        ASSERT_EQ(mkdir(Runtime().c_str(), 0700), 0);
        ASSERT_EQ(chmod(Runtime().c_str(), mode), 0);
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime()));
    }
    std::unique_ptr<Probe> Start() { return std::make_unique<Probe>(env_); }
    // A copy that takes files from later ones (with no file), or a later copy
    // that hands `file` over.
    std::unique_ptr<Probe> StartHandOver(std::optional<std::string> file = std::nullopt)
    {
        return std::make_unique<Probe>(env_, HANDOVER_PROBE,
                                       file ? QStringList{QString::fromStdString(*file)}
                                            : QStringList{});
    }

    TempDir dir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
};

TEST_F(InstanceGuardTest, SecondCopyIsRefusedUntilTheFirstEnds)
{
    UseRuntime(0700);
    auto first = Start();
    ASSERT_EQ(first->Answer(), "runs");
    auto second = Start();
    EXPECT_EQ(second->Answer(), "refused");
    auto third = Start();
    EXPECT_EQ(third->Answer(), "refused");

    first->Kill();
    auto after = Start();
    EXPECT_EQ(after->Answer(), "runs");
}

// Checking for a lock and then making it were two steps; copies started at the
// same moment could all slip between them.
TEST_F(InstanceGuardTest, CopiesStartedTogetherLetExactlyOneRun)
{
    UseRuntime(0700);
    std::vector<std::unique_ptr<Probe>> copies(8);
    for (auto& copy : copies)
        copy = Start();
    int running = 0;
    for (auto& copy : copies) {
        const std::string answer = copy->Answer();
        ASSERT_TRUE(answer == "runs" || answer == "refused") << answer;
        running += answer == "runs";
    }
    EXPECT_EQ(running, 1);
}

struct FolderCase {
    const char* name;
    mode_t runtimeMode;     // 0: no runtime folder is set
    bool cacheUsable;       // false: the cache folder cannot be made
    const char* lockFolder; // below the test folder; nullptr: no lock can be made
};

// Without a lock no copy runs: two windows on one save would each write
// their own stale copy of it.

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstanceGuardFolderTest : public InstanceGuardTest,
                                public testing::WithParamInterface<FolderCase> {};

TEST_P(InstanceGuardFolderTest, LockLiesOnlyInAPrivateFolder)
{
    const FolderCase& c = GetParam();
    if (c.runtimeMode != 0)
        UseRuntime(c.runtimeMode);
    if (!c.cacheUsable)
        WriteBytes(Cache(), {'x'});

    auto first = Start();
    ASSERT_EQ(first->Answer(), c.lockFolder ? "runs" : "unguarded");
    auto second = Start();
    EXPECT_EQ(second->Answer(), c.lockFolder ? "refused" : "unguarded");

    if (c.lockFolder) {
        const std::string folder = dir_.file(c.lockFolder);
        EXPECT_TRUE(Exists(folder + "/AppMutex"));
        EXPECT_EQ(ModeOf(folder), 0700u);
    }
    if (c.runtimeMode != 0 && c.runtimeMode != 0700) {
        EXPECT_FALSE(Exists(Runtime() + "/velmo_e"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstanceGuardFolderTest,
    testing::Values(FolderCase{"PrivateRuntime", 0700, true, "run/velmo_e"},
                    FolderCase{"WorldWritableRuntime", 0777, true, "cache/velmo_e"},
                    FolderCase{"GroupReadableRuntime", 0750, true, "cache/velmo_e"},
                    FolderCase{"NoRuntime", 0, true, "cache/velmo_e"},
                    FolderCase{"NothingWritable", 0, false, nullptr}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// Something else left under the lock's name in our own folder (a dangling
// link, a FIFO) would refuse every open and leave every copy unguarded.
struct PlantedEntry {
    const char* name;
    void (*plant)(const std::string& path);
};

void PrintTo(const PlantedEntry& c, std::ostream* os)
{
    *os << c.name;
}

class PlantedLockEntry : public InstanceGuardTest,
                         public testing::WithParamInterface<PlantedEntry> {};

TEST_P(PlantedLockEntry, IsReplacedAndStillGuards)
{
    UseRuntime(0700);
    const std::string folder = Runtime() + "/velmo_e";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    GetParam().plant(folder + "/AppMutex");

    auto first = Start();
    ASSERT_EQ(first->Answer(), "runs");
    auto second = Start();
    EXPECT_EQ(second->Answer(), "refused");
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/AppMutex").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlantedLockEntry,
    testing::Values(PlantedEntry{"DanglingLink",
                                 [](const std::string& path) {
                                     ASSERT_EQ(symlink("missing", path.c_str()), 0);
                                 }},
                    PlantedEntry{"LinkToAFile",
                                 [](const std::string& path) {
                                     WriteBytes(path + ".target", {'x'});
                                     ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()),
                                               0);
                                 }},
                    PlantedEntry{
                        "Fifo",
                        [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }}),
    [](const testing::TestParamInfo<PlantedEntry>& info) { return info.param.name; });

// Handing a file to the copy that runs.

bool IsSocket(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST_F(InstanceGuardTest, FileOfALaterCopyReachesTheRunningOne)
{
    UseRuntime(0700);
    auto running = StartHandOver();
    ASSERT_EQ(running->Answer(), "listening");
    for (const std::string path :
         {"/saves/SLOT1.asd", "/saves/セーブ データ/スロット 2.ASD", "/saves/a\\b;'$(x)'.asd"}) {
        SCOPED_TRACE(path);
        auto later = StartHandOver(path);
        EXPECT_EQ(later->Answer(), "handed over");
        EXPECT_EQ(running->Answer(), "received " + path);
    }
    auto withoutFile = StartHandOver();
    EXPECT_EQ(withoutFile->Answer(), "refused");
}

struct HandOverFolderCase {
    const char* name;
    mode_t runtimeMode;     // 0: no runtime folder is set
    const char* lockFolder; // below the test folder
};

void PrintTo(const HandOverFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandOverFolderTest : public InstanceGuardTest,
                           public testing::WithParamInterface<HandOverFolderCase> {};

TEST_P(HandOverFolderTest, SocketLiesBesideTheLock)
{
    const HandOverFolderCase& c = GetParam();
    if (c.runtimeMode != 0)
        UseRuntime(c.runtimeMode);
    auto running = StartHandOver();
    ASSERT_EQ(running->Answer(), "listening");
    const std::string folder = dir_.file(c.lockFolder);
    EXPECT_TRUE(Exists(folder + "/AppMutex"));
    EXPECT_TRUE(IsSocket(folder + "/AppMutex.socket"));
    EXPECT_EQ(ModeOf(folder), 0700u);
    if (c.runtimeMode != 0 && c.runtimeMode != 0700) {
        EXPECT_FALSE(Exists(Runtime() + "/velmo_e"));
    }
    auto later = StartHandOver("/saves/SLOT1.asd");
    EXPECT_EQ(later->Answer(), "handed over");
    EXPECT_EQ(running->Answer(), "received /saves/SLOT1.asd");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, HandOverFolderTest,
    testing::Values(HandOverFolderCase{"PrivateRuntime", 0700, "run/velmo_e"},
                    HandOverFolderCase{"WorldWritableRuntime", 0777, "cache/velmo_e"},
                    HandOverFolderCase{"NoRuntime", 0, "cache/velmo_e"}),
    [](const testing::TestParamInfo<HandOverFolderCase>& info) { return info.param.name; });

// A socket's address holds 107 bytes; a runtime folder may lie deeper than that.
TEST_F(InstanceGuardTest, FileReachesTheRunningOneThroughARuntimeFolderDeeperThanAnAddress)
{
    const std::string deep = Runtime() + '/' + std::string(70, 'd') + '/' + std::string(70, 'e');
    std::filesystem::create_directories(deep);
    ASSERT_EQ(chmod(deep.c_str(), 0700), 0);
    env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(deep));
    auto running = StartHandOver();
    ASSERT_EQ(running->Answer(), "listening");
    EXPECT_TRUE(IsSocket(deep + "/velmo_e/AppMutex.socket"));
    auto later = StartHandOver("/saves/SLOT1.asd");
    EXPECT_EQ(later->Answer(), "handed over");
    EXPECT_EQ(running->Answer(), "received /saves/SLOT1.asd");
}

// A copy that crashed leaves its socket behind; the next one must not trip on it.
TEST_F(InstanceGuardTest, SocketOfACrashedCopyIsReplaced)
{
    UseRuntime(0700);
    auto crashed = StartHandOver();
    ASSERT_EQ(crashed->Answer(), "listening");
    crashed->Kill();
    ASSERT_TRUE(IsSocket(Runtime() + "/velmo_e/AppMutex.socket"));

    auto running = StartHandOver();
    ASSERT_EQ(running->Answer(), "listening");
    auto later = StartHandOver("/saves/SLOT1.asd");
    EXPECT_EQ(later->Answer(), "handed over");
    EXPECT_EQ(running->Answer(), "received /saves/SLOT1.asd");
}

// A later copy that hangs up right after sending (killed, say) still has its
// file taken, and neither ends nor stops the running copy.
TEST_F(InstanceGuardTest, LaterCopyHangingUpBeforeTheAnswerLeavesTheRunningOneListening)
{
    UseRuntime(0700);
    auto running = StartHandOver();
    ASSERT_EQ(running->Answer(), "listening");

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Through a descriptor of the folder: its path may pass the 107 bytes an
    // address holds.
    const int folder = open((Runtime() + "/velmo_e").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = "/proc/self/fd/" + std::to_string(folder) + "/AppMutex.socket";
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(folder);
    const std::string path = "/saves/gone.asd";
    std::string message = {'\0', '\0', '\0', static_cast<char>(path.size())};
    message += path;
    ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
    close(fd);
    EXPECT_EQ(running->Answer(), "received " + path);

    auto later = StartHandOver("/saves/SLOT1.asd");
    EXPECT_EQ(later->Answer(), "handed over");
    EXPECT_EQ(running->Answer(), "received /saves/SLOT1.asd");
}

// The lock is held but nobody takes files (the holder is busy starting, or
// takes none): the later copy gives up after a while instead of hanging.
TEST_F(InstanceGuardTest, LaterCopyGivesUpWhenNobodyTakesTheFile)
{
    UseRuntime(0700);
    auto holder = Start();
    ASSERT_EQ(holder->Answer(), "runs");
    auto later = StartHandOver("/saves/SLOT1.asd");
    EXPECT_EQ(later->AnswerWithin(30000), "not taken");
}

} // namespace
