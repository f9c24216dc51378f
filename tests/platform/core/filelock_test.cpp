/*
 * Checks that writers of one save exclude each other through lock files kept in a private folder,
 * whatever name each of them uses for the save. Building a SaveLock takes the lock or waits for
 * it, and its state then tells how that ended. The fixture points the environment at a home and
 * runtime folder of its own before any lock is built, so the lock files a test lists are its own.
 * Several tests keep a first lock in scope and judge a second one built meanwhile; others look at
 * what is left on disk.
 */
#include "platform/core/filelock.h"
#include "tests/support/problemprint.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::WriteBytes;
using State = SaveLock::State;

class SaveLockTest : public testing::Test {
protected:
    SaveLockTest()
    {
        env_.Set("HOME", dir_.file("home"));
        env_.Set("XDG_RUNTIME_DIR", Runtime());
        // Removed so that a cache folder set by whoever runs the tests plays no part; the last
        // test sets its own.
        env_.Remove("XDG_CACHE_HOME");
        ::mkdir(Runtime().c_str(), 0700);
        ::mkdir(dir_.file("home").c_str(), 0700);
        WriteBytes(Save(), {'0'});
    }
    std::string Runtime() const { return dir_.file("run"); }
    std::string LockFolder() const { return Runtime() + "/velmo_e"; }
    std::string Save() const { return dir_.file("SLOT1.asd"); }

    // Names every entry in the folder, not only locks. Before the first lock the folder may not
    // exist, and the iterator would throw, so that case gives an empty list. The order is up to
    // the file system: callers sort, or expect at most one file.
    std::vector<std::string> LockFiles() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(LockFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(LockFolder()))
                names.push_back(entry.path().string());
        return names;
    }

    TempDir dir_;
    ScopedEnvironment env_;
};

// Each row gives a second name for the save (or, where the save does not
// exist yet, for its path); a writer through it must wait for the first.
struct NameCase {
    const char* name;
    std::string (*secondName)(const TempDir& dir, const std::string& save);
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveLockNames : public SaveLockTest, public testing::WithParamInterface<NameCase> {};

TEST_P(SaveLockNames, EveryNameOfOneSaveSharesTheLock)
{
    // The second name is made before the first lock, because making it may change the disk:
    // FileNotMadeYet removes the save, so both locks are taken on a path with no file behind it.
    const std::string second = GetParam().secondName(dir_, Save());
    const SaveLock first(Save(), std::nullopt);
    ASSERT_TRUE(first.held()) << first.problem();

    // A limit of 0ms tries without waiting, so a held lock shows as Busy at once; std::nullopt
    // above sets no limit.
    const SaveLock blocked(second, 0ms);
    EXPECT_EQ(blocked.state(), State::Busy);

    // A different save in the same folder must still be free, or one lock would block the whole
    // folder.
    WriteBytes(dir_.file("SLOT2.asd"), {'0'});
    const SaveLock other(dir_.file("SLOT2.asd"), 0ms);
    EXPECT_TRUE(other.held());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveLockNames,
    testing::Values(NameCase{"SameName",
                             [](const TempDir&, const std::string& save) { return save; }},
                    NameCase{"SymbolicLink",
                             [](const TempDir& dir, const std::string& save) {
                                 std::filesystem::create_directory(dir.file("links"));
                                 std::filesystem::create_symlink(save, dir.file("links/save"));
                                 return dir.file("links/save");
                             }},
                    NameCase{"LinkToALink",
                             [](const TempDir& dir, const std::string& save) {
                                 std::filesystem::create_symlink(save, dir.file("one"));
                                 std::filesystem::create_symlink(dir.file("one"), dir.file("two"));
                                 return dir.file("two");
                             }},
                    NameCase{"HardLink",
                             [](const TempDir& dir, const std::string& save) {
                                 std::filesystem::create_hard_link(save, dir.file("SLOT1.hard"));
                                 return dir.file("SLOT1.hard");
                             }},
                    NameCase{"AnotherSpelling",
                             [](const TempDir& dir, const std::string&) {
                                 return dir.path() + "/./home/../SLOT1.asd";
                             }},
                    NameCase{"FileNotMadeYet",
                             [](const TempDir& dir, const std::string&) {
                                 // Both writers would make the same new file.
                                 std::filesystem::remove(dir.file("SLOT1.asd"));
                                 return dir.file("SLOT1.asd");
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// Anyone who can read a save could take a lock on the save itself.
TEST_F(SaveLockTest, ALockOnTheSaveItselfStallsNobody)
{
    const int fd = ::open(Save().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock ties a lock to one opening of the file, so this conflicts with any other opening, even
    // in this process. A SaveLock that locked the save itself would find it taken and be Busy.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const SaveLock lock(Save(), 0ms);
    EXPECT_TRUE(lock.held()) << lock.problem();
    ::close(fd);
}

// A killed writer's lock file goes with the next lock taken; one that is
// held stays.
TEST_F(SaveLockTest, LocksLeftByKilledWritersAreRemovedByTheNext)
{
    const std::string other = dir_.file("SLOT2.asd");
    WriteBytes(other, {'0'});
    const SaveLock held(other, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.held());
    const std::string heldFile = LockFiles().at(0);
    // Nobody holds these files: they are written and closed, like those of a writer that died.
    const std::string left = LockFolder() + "/save-00000000000000aa-00000000000000bb.lock";
    const std::string leftByName = LockFolder() + "/name-00000000000000cc.lock";
    const std::string notALock = LockFolder() + "/notes.txt";
    for (const std::string& path : {left, leftByName, notALock})
        WriteBytes(path, {});

    {
        // The block ends before the listing, so this lock's own file is gone again and only the
        // held one and the foreign notes.txt remain.
        const SaveLock next(Save(), std::chrono::milliseconds(0));
        ASSERT_TRUE(next.held());
    }
    std::vector<std::string> files = LockFiles();
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected{heldFile, notALock};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
}

TEST_F(SaveLockTest, WaitRunsOutAfterItsLimitAndIsToldOnce)
{
    const SaveLock holder(Save(), std::nullopt);
    ASSERT_TRUE(holder.held());
    int told = 0;
    // The callback is due after 20ms and the wait ends after 150ms, which leaves room for several
    // more calls; a count of 1 shows that it is not repeated.
    const SaveLock waiter(
        Save(), 150ms, [&] { ++told; }, 20ms);
    EXPECT_EQ(waiter.state(), State::Busy);
    EXPECT_EQ(told, 1);

    int toldWithoutWait = 0;
    const SaveLock quick(
        Save(), 0ms, [&] { ++toldWithoutWait; }, 20ms);
    EXPECT_EQ(quick.state(), State::Busy);
    EXPECT_EQ(toldWithoutWait, 0);
}

TEST_F(SaveLockTest, WaiterGetsTheLockOnceTheHolderLetsGo)
{
    auto holder = std::make_unique<SaveLock>(Save(), std::nullopt);
    ASSERT_TRUE(holder->held());
    std::atomic<bool> released{false};
    std::thread letGo([&] {
        std::this_thread::sleep_for(100ms);
        // Set before the release: the waiter can return the moment the lock is free, and with the
        // two steps swapped it could read false.
        released = true;
        holder->Release();
    });
    const SaveLock waiter(Save(), std::nullopt);
    EXPECT_TRUE(waiter.held());
    EXPECT_TRUE(released);
    letGo.join();
    EXPECT_EQ(holder->state(), State::Released);
}

// Writers that replace the save by renaming give it a new identity at every
// write; ten of them, each adding one, must still see each other's work.
TEST_F(SaveLockTest, WritersReplacingTheSaveByRenamingKeepEveryChange)
{
    constexpr int kWriters = 10;
    constexpr int kRounds = 5;
    WriteBytes(Save(), {'0'});
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                // Held from the read to the rename and let go at the end of each round. Without it
                // two writers could both read 7 and both write 8, losing one change.
                const SaveLock lock(Save(), std::nullopt);
                ASSERT_TRUE(lock.held());
                const auto bytes = ReadBytes(Save());
                const int count = std::stoi(std::string(bytes.begin(), bytes.end()));
                const std::string next = std::to_string(count + 1);
                const std::string temp = Save() + "." + std::to_string(w) + ".new";
                WriteBytes(temp, {next.begin(), next.end()});
                std::filesystem::rename(temp, Save());
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    const auto bytes = ReadBytes(Save());
    // Ten writers with five rounds each bring the 0 to 50.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::to_string(kWriters * kRounds));
    EXPECT_TRUE(LockFiles().empty());
}

TEST_F(SaveLockTest, LinkPlantedUnderTheLocksNameIsReplacedAndItsTargetLeftAlone)
{
    std::string lockName;
    {
        // Taken once to learn the file's name. The save is not changed in between, so the second
        // lock below is expected under the same name.
        const SaveLock lock(Save(), std::nullopt);
        ASSERT_EQ(LockFiles().size(), 1u);
        lockName = LockFiles().front();
    }
    EXPECT_TRUE(LockFiles().empty());
    const std::string victim = dir_.file("victim");
    WriteBytes(victim, {'v'});
    std::filesystem::create_symlink(victim, lockName);

    const SaveLock lock(Save(), 0ms);
    EXPECT_TRUE(lock.held()) << lock.problem();
    EXPECT_FALSE(std::filesystem::is_symlink(lockName));
    EXPECT_EQ(ReadBytes(victim), testing_support::Bytes{'v'});
}

TEST_F(SaveLockTest, NoPrivateFolderMeansNoLockAndSaysWhy)
{
    env_.Remove("XDG_RUNTIME_DIR");
    // Both places are closed: the runtime folder is unset and the cache path is a plain file. HOME
    // still names a usable folder, and the lock must be refused all the same.
    env_.Set("XDG_CACHE_HOME", dir_.file("cache"));
    WriteBytes(dir_.file("cache"), {'x'}); // no folder can be made below a file

    testing::internal::CaptureStderr();
    const SaveLock lock(Save(), std::nullopt);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(lock.state(), State::Unavailable);
    EXPECT_NE(lock.problem().path.find(dir_.file("cache")), std::string::npos) << lock.problem();
}

} // namespace
