/*
 * Checks which process FindGameOf names as the game of a save, and on what evidence. The first
 * part lays out a temporary home with saves, prefixes and a game folder, starts real sleepers
 * whose environment, current folder, program or open files point at the save, and compares the pid
 * and evidence found. The second part writes a folder laid out like /proc and has the search read
 * that instead. Between them the tests fix a ranking: an open save beats a place in the game
 * folder, which beats a matching prefix.
 */
#include "platform/core/gameprocess.h"
#include "tests/support/childprocesses.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A home with a Proton prefix, a Steam game folder and two Wine prefixes
// (one named like the start of the other), a save in three of them. Its Steam
// app is its own to each test process: a stand-in game of another test, run
// at the same time with its app's SteamAppId, would be this one's game too.
const std::string AppId = std::to_string(200000 + ::getpid() % 700000);
// These strings are built from AppId at start-up, in the order they are written here, so AppId
// must stay above CompatData, and that above ProtonPrefix and ProtonSave.
const std::string CompatData = "steam/steamapps/compatdata/" + AppId;
const std::string ProtonPrefix = CompatData + "/pfx";
const std::string ProtonSave =
    ProtonPrefix + "/drive_c/users/steamuser/Saved Games/Velmora/SLOT1.asd";
constexpr char GameFolder[] = "steam/steamapps/common/Velmora";
constexpr char GameFolderSave[] = "steam/steamapps/common/Velmora/save/SLOT2.asd";
constexpr char WinePrefix[] = "wine-velmora";
constexpr char WineSaveFolder[] = "wine-velmora/drive_c/users/player/Documents/Velmora";
constexpr char WineSave[] = "wine-velmora/drive_c/users/player/Documents/Velmora/SLOT3.asd";
constexpr char OtherPrefix[] = "wine";
// Never this process's own app: AppId runs from 200000 to 899999, for example 212345 for process
// 712345.
constexpr char OtherCompatData[] = "steam/steamapps/compatdata/999990";
constexpr char PrefixLink[] = "prefix-link";
constexpr char WineSaveHardLink[] = "SLOT3-hard-link.asd";
// Plain Wine's default prefix links the user's Documents to the home's.
constexpr char DotWine[] = ".wine";
constexpr char DocumentsSave[] = "Documents/Velmora/SLOT1.asd";
constexpr char DocumentsSaveThroughTheLink[] =
    ".wine/drive_c/users/player/Documents/Velmora/SLOT1.asd";
// The stand-in game: Wine's loader running a Windows program.
constexpr char Game[] = "bin/Velmora.exe";
// Named like a Windows program, but a native one: no loader of Wine's runs it.
constexpr char NativeLookalike[] = "native/Velmora.exe";

void MakeHome(const std::string& home)
{
    for (const std::string& save : {ProtonSave, std::string(GameFolderSave), std::string(WineSave),
                                    std::string(DocumentsSave)})
        PutFile((fs::path(home) / save).string(), SaveLikeBytes());
    fs::create_directories(home + "/.wine/drive_c/users/player");
    // With this link .wine/drive_c/users/player/Documents/Velmora/SLOT1.asd and
    // Documents/Velmora/SLOT1.asd are one file, whose real path lies outside the prefix.
    PutLink(home + "/Documents", home + "/.wine/drive_c/users/player/Documents");
    // The manifest ties the game folder to the app and so to its prefix.
    const std::string manifest =
        "\"AppState\"\n{\n\t\"appid\"\t\t\"" + AppId +
        "\"\n\t\"name\"\t\t\"Velmora\"\n\t\"installdir\"\t\t\"Velmora\"\n}\n";
    PutFile(home + "/steam/steamapps/appmanifest_" + AppId + ".acf",
            Bytes(manifest.begin(), manifest.end()));
    MakeStandInGame(home + "/bin");
    MakeStandInGame(home + "/" + GameFolder + "/bin");
    fs::create_directories(home + "/native");
    // The copy is named sleep and started through the link: the process is called Velmora.exe,
    // while /proc/PID/exe leads to native/sleep, which is no loader of Wine's.
    fs::copy_file(home + "/bin/wine64-preloader", home + "/native/sleep");
    PutLink("sleep", home + "/" + NativeLookalike);
    fs::create_directories(home + "/" + OtherPrefix + "/drive_c");
    fs::create_directories(home + "/" + OtherCompatData + "/pfx/drive_c");
    PutLink(home + "/" + WinePrefix, home + "/" + PrefixLink);
    // Lies outside the prefix, so that only the file's identity, not its path, ties it to the
    // save.
    fs::create_hard_link(home + "/" + WineSave, home + "/" + WineSaveHardLink);
}

using Command = std::vector<std::string> (*)(const std::string& home);

// `sh -c` keeps the save open as fd 3 and hands it to sleep.
std::vector<std::string> HoldingOpen(const std::string& file)
{
    // The path travels as $0 rather than inside the script, so its characters need no quoting. The
    // second exec keeps the process id, so the pid started is the one that holds the file.
    return {"sh", "-c", "exec 3<\"$0\"; exec sleep 30", file};
}

std::vector<std::string> JustSleeping(const std::string&)
{
    return {"sleep", "30"};
}

std::vector<std::string> GameAlone(const std::string& home)
{
    return {home + "/" + Game, "30"};
}

// The stand-in game, or a plain sleep, with the launcher's variables.
std::vector<std::string> With(std::vector<std::string> variables, const std::string& program)
{
    // Gives, for example, env WINEPREFIX=/h/wine-velmora /h/bin/Velmora.exe 30. The variables go
    // first and may include options of env such as -u, which env takes only before the
    // assignments. env then becomes the program under the same pid.
    variables.insert(variables.begin(), "env");
    variables.push_back(program);
    variables.emplace_back("30");
    return variables;
}

// What /proc/PID/comm reads once `argv` has become its program.
std::string ProgramOf(const std::vector<std::string>& argv)
{
    // Looks at the end of each argument: the program's path counts wherever it stands, while
    // WINEPREFIX=/h/wine-velmora or a save ending in .asd does not. The name has 11 characters,
    // within the 15 that comm holds.
    for (const std::string& arg : argv)
        if (arg.ends_with("Velmora.exe"))
            return "Velmora.exe";
    return "sleep";
}

// One process, one save and what the search must say of them. An empty found means that no game
// may be reported, which makes the row a test of a false alarm.
struct GameRow {
    const char* name;
    std::string save;   // below the home
    Command command;    // the process started
    std::string folder; // its current folder below the home; empty: the test's
    std::optional<GameEvidence> found;
};

void PrintTo(const GameRow& row, std::ostream* os)
{
    *os << row.name;
}

const std::vector<GameRow>& GameRows()
{
    static const std::vector<GameRow> rows = {
        {"WinePrefixThatHoldsTheSave", WineSave,
         [](const std::string& home) {
             return With({"WINEPREFIX=" + home + "/" + WinePrefix}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"WinePrefixNamedThroughALink", WineSave,
         [](const std::string& home) {
             // The link must be followed and the trailing slash ignored, since the text
             // prefix-link/ is not part of the save's path.
             return With({"WINEPREFIX=" + home + "/" + PrefixLink + "/"}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"SteamCompatDataWhosePfxHoldsTheSave", ProtonSave,
         [](const std::string& home) {
             return With({"STEAM_COMPAT_DATA_PATH=" + home + "/" + CompatData}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"PlainWineSaveInTheHomesDocuments", DocumentsSave,
         [](const std::string& home) {
             // The save's own path, Documents/Velmora/SLOT1.asd, is not below .wine. It belongs to
             // the prefix only through the Documents link inside it, so comparing the two paths
             // alone would miss it.
             return With({"WINEPREFIX=" + home + "/" + DotWine}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"PlainWineSaveNamedThroughThePrefixsLink", DocumentsSaveThroughTheLink,
         [](const std::string& home) {
             return With({"WINEPREFIX=" + home + "/" + DotWine}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"PlainWineDefaultPrefixOfTheGamesHome", DocumentsSave,
         [](const std::string& home) {
             // Takes away any WINEPREFIX the test inherited; Wine then uses .wine in HOME, which
             // here is the test's home.
             return With({"-u", "WINEPREFIX", "HOME=" + home}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"ProtonGameRunningFromBelowItsFolder", GameFolderSave,
         [](const std::string& home) {
             // Three signs point at the save at once: the prefix of the app, its id and the
             // current folder. The folder is the evidence to be reported.
             return With(
                 {"STEAM_COMPAT_DATA_PATH=" + home + "/" + CompatData, "SteamAppId=" + AppId},
                 home + "/" + Game);
         },
         "steam/steamapps/common/Velmora/bin", GameEvidence::InGameFolder},
        {"ProtonGameFolderSaveByThePrefixOfItsApp", GameFolderSave,
         [](const std::string& home) {
             // The save is not in the prefix at all. The way goes from the game folder through the
             // manifest's installdir to the app id, and from there to compatdata.
             return With({"STEAM_COMPAT_DATA_PATH=" + home + "/" + CompatData}, home + "/" + Game);
         },
         "", GameEvidence::Prefix},
        {"SteamAppIdOfTheGameFolder", GameFolderSave,
         [](const std::string& home) { return With({"SteamAppId=" + AppId}, home + "/" + Game); },
         "", GameEvidence::SteamApp},
        {"ProgramInTheGameFolder", GameFolderSave,
         [](const std::string& home) -> std::vector<std::string> {
             return {home + "/" + GameFolder + "/bin/Velmora.exe", "30"};
         },
         "", GameEvidence::InGameFolder},
        {"CurrentFolderIsTheGameFolder", GameFolderSave, GameAlone, GameFolder,
         GameEvidence::InGameFolder},
        {"HoldsTheSaveOpen", WineSave,
         [](const std::string& home) { return HoldingOpen(home + "/" + WineSave); }, "",
         GameEvidence::HoldsSave},
        {"HoldsTheSaveOpenUnderAnotherName", WineSave,
         [](const std::string& home) { return HoldingOpen(home + "/" + WineSaveHardLink); }, "",
         GameEvidence::HoldsSave},
        {"HoldsTheSaveOpenAfterManyOtherFiles", WineSave,
         [](const std::string& home) -> std::vector<std::string> {
             // More than one listing of /proc/PID/fd holds.
             return {"bash", "-c",
                     "for fd in {10..700}; do eval \"exec $fd</dev/null\"; done; "
                     "exec 701<\"$0\"; exec sleep 30",
                     home + "/" + WineSave};
         },
         "", GameEvidence::HoldsSave},
        // False alarms.
        {"PlainProcessWithTheSavesPrefix", WineSave,
         [](const std::string& home) {
             return With({"WINEPREFIX=" + home + "/" + WinePrefix}, "sleep");
         },
         "", std::nullopt},
        {"PlainProcessWithTheAppsVariables", GameFolderSave,
         [](const std::string& home) {
             return With(
                 {"STEAM_COMPAT_DATA_PATH=" + home + "/" + CompatData, "SteamAppId=" + AppId},
                 "sleep");
         },
         "", std::nullopt},
        {"PlainProcessInTheGameFolder", GameFolderSave, JustSleeping, GameFolder, std::nullopt},
        {"ProcessMerelyNamedLikeAWindowsProgram", WineSave,
         [](const std::string& home) {
             // Carries the right prefix and a matching name, so the row fails if the search goes
             // by the name instead of the file that exe leads to.
             return With({"WINEPREFIX=" + home + "/" + WinePrefix}, home + "/" + NativeLookalike);
         },
         "", std::nullopt},
        {"WinePrefixIsTheRoot", WineSave,
         [](const std::string& home) { return With({"WINEPREFIX=/"}, home + "/" + Game); }, "",
         std::nullopt},
        {"WinePrefixIsTheHome", WineSave,
         [](const std::string& home) { return With({"WINEPREFIX=" + home}, home + "/" + Game); },
         "", std::nullopt},
        {"OtherWinePrefixWhoseNameStartsTheSame", WineSave,
         [](const std::string& home) {
             // As text, the path ending in /wine is the start of the one ending in /wine-velmora,
             // so the comparison must stop at whole folder names.
             return With({"WINEPREFIX=" + home + "/" + OtherPrefix}, home + "/" + Game);
         },
         "", std::nullopt},
        {"SteamCompatDataOfAnotherApp", ProtonSave,
         [](const std::string& home) {
             return With({"STEAM_COMPAT_DATA_PATH=" + home + "/" + OtherCompatData},
                         home + "/" + Game);
         },
         "", std::nullopt},
        {"SteamAppIdOfAnotherApp", GameFolderSave,
         [](const std::string& home) { return With({"SteamAppId=999990"}, home + "/" + Game); }, "",
         std::nullopt},
        {"WinePrefixTheSaveIsNotIn", GameFolderSave,
         [](const std::string& home) {
             // The prefix is real and holds a save, but that is SLOT3; SLOT2 lies in the game
             // folder, which the manifest ties to the Proton prefix.
             return With({"WINEPREFIX=" + home + "/" + WinePrefix}, home + "/" + Game);
         },
         "", std::nullopt},
        {"GameBesideTheSaveOutsideAnyGameFolder", WineSave, GameAlone, WineSaveFolder,
         std::nullopt},
        {"ShellInThePrefix", ProtonSave, JustSleeping, ProtonPrefix, std::nullopt},
    };
    return rows;
}

class GameProcessTest : public testing::Test {
protected:
    void SetUp() override { MakeHome(home_.path()); }
    // Bounded: SIGTERM, a grace period, then SIGKILL.
    void TearDown() override { children_.StopAll(); }

    std::string At(const std::string& below) const
    {
        return below.empty() ? std::string() : home_.file(below);
    }

    // Starts `argv` in `folder` and waits until it has become sleep.
    pid_t StartSleeper(const std::vector<std::string>& argv, const std::string& folder = {})
    {
        const pid_t pid = children_.Start(argv, folder);
        EXPECT_GT(pid, 0);
        // Until the last exec has happened the pid still shows the test program, env or a shell,
        // and a search would judge the wrong one. EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        EXPECT_TRUE(children_.WaitUntilRunning(pid, ProgramOf(argv))) << argv.front();
        return pid;
    }

    // Declared before children_, so it is destroyed after them and the home is still there while
    // they are ended.
    TempDir home_;
    ChildProcesses children_;
};

class GameRowTest : public GameProcessTest, public testing::WithParamInterface<GameRow> {};

TEST_P(GameRowTest, FindsTheProcessOfTheSaveAndNoOther)
{
    const GameRow& row = GetParam();
    const pid_t pid = StartSleeper(row.command(home_.path()), At(row.folder));

    const SaveSearch search{home_.path(), {}, 0};

    const std::optional<GameProcess> game = FindGameOf(LocateSave(home_.file(row.save), search));

    if (!row.found) {
        // The message is put together only when the check fails, that is when there is a game, so
        // an empty optional is never dereferenced.
        EXPECT_FALSE(game) << game->pid << " " << game->name;
        return;
    }
    ASSERT_TRUE(game);
    EXPECT_EQ(game->pid, pid);
    EXPECT_EQ(game->name, ProgramOf(row.command(home_.path())));
    EXPECT_EQ(game->evidence, *row.found);
}

INSTANTIATE_TEST_SUITE_P(Processes, GameRowTest, testing::ValuesIn(GameRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameProcessTest, AnotherUsersProcessIsNoGameHoweverItMatches)
{
    if (!CanActAsNobody())
        GTEST_SKIP() << "needs root and setpriv to run a process as nobody";
    // Opened and entered as root, then run as nobody: every rule but the user matches.
    StartSleeper(
        {"sh", "-c",
         std::string("exec 3<\"$0\"; exec ") + kAsNobody + "env WINEPREFIX=\"$1\" sleep 30",
         home_.file(ProtonSave), home_.file(ProtonPrefix)},
        home_.file(ProtonPrefix));

    EXPECT_FALSE(FindGameOf(home_.file(ProtonSave)));
}

TEST_F(GameProcessTest, RootEditingAPlayersSaveSeesThePlayersGame)
{
    if (!CanActAsNobody())
        GTEST_SKIP() << "needs root and setpriv to run a process as nobody";
    // This is the difference from the test above: once nobody owns the save, a process of nobody's
    // counts although the search runs as root.
    ASSERT_EQ(::chown(home_.file(ProtonSave).c_str(), 65534, 65534), 0);
    // Opened as root and handed on: the home's 0700 parents keep nobody out.
    const pid_t pid =
        StartSleeper({"sh", "-c", std::string("exec 3<\"$0\"; exec ") + kAsNobody + "sleep 30",
                      home_.file(ProtonSave)});

    const std::optional<GameProcess> game = FindGameOf(home_.file(ProtonSave));

    ASSERT_TRUE(game);
    EXPECT_EQ(game->pid, pid);
    EXPECT_EQ(game->evidence, GameEvidence::HoldsSave);
}

TEST_F(GameProcessTest, NothingIsFoundOnceTheGameHasEnded)
{
    const pid_t pid =
        StartSleeper(With({"WINEPREFIX=" + home_.file(WinePrefix)}, home_.file(Game)));
    // Must be found first; otherwise the empty answer after the stop would prove nothing.
    ASSERT_TRUE(FindGameOf(home_.file(WineSave)));

    children_.Stop(pid);

    EXPECT_FALSE(FindGameOf(home_.file(WineSave)));
}

// /proc lists in the order of process ids. Each round starts two processes
// of a stronger kind with a weaker one between: the first of them wins.
// One thread sees them in that order; more share them out and must agree.
class ThreadCountTest : public GameProcessTest, public testing::WithParamInterface<unsigned> {};

TEST_P(ThreadCountTest, TheStrongestMatchWinsAndTheFirstOfEquals)
{
    const std::vector<std::string> byEnvironment =
        With({"STEAM_COMPAT_DATA_PATH=" + home_.file(CompatData)}, home_.file(Game));
    const std::vector<std::string> bySleeping = {"sleep", "30"};
    const std::vector<std::string> byFolder = GameAlone(home_.path());
    const std::vector<std::string> byHolding = HoldingOpen(home_.file(ProtonSave));
    const std::string inGameFolder = home_.file(GameFolder);
    struct Round {
        std::vector<std::string> stronger;
        std::string folder;
        std::vector<std::string> weaker; // none matches in round one
        std::string weakerFolder;
        GameEvidence evidence;
    };
    // Processes of earlier rounds keep running, so each round must beat those too. In round three
    // nine are alive: two that hold the save, three in the game folder, three with the prefix and
    // one plain sleep; the first holder is the right answer.
    const std::vector<Round> rounds = {
        {byEnvironment, "", bySleeping, "", GameEvidence::Prefix},
        {byFolder, inGameFolder, byEnvironment, "", GameEvidence::InGameFolder},
        {byHolding, "", byFolder, inGameFolder, GameEvidence::HoldsSave},
    };
    for (const Round& round : rounds) {
        // Starts strong, weak, strong, and relies on process ids growing in that order. Only the
        // first pid is kept, since no other answer is right.
        const pid_t first = StartSleeper(round.stronger, round.folder);
        StartSleeper(round.weaker, round.weakerFolder);
        StartSleeper(round.stronger, round.folder);

        const std::optional<GameProcess> game =
            FindGameOf(home_.file(ProtonSave), {.threads = GetParam()});

        ASSERT_TRUE(game);
        EXPECT_EQ(game->pid, first);
        EXPECT_EQ(game->evidence, round.evidence);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadCountTest, testing::Values(1U, 4U), [](const auto& info) {
    return info.param == 1 ? std::string("OneThread") : std::to_string(info.param) + "Threads";
});

TEST_F(GameProcessTest, ThisProcessIsNoGame)
{
    // The test process itself now holds the save open, the strongest evidence there is, and after
    // the chdir it also works from within the prefix. It must be passed over all the same.
    const int save = ::open(home_.file(WineSave).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(save, 0);
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    ASSERT_EQ(::chdir(home_.file(WinePrefix).c_str()), 0);

    const std::optional<GameProcess> game = FindGameOf(home_.file(WineSave));

    // Goes back before the verdict, since the current folder belongs to the whole process and
    // would carry over into later tests.
    EXPECT_EQ(::fchdir(here), 0);
    ::close(here);
    ::close(save);
    EXPECT_FALSE(game) << game->pid << " " << game->name;
}

// A folder laid out like /proc, for what real processes cannot be made to
// do on demand: vanish halfway, belong to another user without root.
constexpr char WineLoader[] = "/usr/lib/wine/wine64-preloader";

// One process to be written into the fake /proc. The defaults describe a faultless process run by
// Wine's loader, so a row names only what differs.
struct FakeProcess {
    const char* pid;                  // "self": this process's
    const char* matches;              // "environment", "folder", "open save" or ""
    const char* flaw = "";            // "other user", "no status", "no uid", "no name", "editor"
    const char* program = WineLoader; // what /proc/PID/exe leads to
};

struct FakeProcRow {
    const char* name;
    std::vector<FakeProcess> processes;
    const char* foundPid; // empty: none
    // Not looked at when foundPid is empty.
    GameEvidence evidence;
};

void PrintTo(const FakeProcRow& row, std::ostream* os)
{
    *os << row.name;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Writes the files and links that describe one process. The matches field decides which sign
// points at the save, and flaw takes away or changes one thing, so a row shows the effect of that
// alone.
void MakeFakeProcess(const std::string& proc, const FakeProcess& fake, const std::string& home)
{
    const std::string pid = std::string(fake.pid) == "self" ? std::to_string(::getpid()) : fake.pid;
    const std::string folder = proc + "/" + pid;
    const std::string flaw = fake.flaw;
    const std::string matches = fake.matches;
    fs::create_directories(folder + "/fd");
    // Any id other than the caller's will do, since it is only text in a file; a real process of
    // another user would need root.
    const uid_t uid = ::getuid() + (flaw == "other user" ? 1 : 0);
    const std::string uidLine = "Uid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                                std::to_string(uid) + "\t" + std::to_string(uid) + "\n";
    if (flaw != "no status")
        WriteText(folder + "/status", "Name:\tgame\nUmask:\t0022\nState:\tS (sleeping)\n" +
                                          (flaw == "no uid" ? "" : uidLine) + "Gid:\t0\t0\t0\t0\n");
    // comm ends in a newline as in the real /proc, and the name found must come without it:
    // game300.exe for process 300.
    if (flaw != "no name")
        WriteText(folder + "/comm", flaw == "editor" ? "velmo_e-stats\n" : "game" + pid + ".exe\n");
    fs::create_directory_symlink("/", folder + "/root");
    // The target need not exist: a symbolic link can lead nowhere, so loader paths of several
    // distributions can be tried on one machine.
    fs::create_symlink(fake.program, folder + "/exe");
    fs::create_directory_symlink(matches == "folder" ? home + "/" + GameFolder : "/",
                                 folder + "/cwd");
    const std::string argv0 = matches == "environment" || matches == "folder"
                                  ? std::string("C:\\Games\\Velmora.exe")
                                  : std::string("sleep");
    // Each NUL is added as a character; inside a string literal it would end the text there. /proc
    // marks the end of arguments and variables in this way.
    WriteText(folder + "/cmdline", argv0 + '\0' + "30" + '\0');
    // Every fake process gets HOME, whose .wine is a default prefix too. That one does not hold
    // the Proton save; only the environment kind adds the prefix that does.
    const std::string environment =
        std::string("HOME=") + home + '\0' +
        (matches == "environment" ? "WINEPREFIX=" + home + "/" + ProtonPrefix + '\0' : "");
    WriteText(folder + "/environ", environment);
    fs::create_symlink("/dev/null", folder + "/fd/0");
    if (matches == "open save")
        fs::create_symlink(home + "/" + ProtonSave, folder + "/fd/3");
}

const std::vector<FakeProcRow>& FakeProcRows()
{
    // Where a flaw is tested, the flawed process has the stronger match and a sound one the
    // weaker. In the row of vanished processes 300, 400 and 500 each hold the save open, so 600
    // with its mere prefix wins only if all three are passed over and the search goes on.
    static const std::vector<FakeProcRow> rows = {
        {"OpenSaveBeatsFolderBeatsEnvironment",
         {{"100", "environment"}, {"200", "folder"}, {"300", "open save"}},
         "300",
         GameEvidence::HoldsSave},
        {"FolderBeatsEnvironment",
         {{"100", "environment"}, {"200", "folder"}},
         "200",
         GameEvidence::InGameFolder},
        {"OtherUsersAreNoGames",
         {{"100", "environment"}, {"300", "open save", "other user"}},
         "100",
         GameEvidence::Prefix},
        {"VanishedAndUnreadableProcessesArePassedOver",
         {{"300", "open save", "no status"},
          {"400", "open save", "no uid"},
          {"500", "open save", "no name"},
          {"600", "environment"}},
         "600",
         GameEvidence::Prefix},
        {"TheEditorsOwnProgramsAreNoGames",
         {{"300", "open save", "editor"}, {"600", "environment"}},
         "600",
         GameEvidence::Prefix},
        {"ThisProcessIsPassedOver", {{"self", "open save"}}, "", GameEvidence::HoldsSave},
        // Wine's programs by every name they have, and programs that are not.
        {"ProtonsLoader",
         {{"100", "environment", "",
           "/home/player/.steam/steam/steamapps/common/Proton 9.0 (Beta)/files/bin/"
           "wine64-preloader"}},
         "100",
         GameEvidence::Prefix},
        {"ThirtyTwoBitLoader",
         {{"100", "environment", "", "/opt/wine-staging/bin/wine-preloader"}},
         "100",
         GameEvidence::Prefix},
        {"LoaderWithoutPreloader",
         {{"100", "environment", "", "/usr/lib/wine/wine64"}},
         "100",
         GameEvidence::Prefix},
        {"DebiansWineServer",
         {{"100", "environment", "", "/usr/lib/wine/wineserver64"}},
         "100",
         GameEvidence::Prefix},
        {"LoaderReplacedWhileItRuns",
         {{"100", "environment", "", "/usr/bin/wine (deleted)"}},
         "100",
         GameEvidence::Prefix},
        {"NativeProgramsAreNoGames",
         {{"100", "environment", "", "/usr/bin/mono"},
          {"200", "folder", "", "/opt/Velmora/Velmora.exe"},
          {"300", "environment", "", "/usr/bin/winetricks"}},
         "",
         GameEvidence::Prefix},
    };
    return rows;
}

class FakeProcTest : public testing::TestWithParam<FakeProcRow> {};

TEST_P(FakeProcTest, GivesTheStrongestMatchOfThisUser)
{
    const FakeProcRow& row = GetParam();
    TempDir home;
    MakeHome(home.path());
    const std::string proc = home.file("proc");
    for (const FakeProcess& fake : row.processes)
        MakeFakeProcess(proc, fake, home.path());
    // What /proc holds beside the processes.
    fs::create_directory_symlink(std::to_string(::getpid()), proc + "/self");
    fs::create_directories(proc + "/sys");
    // Begins with digits but is no process id; a reader that stopped at the first letter would
    // take it for process 12.
    fs::create_directories(proc + "/12ab");

    const std::optional<GameProcess> game = FindGameOf(home.file(ProtonSave), {.root = proc});

    if (std::string(row.foundPid).empty()) {
        EXPECT_FALSE(game) << game->pid;
        return;
    }
    ASSERT_TRUE(game);
    EXPECT_EQ(std::to_string(game->pid), row.foundPid);
    EXPECT_EQ(game->name, std::string("game") + row.foundPid + ".exe");
    EXPECT_EQ(game->evidence, row.evidence);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FakeProcTest, testing::ValuesIn(FakeProcRows()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
