#include "tests/support/testfiles.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

using testing_support::Exists;
using testing_support::TempDir;
using testing_support::WriteBytes;

// A probe process: one copy of the editor as the guard sees it.
class Probe {
public:
    explicit Probe(const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(INSTANCE_PROBE), {QStringLiteral("AppMutex")});
    }
    ~Probe() { Kill(); }

    // "runs" or "refused".
    std::string Answer()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000))
                return "no answer";
        return process_.readLine().trimmed().toStdString();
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
    ASSERT_EQ(first->Answer(), "runs");
    auto second = Start();
    EXPECT_EQ(second->Answer(), c.lockFolder ? "refused" : "runs");

    if (c.lockFolder) {
        const std::string folder = dir_.file(c.lockFolder);
        EXPECT_TRUE(Exists(folder + "/AppMutex"));
        EXPECT_EQ(ModeOf(folder), 0700u);
    }
    if (c.runtimeMode != 0 && c.runtimeMode != 0700) {
        EXPECT_FALSE(Exists(Runtime() + "/AppMutex"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstanceGuardFolderTest,
    testing::Values(FolderCase{"PrivateRuntime", 0700, true, "run"},
                    FolderCase{"WorldWritableRuntime", 0777, true, "cache/velmo_e"},
                    FolderCase{"GroupReadableRuntime", 0750, true, "cache/velmo_e"},
                    FolderCase{"NoRuntime", 0, true, "cache/velmo_e"},
                    FolderCase{"NothingWritable", 0, false, nullptr}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

} // namespace
