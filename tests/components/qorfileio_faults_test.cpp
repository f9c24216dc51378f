// Saves that fail part-way, with real faults: each must leave the old file
// byte for byte. These run the save in a child process so that the fault
// (or the kill) hits only it.
#include "components/qorfileio.h"
#include "platform/core/savehistory.h"
#include "tests/support/problemprint.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"
#include "tests/support/writeroads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testing_support;

constexpr const char* kWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
constexpr const char* kReadError = "ｽﾄﾘｰﾑからの読み込みｴﾗｰ";
const std::string kOutOfMemory = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

std::string SaveTool(const std::string& file)
{
    // Stores a word that differs from the pattern, so a finished save shows.
    return std::string(SAVE_TOOL) + " " + ShellQuote(file) + " 0 65535";
}

struct Outcome {
    int status;
    std::string output;
};

Outcome RunCaptured(const std::string& command, const TempDir& dir)
{
    const std::string out = dir.file("output.txt");
    Outcome outcome{RunShell(command + " >" + ShellQuote(out) + " 2>/dev/null"), ""};
    const Bytes text = ReadBytes(out);
    outcome.output.assign(text.begin(), text.end());
    return outcome;
}

struct InjectedFault {
    const char* name;
    const char* strace;  // what strace does to the save
    int status;          // the tool's exit status
    const char* message; // its ErrMsg, or "" when it was killed
};

void PrintTo(const InjectedFault& c, std::ostream* os)
{
    *os << c.name;
}

// Puts the file's name in place of "{file}".
std::string Expand(std::string options, const std::string& file)
{
    if (const auto at = options.find("{file}"); at != std::string::npos)
        options.replace(at, 6, ShellQuote(file));
    return options;
}

// Points this process's private state folder at `path` while it lives.
class StateHome {
public:
    explicit StateHome(const std::string& path)
    {
        if (const char* old = std::getenv("XDG_STATE_HOME"))
            old_ = old;
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome()
    {
        if (old_)
            ::setenv("XDG_STATE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

private:
    std::optional<std::string> old_;
};

// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class InjectedFaults : public testing::TestWithParam<InjectedFault> {};

TEST_P(InjectedFaults, LeaveTheOldFileUntouched)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    if (kUnderAddressSanitizer && std::string(GetParam().strace).find("write") != std::string::npos)
        GTEST_SKIP() << "the sanitizer runtime's own writes would take the injected fault";
    TempDir work;
    TempDir saves;
    const std::string file = saves.file("save.asd");
    const Bytes original = PatternBytes(70000);
    WriteBytes(file, original);
    // With the save's history in place, the first write and rename of the run
    // are the save's own.
    ASSERT_FALSE(KeepVersionOf(file).path.empty());

    const Outcome outcome =
        RunCaptured(UnderStrace(Expand(GetParam().strace, file), SaveTool(file)), work);

    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_EQ(outcome.output, GetParam().message);
    EXPECT_EQ(ReadBytes(file), original);
    if (GetParam().status != 2) {
        EXPECT_EQ(RunShell("test $(ls -A " + ShellQuote(saves.path()) + " | wc -l) -eq 1"), 0)
            << "a stray file was left beside the save";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedFaults,
    testing::Values(
        InjectedFault{"write_error", "-e trace=write -e inject=write:error=EIO:when=1", 1,
                      kWriteError},
        InjectedFault{"flush_error", "-e trace=fsync -e inject=fsync:error=EIO", 1, kWriteError},
        InjectedFault{"killed_while_writing", "-e trace=write -e inject=write:signal=KILL", 137,
                      ""},
        InjectedFault{"read_error_on_load", "-P {file} -e trace=read -e inject=read:error=EIO", 2,
                      kReadError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveFaults, KilledJustBeforeTheRenameLeavesTheOldFile)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    TempDir work;
    TempDir saves;
    const std::string file = saves.file("save.asd");
    const Bytes original = PatternBytes(5000);
    WriteBytes(file, original);
    ASSERT_FALSE(KeepVersionOf(file).path.empty());
    const Outcome outcome = RunCaptured(
        UnderStrace("-e inject=rename,renameat,renameat2:signal=KILL", SaveTool(file)), work);
    EXPECT_EQ(outcome.status, 137);
    EXPECT_EQ(ReadBytes(file), original);
}

TEST(SaveFaults, AFullFileSystemLeavesTheOldFile)
{
    if (!CanUnshareMounts())
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    TempDir work;
    const std::string mnt = work.file("small");
    const std::string original = work.file("original.asd");
    WriteBytes(original, PatternBytes(40 * 1024));
    // 40 KiB on a 64 KiB file system: the new copy beside it cannot fit.
    const std::string script =
        "mkdir " + ShellQuote(mnt) + " && mount -t tmpfs -o size=64k tmpfs " + ShellQuote(mnt) +
        " && cp " + ShellQuote(original) + " " + ShellQuote(mnt + "/save.asd") + " && { " +
        SaveTool(mnt + "/save.asd") + "; echo \" $?\"; cmp -s " + ShellQuote(original) + " " +
        ShellQuote(mnt + "/save.asd") + " && echo same; ls -A " + ShellQuote(mnt) + " | wc -l; }";
    const Outcome outcome = RunCaptured("unshare -m sh -c " + ShellQuote(script), work);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, std::string(kWriteError) + " 1\nsame\n1\n");
}

TEST(SaveFaults, AReadOnlyFolderRefusesTheSaveWithTheCreateFailure)
{
    if (!CanUnshareMounts())
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    TempDir work;
    TempDir saves;
    const std::string file = saves.file("save.asd");
    WriteBytes(file, PatternBytes(100));
    const std::string dir = ShellQuote(saves.path());
    const std::string script = "mount --bind " + dir + " " + dir + " && mount -o remount,bind,ro " +
                               dir + " " + dir + " && " + SaveTool(file) + "; echo \" $?\"";
    const Outcome outcome = RunCaptured("unshare -m sh -c " + ShellQuote(script), work);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "ﾌｧｲﾙ " + file + " を作成できません 1\n");
    EXPECT_EQ(ReadBytes(file), PatternBytes(100));
}

TEST(SaveFaults, AFolderThatRefusesNewFilesIsWrittenInPlace)
{
    TempDir state;
    const StateHome home(state.path());
    TempDir saves;
    const std::string file = saves.file("save.asd");
    WriteBytes(file, PatternBytes(100));
    if (RunShell("chattr +i " + ShellQuote(saves.path()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system";
    TQorFileDump image(nullptr);
    image.FileName = file;
    ASSERT_TRUE(image.LoadFile());
    image.WriteWord(0xBEEF, 10);
    const bool saved = image.SaveFile();
    RunShell("chattr -i " + ShellQuote(saves.path()));
    EXPECT_TRUE(saved) << image.ErrMsg;
    Bytes expected = PatternBytes(100);
    PutWord(expected, 10, 0xBEEF);
    EXPECT_EQ(ReadBytes(file), expected);
    const SaveVersions history = VersionsOf(file);
    ASSERT_EQ(history.newestFirst.size(), 1u) << history.problem;
    EXPECT_EQ(ReadBytes(history.newestFirst[0].path), PatternBytes(100))
        << "the history lacks the content written over";
}

// --- the roads of a write, killed or failing at each step ----------------------

const std::string kRollbackNote = "元のﾃﾞｰﾀを ";

// The contents of a save's history, oldest first.
std::vector<Bytes> HistoryOf(const std::string& file)
{
    std::vector<Bytes> contents;
    for (const SaveVersion& version : VersionsOf(file).newestFirst)
        contents.insert(contents.begin(), ReadBytes(version.path));
    return contents;
}

// A save on one road of the write: replaced by renaming a new file over it,
// or written in place because another name shares it or its folder takes no
// new files. Each has its own private state folder for its history.
class SaveOnRoad {
public:
    explicit SaveOnRoad(WriteRoad road) : home_(state.path())
    {
        WriteBytes(file, original);
        road_.emplace(road, file);
    }

    // Why this machine cannot take the road; empty when it is taken.
    const std::string& Unavailable() const { return road_->Unavailable(); }

    // save_tool over the save with this road's state folder, under strace
    // with `options` (written to `trace`) unless `traced` is false.
    std::string Command(const std::string& options, const std::string& trace = "/dev/null",
                        bool traced = true) const
    {
        const std::string env = "XDG_STATE_HOME=" + ShellQuote(state.path()) + " ";
        return env + (traced ? UnderStrace(options, SaveTool(file), trace) : SaveTool(file));
    }

    // The old content again, and no history.
    void Reset() const
    {
        WriteBytes(file, original);
        std::error_code ignored;
        std::filesystem::remove_all(state.file("velmo_e"), ignored);
    }

    std::vector<Bytes> History() const { return HistoryOf(file); }

    TempDir state;
    TempDir saves;
    const std::string file = saves.file("save.asd");
    const std::string other = saves.file("other-name.asd"); // the second name of HardLinked
    const Bytes original = PatternBytes(5000);
    const Bytes written = [this] {
        Bytes bytes = original;
        PutWord(bytes, 0, 65535);
        return bytes;
    }();

private:
    StateHome home_;
    std::optional<RoadTaken> road_; // taken once the save is there, left before its folder goes
};

struct InPlaceFault {
    const char* name;
    const char* strace; // what strace does to the save
    int status;
    bool onlyInHistory; // the old content could not be put back; its version is named
};

void PrintTo(const InPlaceFault& c, std::ostream* os)
{
    *os << c.name;
}

class InPlaceFaults : public testing::TestWithParam<InPlaceFault> {};

// Writing in place destroys the old content as it goes: after any failure it
// is back in the file, or only in its history version, which is named.
TEST_P(InPlaceFaults, LeaveTheOldContentInTheFileOrInANamedVersion)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    const InPlaceFault& c = GetParam();
    if (kUnderAddressSanitizer && std::string(c.strace).find("write:error") != std::string::npos)
        GTEST_SKIP() << "the sanitizer runtime's own writes would take the injected fault";
    const SaveOnRoad save(WriteRoad::HardLinked);
    TempDir work;

    const Outcome outcome = RunCaptured(save.Command(Expand(c.strace, save.file)), work);

    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(ReadBytes(save.other), ReadBytes(save.file)) << "the names came apart";
    EXPECT_EQ(save.History(), std::vector<Bytes>{save.original});
    if (!c.onlyInHistory) {
        EXPECT_EQ(ReadBytes(save.file), save.original);
        if (c.status == 1) {
            EXPECT_EQ(outcome.output, kWriteError);
        }
        return;
    }
    if (c.status == 1) {
        EXPECT_EQ(outcome.output, std::string(kWriteError) + "\n" + kRollbackNote +
                                      VersionsOf(save.file).newestFirst.at(0).path +
                                      " に保存しました");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceFaults,
    testing::Values(
        InPlaceFault{"WriteFailsOnce", "-P {file} -e trace=write -e inject=write:error=EIO:when=1",
                     1, false},
        InPlaceFault{"DiskFullOnce", "-P {file} -e trace=write -e inject=write:error=ENOSPC:when=1",
                     1, false},
        InPlaceFault{"FlushFailsOnce", "-P {file} -e trace=fsync -e inject=fsync:error=EIO:when=1",
                     1, false},
        InPlaceFault{"FlushNeverWorks", "-P {file} -e trace=fsync -e inject=fsync:error=EIO", 1,
                     true},
        InPlaceFault{"KilledWhileWriting", "-P {file} -e trace=write -e inject=write:signal=KILL",
                     137, true}),
    [](const auto& info) { return std::string(info.param.name); });

class CrashPoints : public testing::TestWithParam<RoadRow> {};

// Kills the write at every system call in turn: each time the save is the
// old content or the new (or, written in place, torn with the old content in
// the history), the history lacks at most the killed write, and the next
// write goes through, keeps what it wrote over and leaves nothing of ours
// beside the save.
TEST_P(CrashPoints, EveryKillLeavesOldOrNewAndTheHistoryWhole)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    const SaveOnRoad save(GetParam().road);
    if (!save.Unavailable().empty())
        GTEST_SKIP() << save.Unavailable();
    TempDir work;
    const std::string trace = work.file("trace.txt");
    ASSERT_EQ(RunCaptured(save.Command("", trace), work).status, 0);
    ASSERT_EQ(ReadBytes(save.file), save.written);
    const std::vector<TracedCall> points = TracedCallsFrom(trace, save.file + '"');
    ASSERT_GT(points.size(), 10u);

    std::map<std::string, int> outcomes;
    for (const TracedCall& point : points) {
        SCOPED_TRACE(point.syscall + " #" + std::to_string(point.nth));
        save.Reset();
        const Outcome killed = RunCaptured(save.Command(KillAt(point)), work);
        EXPECT_EQ(killed.status, 137) << "the run did not reach this call";
        const Bytes now = ReadBytes(save.file);
        // The killed write kept the old content or nothing; once the save
        // has changed, it is kept.
        const std::vector<Bytes> history = save.History();
        EXPECT_LE(history.size(), 1u);
        for (const Bytes& version : history)
            EXPECT_EQ(version, save.original);
        if (now == save.original)
            ++outcomes["old"];
        else if (now == save.written)
            ++outcomes["new"];
        else
            ++outcomes["torn"];
        if (now != save.original) {
            EXPECT_EQ(history, std::vector<Bytes>{save.original})
                << "the save changed and its old content is not in the history";
        }
        if (GetParam().road == WriteRoad::HardLinked) {
            EXPECT_EQ(ReadBytes(save.other), now) << "the names came apart";
        }

        ASSERT_EQ(RunCaptured(save.Command("", "/dev/null", false), work).status, 0);
        EXPECT_EQ(ReadBytes(save.file), save.written);
        std::vector<Bytes> expected = {save.original};
        if (now != save.original)
            expected.push_back(now);
        EXPECT_EQ(save.History(), expected) << "the next write did not keep what it wrote over";
        std::vector<std::string> beside = {"save.asd"};
        if (GetParam().road == WriteRoad::HardLinked)
            beside.insert(beside.begin(), "other-name.asd");
        EXPECT_EQ(FilesIn(save.saves.path()), beside);
    }
    std::string summary;
    for (const auto& [what, count] : outcomes)
        summary += " " + what + ": " + std::to_string(count);
    std::cout << "[ crash points ] " << points.size() << " calls;" << summary << '\n';
}

INSTANTIATE_TEST_SUITE_P(Roads, CrashPoints, testing::ValuesIn(kWriteRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs `body` in a child whose address space is capped at 256 MiB; returns
// the child's exit status.
template <typename Body> int WithLittleMemory(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OutOfMemory, AGrowthThatCannotBeHadLeavesTheImageUnchanged)
{
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
    TempDir dir;
    const std::string big = dir.file("big.asd");
    ASSERT_EQ(RunShell("truncate -s 1500M " + ShellQuote(big)), 0);
    EXPECT_EQ(WithLittleMemory([&] {
                  TQorFileDump image(nullptr);
                  image.WriteWord(0x1234, 0);
                  image.WriteByte(1, 1'000'000'000);
                  const bool grew = image.ErrMsg == kOutOfMemory && image.ImageSize() == 2;
                  image.ErrMsg.clear();
                  image.FileName = big;
                  const bool loaded = !image.LoadFile() && image.ErrMsg == kOutOfMemory &&
                                      image.ImageSize() == 2 && image.ReadWord(0) == 0x1234;
                  return grew && loaded;
              }),
              0);
}

TEST(OutOfMemory, AFileBeyondTheLargestImageIsRefused)
{
    TempDir dir;
    const std::string huge = dir.file("huge.asd");
    ASSERT_EQ(RunShell("truncate -s 3G " + ShellQuote(huge)), 0);
    TQorFileDump image(nullptr);
    image.FileName = huge;
    EXPECT_FALSE(image.LoadFile());
    EXPECT_EQ(image.ErrMsg, kOutOfMemory);
    EXPECT_EQ(image.ImageSize(), 0);
}

} // namespace
