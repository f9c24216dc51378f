// Runs velmo_e-stats find as a child process over fixture homes.
#include "tests/support/childprocesses.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using namespace testing_support;

// Expected paths go through here because the program's output is compared with the path after
// symbolic links are resolved. `canonical` throws when the path does not exist, so a file must be
// in place before its expected path is built.
std::string Real(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

// Where the build made the Japanese locale, for systems that lack one.
const std::string JapaneseLocales = VELMO_TEST_LOCPATH;

// Runs `find` with `home` as the whole of what it may know of the user, in
// English unless `locale` says otherwise.
CommandOutcome FindIn(const std::string& home, const LayoutEnvironment& environment,
                      const std::vector<std::string>& args, const std::string& output,
                      const std::string& locale = "LC_ALL=C.UTF-8")
{
    // Variables of whoever runs the suite could lead the search out of `home`, so they are dropped
    // first. LANGUAGE goes too because gettext prefers it to LC_ALL when choosing messages, and
    // TZ=UTC lets the tests spell out fixed times. `locale` goes in unquoted so that it can hold
    // several assignments; a caller quotes the values inside it.
    std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u WINEPREFIX -u LANGUAGE " +
                          locale + " TZ=UTC HOME=" + ShellQuote(home);
    // These come after the `-u` options, so a layout can set again a variable that was just
    // dropped. Values are quoted for the shell, names are not.
    for (const auto& [name, value] : environment)
        command += " " + name + "=" + ShellQuote(value);
    command += " " + ShellQuote(VELMO_STATS) + " find";
    for (const std::string& arg : args)
        command += " " + ShellQuote(arg);
    return RunCapturing(command, output);
}

// A home laid out as one launcher leaves it.
class FindLayoutTest : public testing::TestWithParam<SaveLayout> {
protected:
    // `make` gets the environment as well as the folder, so it has to run before `Find`, which
    // hands both to the program.
    void SetUp() override { GetParam().make(home.path(), environment); }

    CommandOutcome Find(const std::vector<std::string>& args) const
    {
        return FindIn(home.path(), environment, args, output.path());
    }

    TempDir home;
    // Kept apart from `home`, so that captured output does not land in the tree being searched.
    TempDir output;
    LayoutEnvironment environment;
};

TEST_P(FindLayoutTest, JsonNamesTheSaveAndWhereItWasFound)
{
    const SaveLayout& layout = GetParam();
    const CommandOutcome run = Find({"--json"});

    // Parsed before the status is looked at: a search that finds nothing exits with 1 but still
    // has to print a document with an empty `saves` array.
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    const nlohmann::json& saves = doc.at("saves");
    if (std::string(layout.save).empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(saves.empty()) << run.out;
        EXPECT_NE(run.err.find("no saves found"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // An ASSERT, since `front()` on an empty array is undefined.
    ASSERT_EQ(saves.size(), 1U) << run.out;
    const nlohmann::json& save = saves.front();
    const std::string path = Real(home.file(layout.save));
    EXPECT_EQ(save.at("path"), path);
    EXPECT_EQ(save.at("size"), 1218);
    EXPECT_EQ(save.at("folder"), std::filesystem::path(path).parent_path().string());
    // A plain Wine source is named by its prefix folder, which the layout gives relative to the
    // home, so it is resolved to a full path here. Other sources are compared by name as written.
    EXPECT_EQ(save.at("found_in").at("name"), layout.kind == SaveSourceKind::Wine
                                                  ? Real(home.file(layout.sourceName))
                                                  : std::string(layout.sourceName));
    // Indexed by the number of the SaveSourceKind, so the order here must follow that enum's, and
    // a kind added there needs its word here, or the lookup reads the wrong entry or runs past the
    // end.
    const char* const kinds[] = {"steam_app", "steam_game", "lutris", "heroic", "bottles", "wine"};
    EXPECT_EQ(save.at("found_in").at("kind"), kinds[static_cast<int>(layout.kind)]);
    // Its place as the side bar names it, and where it lives: the game and
    // the prefix.
    EXPECT_EQ(save.at("place"), layout.label);
    const nlohmann::json& lives = save.at("lives");
    if (layout.kind != SaveSourceKind::Wine) {
        // The game is the part of the label before the dash: "123450 — Steam" would give "123450".
        // A label without the dash is compared whole, as `find` then returns npos.
        const std::string label = layout.label;
        EXPECT_EQ(lives.at("game"), label.substr(0, label.find(" — ")));
    }
    // A layout of kind SteamGame is not required to name a prefix; the other kinds must name at
    // least one.
    if (layout.kind != SaveSourceKind::SteamGame) {
        EXPECT_FALSE(lives.at("prefixes").empty()) << run.out;
    }
}

TEST_P(FindLayoutTest, TextNamesThePlaceAsThePlayerKnowsIt)
{
    const SaveLayout& layout = GetParam();
    const CommandOutcome run = Find({});

    if (std::string(layout.save).empty()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // The label has to close the output: two spaces before it, a newline after it and nothing
    // more.
    const std::string end = std::string("  ") + layout.label + "\n";
    EXPECT_TRUE(run.out.ends_with(end)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Homes, FindLayoutTest, testing::ValuesIn(SaveLayouts()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Find, ListsPathSizeTimeAndPlaceNewestFirst)
{
    TempDir home;
    TempDir output;
    // The older save is listed and written first, so output in order of creation would fail the
    // comparison below.
    const std::vector<std::pair<std::string, time_t>> saves = {
        {".wine/drive_c/users/player/Velmora/old.asd", 1'600'000'000},
        {".steam/steam/steamapps/compatdata/123450/pfx/drive_c/new.asd", 1'700'000'000},
    };
    for (const auto& [below, time] : saves) {
        PutFile(home.file(below), SaveLikeBytes(1300));
        // Access and modification time are both set, to the whole second: 1'700'000'000 is
        // 2023-11-14 22:13:20 UTC, the time expected below.
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, home.file(below).c_str(), times, 0), 0);
    }

    const CommandOutcome run = FindIn(home.path(), {}, {}, output.path());

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Real(home.file(saves[1].first)) +
                           "\n    1300 bytes  2023-11-14 22:13:20  123450 — Steam\n" +
                           Real(home.file(saves[0].first)) +
                           "\n    1300 bytes  2020-09-13 12:26:40  Velmora — Wine\n");
    // The names are the game's and the launcher's, in Japanese too.
    if (std::filesystem::exists(JapaneseLocales + "/ja_JP.UTF-8/LC_CTYPE")) {
        // Run only where the locale was built. LOCPATH sends glibc to that folder; of the expected
        // text, only the word for bytes differs from the English run.
        const CommandOutcome japanese =
            FindIn(home.path(), {}, {}, output.path(),
                   "LOCPATH=" + ShellQuote(JapaneseLocales) + " LC_ALL=ja_JP.UTF-8");
        EXPECT_EQ(japanese.out, Real(home.file(saves[1].first)) +
                                    "\n    1300 バイト  2023-11-14 22:13:20  123450 — Steam\n" +
                                    Real(home.file(saves[0].first)) +
                                    "\n    1300 バイト  2020-09-13 12:26:40  Velmora — Wine\n");
    }

    const nlohmann::json doc =
        nlohmann::json::parse(FindIn(home.path(), {}, {"--json"}, output.path()).out);
    EXPECT_EQ(doc.at("saves").at(0).at("time"), "2023-11-14T22:13:20+0000");
    EXPECT_EQ(doc.at("saves").at(1).at("time"), "2020-09-13T12:26:40+0000");
}

// show, find and history tell what Steam Cloud keeps of a save, in text and
// JSON: a copy as the save is, and one the save has changed since.
TEST(SteamCloud, ShowFindAndHistoryTellTheCloudsCopy)
{
    TempDir home;
    TempDir output;
    MakeSteamCloudHome(home.path());
    // The same state folder that `run` sets below, so that find works with the state show and
    // history use, inside the temporary home.
    const LayoutEnvironment state = {{"XDG_STATE_HOME", home.file("state")}};
    const auto run = [&](const std::string& command, const std::string& save, bool json) {
        std::vector<std::string> args = {save};
        if (json)
            args.emplace_back("--json");
        std::string line = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u WINEPREFIX TZ=UTC HOME=" +
                           ShellQuote(home.path()) +
                           " XDG_STATE_HOME=" + ShellQuote(home.file("state")) + " " +
                           ShellQuote(VELMO_STATS) + " " + command;
        for (const std::string& arg : args)
            line += " " + ShellQuote(arg);
        return RunCapturing(line, output.path());
    };
    // `text` and `synced` hold the same moment in two forms: the text output's, with a space, and
    // the JSON's, with a T and the UTC offset.
    struct Row {
        const char* save;
        const char* text;
        bool matches;
        const char* synced;
    } rows[] = {
        {SteamCloudSynced,
         "Steam Cloud keeps a copy of it, synced 2023-11-14 22:13:21; the save is that copy", true,
         "2023-11-14T22:13:21+0000"},
        {SteamCloudChanged,
         "Steam Cloud keeps a copy of it, synced 2023-07-22 04:26:40; the save has changed since, "
         "and Steam may put its copy back",
         false, "2023-07-22T04:26:40+0000"},
    };
    for (const Row& row : rows) {
        const std::string save = Real(home.file(row.save));
        for (const char* command : {"show", "history"}) {
            const CommandOutcome text = run(command, save, false);
            EXPECT_EQ(text.status, 0) << command << text.err;
            // The newline makes the sentence end its line, so extra words after it would fail.
            EXPECT_NE(text.out.find(std::string(row.text) + "\n"), std::string::npos)
                << command << "\n"
                << text.out;
            const CommandOutcome json = run(command, save, true);
            const nlohmann::json cloud = nlohmann::json::parse(json.out).at("steam_cloud");
            EXPECT_EQ(cloud.at("matches"), row.matches) << command;
            EXPECT_EQ(cloud.at("synced"), row.synced) << command;
            EXPECT_EQ(cloud.at("account"), "87654321") << command;
        }
    }
    const CommandOutcome found = FindIn(home.path(), state, {}, output.path());
    // In find's list the same sentence is indented by four spaces.
    for (const Row& row : rows)
        EXPECT_NE(found.out.find(std::string("    ") + row.text + "\n"), std::string::npos)
            << found.out;
    const nlohmann::json doc =
        nlohmann::json::parse(FindIn(home.path(), state, {"--json"}, output.path()).out);
    ASSERT_EQ(doc.at("saves").size(), 2U);
    // Each entry is judged by its own path, so the order of the two saves does not matter here.
    for (const nlohmann::json& save : doc.at("saves"))
        EXPECT_EQ(save.at("steam_cloud").at("matches"),
                  save.at("path") == Real(home.file(SteamCloudSynced)));
}

// Plain Wine links the prefix's Documents to the home's: while the game runs
// in ~/.wine, a save in ~/Documents is refused by either name, and written
// once the game has ended.
TEST(GameCheck, SetRefusesWhilePlainWineRunsTheGameOfASaveInTheHomesDocuments)
{
    TempDir home;
    TempDir output;
    const std::string save = home.file("Documents/Velmora/SLOT1.asd");
    PutFile(save, SaveLikeBytes());
    // The save now has two names, one through the home and one through the prefix, and both lead
    // to the same file.
    PutLink(home.file("Documents"), home.file(".wine/drive_c/users/player/Documents"));
    const auto set = [&](const std::string& path) {
        return RunCapturing(
            "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u WINEPREFIX HOME=" +
                ShellQuote(home.path()) + " XDG_STATE_HOME=" + ShellQuote(home.file("state")) +
                " " + ShellQuote(VELMO_STATS) + " set " + ShellQuote(path) + " ayrith.stamina=1",
            output.path());
    };
    ChildProcesses game;
    const pid_t pid = game.Start(
        {"env", "WINEPREFIX=" + home.file(".wine"), MakeStandInGame(home.file("bin")), "30"});
    // Without this wait the first `set` could run before the game shows under its name, and would
    // not be refused.
    ASSERT_TRUE(game.WaitUntilRunning(pid, "Velmora.exe"));

    for (const std::string& name :
         {save, home.file(".wine/drive_c/users/player/Documents/Velmora/SLOT1.asd")}) {
        const CommandOutcome refused = set(name);
        EXPECT_EQ(refused.status, 1) << name;
        EXPECT_NE(refused.err.find("the game runs (process " + std::to_string(pid)),
                  std::string::npos)
            << refused.err;
    }
    // Neither refused call may have changed a byte.
    EXPECT_EQ(ReadBytes(save), SaveLikeBytes());

    game.StopAll();
    // The same command now succeeds, which shows that the running game was what held it back.
    EXPECT_EQ(set(save).status, 0);
}

TEST(Find, AnEmptyHomeFindsNothingAndSaysWhere)
{
    TempDir home;
    TempDir output;
    const CommandOutcome run = FindIn(home.path(), {}, {}, output.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The message gives the home as HOME spelled it, so `Real` is not used here. It goes to the
    // error stream, leaving standard output empty.
    EXPECT_EQ(run.err, "no saves found in the Steam, Lutris, Heroic, Bottles or Wine folders of " +
                           home.path() + "\n");
}

} // namespace
