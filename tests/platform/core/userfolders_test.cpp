/*
 * Checks where FindUserFolder puts the config, state and runtime folders, that it leaves them at
 * mode 0700, and which things in their place it refuses. Each test gets a temporary home and a
 * cleared set of base directory variables, prepares the disk, asks for the folder and then looks
 * at the result with StatusOf. Refusals are gathered through a teller that is set for the whole
 * process, so the tests that set one put it back to nullptr before their local list goes away.
 */
#include "platform/core/userfolders.h"
#include "tests/support/problemprint.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testing_support::ScopedEnvironment;
using testing_support::TempDir;

// Permission bits and owner of one path, taken before and after a lookup to show whether the
// lookup changed them.
struct Status {
    mode_t mode;
    uid_t uid;
};

Status StatusOf(const std::string& path)
{
    // lstat looks at a symbolic link itself, not at its target, so the planted link in the refusal
    // tests is what gets compared. If the call fails the test is marked failed, but the function
    // goes on and returns the zeroed values.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid};
}

// Every test has a home of its own and none of the base directory variables.
class UserFolderTest : public testing::Test {
protected:
    UserFolderTest()
    {
        // Both members exist by the time this body runs. env_ is declared after home_ and is
        // therefore destroyed first, before the folder that HOME names.
        env_.Set("HOME", home_.path());
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            env_.Remove(name);
    }
    std::string InHome(const std::string& relative) const { return home_.file(relative); }

    TempDir home_;
    ScopedEnvironment env_;
};

struct WhereCase {
    const char* name;
    UserFolderKind kind;
    std::vector<std::pair<const char*, const char*>> variables; // values below the home
    mode_t runtimeMode;                                         // 0: no runtime folder made
    const char* expected;                                       // below the home
};

void PrintTo(const WhereCase& c, std::ostream* os)
{
    *os << c.name;
}

class UserFolderWhere : public UserFolderTest, public testing::WithParamInterface<WhereCase> {};

TEST_P(UserFolderWhere, LiesWhereTheVariablesSayAndIsMadePrivate)
{
    const WhereCase& c = GetParam();
    // A value with a leading slash is placed below the home: "/settings/deep" becomes
    // settings/deep in it. A value without one is set unchanged, which is how "relative/config"
    // reaches the lookup as a relative path.
    for (const auto& [name, value] : c.variables)
        env_.Set(name, value[0] == '/' ? InHome(value + 1) : value);
    if (c.runtimeMode != 0) {
        ASSERT_EQ(::mkdir(InHome("run").c_str(), 0700), 0);
        // The umask can take bits away from the mode given to mkdir, so chmod sets the exact one.
        // Under a umask of 077 a folder made with 0755 would end up private, and the case of the
        // folder open to others would test nothing.
        ASSERT_EQ(::chmod(InHome("run").c_str(), c.runtimeMode), 0);
    }

    const UserFolder folder = FindUserFolder(c.kind);
    ASSERT_TRUE(folder) << folder.problem;
    EXPECT_EQ(folder.path, InHome(c.expected));
    EXPECT_EQ(StatusOf(folder.path).mode, 0700u);
    EXPECT_EQ(StatusOf(folder.path).uid, ::geteuid());
}

// The variables' values and the expected paths are both relative to the home. In the passed-over
// case /run exists at 0755, so the answer is .cache/velmo_e; with the same variable and 0700 it is
// run/velmo_e. The case names become test names, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UserFolderWhere,
    testing::Values(
        WhereCase{"ConfigInHome", UserFolderKind::Config, {}, 0, ".config/velmo_e"},
        WhereCase{"ConfigFromItsVariable",
                  UserFolderKind::Config,
                  {{"XDG_CONFIG_HOME", "/settings/deep"}},
                  0,
                  "settings/deep/velmo_e"},
        WhereCase{"RelativeVariableIsIgnored",
                  UserFolderKind::Config,
                  {{"XDG_CONFIG_HOME", "relative/config"}},
                  0,
                  ".config/velmo_e"},
        WhereCase{"StateInHome", UserFolderKind::State, {}, 0, ".local/state/velmo_e"},
        WhereCase{"StateFromItsVariable",
                  UserFolderKind::State,
                  {{"XDG_STATE_HOME", "/state"}},
                  0,
                  "state/velmo_e"},
        WhereCase{"RuntimeInThePrivateRuntimeFolder",
                  UserFolderKind::Runtime,
                  {{"XDG_RUNTIME_DIR", "/run"}},
                  0700,
                  "run/velmo_e"},
        WhereCase{"RuntimeFolderOpenToOthersIsPassedOver",
                  UserFolderKind::Runtime,
                  {{"XDG_RUNTIME_DIR", "/run"}},
                  0755,
                  ".cache/velmo_e"},
        WhereCase{"NoRuntimeFolderMeansTheCache", UserFolderKind::Runtime, {}, 0, ".cache/velmo_e"},
        WhereCase{"MissingRuntimeFolderMeansTheCache",
                  UserFolderKind::Runtime,
                  {{"XDG_RUNTIME_DIR", "/gone"}, {"XDG_CACHE_HOME", "/cache"}},
                  0,
                  "cache/velmo_e"}),
    [](const auto& info) { return std::string(info.param.name); });

// Backup tools and `mkdir -p` leave folders at 0755; the user's own folder is
// closed again and used, its content kept.
class OpenedUpFolder : public UserFolderTest, public testing::WithParamInterface<mode_t> {};

TEST_P(OpenedUpFolder, IsMendedAndUsed)
{
    const std::string folder = InHome(".config/velmo_e");
    std::filesystem::create_directories(folder);
    testing_support::WriteBytes(folder + "/registry.json", {'{', '}'});
    // The mode is set last, once the folder and its file exist, so that the lookup meets exactly
    // the mode under test.
    ASSERT_EQ(::chmod(folder.c_str(), GetParam()), 0);

    const UserFolder found = FindUserFolder(UserFolderKind::Config);
    ASSERT_TRUE(found) << found.problem;
    EXPECT_EQ(found.path, folder);
    EXPECT_EQ(StatusOf(folder).mode, 0700u);
    EXPECT_EQ(testing_support::ReadBytes(folder + "/registry.json"),
              (testing_support::Bytes{'{', '}'}));
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenedUpFolder, testing::Values(0755, 0777, 0750, 0701),
                         [](const auto& info) {
                             // Spells the mode's three octal digits, since to_string would print
                             // it in decimal. For 0750, which is 488: 488 / 64 is 7, 488 / 8 % 8
                             // is 5 and 488 % 8 is 0, giving Mode750.
                             return "Mode" + std::to_string(info.param / 64) +
                                    std::to_string(info.param / 8 % 8) +
                                    std::to_string(info.param % 8);
                         });

// Turns a problem into its printed text, so that problems can be stored and compared as strings.
std::string Shown(const Problem& problem)
{
    std::ostringstream shown;
    shown << problem;
    return shown.str();
}

struct RefusedCase {
    const char* name;
    // Creates the entry that stands in the folder's way. It runs when the parent exists but the
    // folder itself does not, and before the first lookup.
    void (*plant)(const std::string& folder, const std::string& home);
    bool needsRoot;
    ProblemKind kind; // what the refusal says
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedFolder : public UserFolderTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFolder, IsNeitherUsedNorChangedAndIsToldOnce)
{
    // Has to come before the planting, because the chown there fails for an ordinary user.
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::string folder = InHome(".local/state/velmo_e");
    // Makes the parent and no more: mkdir and symlink in the plants fail if the last name is
    // already taken.
    std::filesystem::create_directories(InHome(".local/state"));
    GetParam().plant(folder, home_.path());
    const Status before = StatusOf(folder);

    std::vector<std::string> told;
    // The teller holds a reference to told. No ASSERT stands between here and the reset, so the
    // test cannot return early and leave a dangling teller behind.
    SetFolderProblemTeller([&told](const Problem& problem) { told.push_back(Shown(problem)); });
    const UserFolder first = FindUserFolder(UserFolderKind::State);
    const UserFolder second = FindUserFolder(UserFolderKind::State);
    SetFolderProblemTeller(nullptr);

    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(first.problem.kind, GetParam().kind);
    EXPECT_EQ(first.problem.path, folder);
    EXPECT_EQ(StatusOf(folder).mode, before.mode);
    EXPECT_EQ(StatusOf(folder).uid, before.uid);
    // Once, naming the folder.
    EXPECT_EQ(told, std::vector<std::string>{Shown(first.problem)});
}

// A front end that words its own messages gets each refusal once, and
// nothing goes to stderr behind its back.
TEST_F(UserFolderTest, ARefusalGoesToTheTellerSetInsteadOfStderr)
{
    const std::string folder = InHome(".local/state/velmo_e");
    std::filesystem::create_directories(InHome(".local/state"));
    // A regular file under the folder's name is enough for a refusal, and needs no root.
    testing_support::WriteBytes(folder, {'x'});
    std::vector<std::string> told;
    SetFolderProblemTeller([&told](const Problem& problem) { told.push_back(Shown(problem)); });

    // The capture spans both lookups, so a message written on the repeated one would show up as
    // well.
    testing::internal::CaptureStderr();
    const UserFolder first = FindUserFolder(UserFolderKind::State);
    const UserFolder second = FindUserFolder(UserFolderKind::State);
    const std::string written = testing::internal::GetCapturedStderr();
    SetFolderProblemTeller(nullptr);

    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(told, std::vector<std::string>{Shown(first.problem)});
    EXPECT_EQ(written, "");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, RefusedFolder,
    testing::Values(RefusedCase{"SymbolicLink",
                                [](const std::string& folder, const std::string& home) {
                                    // A failing ASSERT in these functions leaves the function, not
                                    // the test that called it; the test goes on to StatusOf, which
                                    // then reports the missing entry too.
                                    ASSERT_EQ(::mkdir((home + "/elsewhere").c_str(), 0755), 0);
                                    ASSERT_EQ(
                                        ::symlink((home + "/elsewhere").c_str(), folder.c_str()),
                                        0);
                                },
                                false, ProblemKind::FolderIsLink},
                    RefusedCase{"RegularFile",
                                [](const std::string& folder, const std::string&) {
                                    testing_support::WriteBytes(folder, {'x'});
                                },
                                false, ProblemKind::NotAFolder},
                    RefusedCase{"SomeoneElsesFolder",
                                [](const std::string& folder, const std::string&) {
                                    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
                                    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                                },
                                true, ProblemKind::OthersFolder}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
