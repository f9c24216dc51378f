// Saves that fail part-way, with real faults: each must leave the old file
// byte for byte. These run the save in a child process so that the fault
// (or the kill) hits only it.
#include "components/qorfileio.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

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
    const Outcome outcome = RunCaptured(
        UnderStrace("-e trace=rename -e inject=rename:signal=KILL", SaveTool(file)), work);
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
}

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
