/*
 * Builds homes in temporary folders, searches them for saves and compares sources, paths, sizes,
 * times and order with what was planted. The search gets its home and environment variables
 * through a SaveSearch, so a test plants its files first, then passes both in without touching the
 * process environment. Expected paths are resolved before comparing, because the search reports
 * resolved ones. The later tables need no files: they hand configuration text straight to the
 * readers for Steam, Lutris and Heroic, broken text included.
 */
#include "platform/core/savefinder.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace testing_support;

// Follows links and drops "." parts, so a temporary folder that itself lies behind a link still
// compares equal. canonical throws on a missing path, so the file must be planted before this is
// called.
std::string Real(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

SaveSearch SearchOf(const std::string& home, const LayoutEnvironment& environment = {})
{
    SaveSearch search;
    search.home = home;
    search.environment = environment;
    // The layout test's saves are exactly this long, so it also checks that a save of the minimum
    // size is still found.
    search.minimumSize = 1218;
    return search;
}

class SaveLayoutTest : public testing::TestWithParam<SaveLayout> {};

TEST_P(SaveLayoutTest, FindsItsOneSaveWhereItLies)
{
    const SaveLayout& layout = GetParam();
    TempDir home;
    LayoutEnvironment environment;
    // Must run before SearchOf, which takes the variables the layout wants set along with the
    // home.
    layout.make(home.path(), environment);

    const std::vector<FoundSave> saves = FindSaves(SearchOf(home.path(), environment));

    // An empty save marks a layout in which nothing may be found. The message calls front() only
    // when the check fails, that is, when there is an element to show.
    if (std::string(layout.save).empty()) {
        EXPECT_TRUE(saves.empty()) << saves.front().path;
        return;
    }
    ASSERT_EQ(saves.size(), 1U);
    const FoundSave& save = saves.front();
    EXPECT_EQ(save.path, Real(home.file(layout.save)));
    EXPECT_EQ(save.folder, std::filesystem::path(save.path).parent_path().string());
    EXPECT_EQ(save.size, 1218U);
    struct stat st {};
    ASSERT_EQ(::stat(save.path.c_str(), &st), 0);
    EXPECT_EQ(save.modified.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(save.modified.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(save.source.kind, layout.kind);
    // A plain Wine prefix goes by its resolved path, so the row's name is a path below the home;
    // for the other kinds it is the very name expected.
    EXPECT_EQ(save.source.name, layout.kind == SaveSourceKind::Wine
                                    ? Real(home.file(layout.sourceName))
                                    : std::string(layout.sourceName));
}

INSTANTIATE_TEST_SUITE_P(Homes, SaveLayoutTest, testing::ValuesIn(SaveLayouts()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveFinder, ListsNewestFirstAndEachFolderOnce)
{
    TempDir home;
    // Listed neither oldest nor newest first, so the order found cannot come from the order of
    // planting. Newest first is index 1, 2, 0 here.
    const std::vector<std::pair<const char*, time_t>> saves = {
        {".wine/drive_c/users/player/Velmora/old.asd", 1'600'000'000},
        {".wine/drive_c/users/player/Velmora/new.asd", 1'700'000'000},
        {".wine/drive_c/ProgramData/Velmora/middle.asd", 1'650'000'000},
    };
    for (const auto& [below, time] : saves) {
        PutFile(home.file(below), SaveLikeBytes(2000));
        // The first entry is the access time, the second the modification time. Set by hand,
        // because files written in one go could have times too close to order them.
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, home.file(below).c_str(), times, 0), 0);
    }

    const std::vector<FoundSave> found = FindSaves(SearchOf(home.path()));

    ASSERT_EQ(found.size(), 3U);
    for (const FoundSave& save : found)
        EXPECT_EQ(save.size, 2000U);
    EXPECT_EQ(found[0].path, Real(home.file(saves[1].first)));
    EXPECT_EQ(found[1].path, Real(home.file(saves[2].first)));
    EXPECT_EQ(found[2].path, Real(home.file(saves[0].first)));
    EXPECT_EQ(found[0].modified.tv_sec, 1'700'000'000);

    // Three saves lie in two folders. The user's folder holds both the newest and the oldest, and
    // comes first by its newest.
    const std::vector<SaveFolder> folders = FoldersHoldingSaves(found);
    ASSERT_EQ(folders.size(), 2U);
    EXPECT_EQ(folders[0].path, Real(home.file(".wine/drive_c/users/player/Velmora")));
    EXPECT_EQ(folders[1].path, Real(home.file(".wine/drive_c/ProgramData/Velmora")));
    EXPECT_EQ(folders[0].source.kind, SaveSourceKind::Wine);
}

TEST(SaveFinder, APlaceReachedTwiceIsOneSourceAndAHardLinkOneSave)
{
    TempDir home;
    // ~/.steam/steam and ~/.steam/root both lead to the one root, and
    // $WINEPREFIX is ~/.wine by another name.
    PutLink(home.file(".local/share/Steam"), home.file(".steam/steam"));
    // PutLink takes the target first and the link's own path second.
    PutLink(home.file(".local/share/Steam"), home.file(".steam/root"));
    PutFile(home.file(".local/share/Steam/steamapps/compatdata/5/pfx/drive_c/a.asd"),
            SaveLikeBytes());
    PutFile(home.file(".wine/drive_c/b.asd"), SaveLikeBytes());
    std::filesystem::create_hard_link(home.file(".wine/drive_c/b.asd"),
                                      home.file(".wine/drive_c/c.asd"));

    // The "./" and the closing slash make this differ from ~/.wine as text, so comparing
    // unresolved strings would give a third source.
    const SaveSearch search = SearchOf(home.path(), {{"WINEPREFIX", home.file("./.wine/")}});
    const std::vector<SaveSource> sources = FindSaveSources(search);

    ASSERT_EQ(sources.size(), 2U);
    EXPECT_EQ(sources[0].kind, SaveSourceKind::SteamApp);
    EXPECT_EQ(sources[0].root, Real(home.file(".local/share/Steam/steamapps/compatdata/5/pfx")));
    EXPECT_EQ(sources[1].kind, SaveSourceKind::Wine);
    EXPECT_EQ(sources[1].root, Real(home.file(".wine")));
    // Three names but two saves: a.asd, and one for b.asd and c.asd, which are the same file.
    EXPECT_EQ(FindSaves(search).size(), 2U);
}

// Wine's user-folder links lead into the home and into the user's own XDG
// folders wherever they lie; to another disk otherwise never, and to the
// home itself only as far as the home's My Games.
TEST(SaveFinder, UserFolderLinksLeadOnlyToTheUsersOwnFolders)
{
    // The home is a folder below the temporary one, so that disk can lie outside it.
    TempDir root;
    const std::string home = root.file("home");
    const std::string documents = root.file("disk/Documents");
    const std::string elsewhere = root.file("disk/elsewhere");
    PutFile(documents + "/Velmora/xdg.asd", SaveLikeBytes());
    PutFile(elsewhere + "/Velmora/stray.asd", SaveLikeBytes());
    PutFile(home + "/My Games/Velmora/mygames.asd", SaveLikeBytes());
    PutFile(home + "/Velmora/home.asd", SaveLikeBytes());
    // Documents is declared on the other disk. Music is declared inside the home, so the Music
    // link to elsewhere below matches no declared folder and stray.asd must stay unfound.
    const std::string dirs = "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"" + documents +
                             "\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n";
    PutFile(home + "/.config/user-dirs.dirs", Bytes(dirs.begin(), dirs.end()));
    const std::string user = home + "/.wine/drive_c/users/player/";
    PutLink(documents, user + "Documents");
    PutLink(elsewhere, user + "Music");
    // Leads to the home itself: mygames.asd may be found through it, home.asd may not.
    PutLink(home, home + "/prefixes/plain/drive_c/users/player/Documents");
    // Following this one would search the whole file system.
    PutLink("/", user + "Desktop");
    PutLink(home + "/prefixes/plain", home + "/.local/share/wineprefixes/plain");

    std::vector<std::string> found;
    for (const FoundSave& save : FindSaves(SearchOf(home)))
        found.push_back(save.path);
    // Sorted by path, since the files' times are not set here. "disk" comes before "home", which
    // gives the expected order.
    std::sort(found.begin(), found.end());

    EXPECT_EQ(found, (std::vector<std::string>{Real(documents + "/Velmora/xdg.asd"),
                                               Real(home + "/My Games/Velmora/mygames.asd")}));
}

TEST(SaveFinder, BaseDirectoryVariablesMoveTheLaunchersFolders)
{
    TempDir home;
    PutFile(home.file("data/bottles/bottles/B/drive_c/a.asd"), SaveLikeBytes());
    // The tilde stands for the searched home, so the prefix must come out as its lutris-prefix
    // folder.
    const std::string yml = "game:\n  prefix: ~/lutris-prefix\n";
    PutFile(home.file("conf/lutris/games/g.yml"), Bytes(yml.begin(), yml.end()));
    PutFile(home.file("lutris-prefix/drive_c/b.asd"), SaveLikeBytes());
    // Relative values are no base directories.
    PutFile(home.file("rel/bottles/bottles/C/drive_c/c.asd"), SaveLikeBytes());

    const std::vector<SaveSource> sources =
        FindSaveSources(SearchOf(home.path(), {{"XDG_DATA_HOME", home.file("data")},
                                               {"XDG_CONFIG_HOME", home.file("conf")}}));

    ASSERT_EQ(sources.size(), 2U);
    EXPECT_EQ(sources[0].kind, SaveSourceKind::Lutris);
    EXPECT_EQ(sources[0].name, "g");
    EXPECT_EQ(sources[0].root, Real(home.file("lutris-prefix")));
    EXPECT_EQ(sources[1].kind, SaveSourceKind::Bottles);
    EXPECT_EQ(sources[1].name, "B");
    // Without the other variables, neither data nor conf is looked in, and C would turn up only if
    // "rel" were taken as a folder below the home.
    EXPECT_TRUE(FindSaveSources(SearchOf(home.path(), {{"XDG_DATA_HOME", "rel"}})).empty());
}

TEST(SaveFinder, WalksNoDeeperThanItsBound)
{
    TempDir home;
    std::string deep = ".wine/drive_c";
    // Puts in.asd exactly MaxSaveDepth folders below drive_c and out.asd one further. With a bound
    // of 3 they would lie in d/d/d and d/d/d/d.
    for (int level = 0; level < MaxSaveDepth; ++level)
        deep += "/d";
    PutFile(home.file(deep + "/in.asd"), SaveLikeBytes());
    PutFile(home.file(deep + "/d/out.asd"), SaveLikeBytes());
    // The system's folder holds no saves and many files.
    PutFile(home.file(".wine/drive_c/windows/x.asd"), SaveLikeBytes());

    const std::vector<FoundSave> found = FindSaves(SearchOf(home.path()));

    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(std::filesystem::path(found[0].path).filename(), "in.asd");
}

// --- the launchers' files ----------------------------------------------------

struct VdfCase {
    const char* name;
    const char* text;
    std::vector<std::string> paths;
};

void PrintTo(const VdfCase& c, std::ostream* os)
{
    *os << c.name;
}

class VdfTest : public testing::TestWithParam<VdfCase> {};

TEST_P(VdfTest, NamesTheLibraries)
{
    EXPECT_EQ(SteamLibraryPaths(GetParam().text), GetParam().paths);
}

// In the current form only "path" inside a library's block counts: the app entry has a number as
// key too, but lies deeper and is no library. In the older form the numbered keys hold the paths
// themselves, and the named keys beside them are passed over. Keys match in either case, and a
// value cut off by the end of the text is kept as far as it goes.
INSTANTIATE_TEST_SUITE_P(
    Steam, VdfTest,
    testing::Values(
        VdfCase{
            "CurrentForm",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/p/.local/share/Steam\"\n"
            "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n\t}\n}\n",
            {"/home/p/.local/share/Steam", "/mnt/games/SteamLibrary"}},
        VdfCase{
            "OlderForm",
            "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1690000000\"\n"
            "\t\"ContentStatsID\"\t\t\"-12\"\n\t\"1\"\t\t\"/mnt/a\"\n\t\"2\"\t\t\"/mnt/b\"\n}\n",
            {"/mnt/a", "/mnt/b"}},
        VdfCase{"EscapesCommentsAndBareTokens",
                "// written by Steam\nlibraryfolders { 0 { PATH \"/mnt/with \\\"quote\\\\\" } }",
                {"/mnt/with \"quote\\"}},
        VdfCase{"Unterminated", "\"libraryfolders\" { \"0\" { \"path\" \"/mnt/cut", {"/mnt/cut"}},
        VdfCase{"Garbage", "}}}{{\"\\", {}}, VdfCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LutrisCase {
    const char* name;
    const char* text;
    // An empty name or prefix means the text gave none.
    LutrisGame game;
};

void PrintTo(const LutrisCase& c, std::ostream* os)
{
    *os << c.name;
}

class LutrisTest : public testing::TestWithParam<LutrisCase> {};

TEST_P(LutrisTest, TakesNameAndTheGamesPrefix)
{
    const LutrisGame game = ReadLutrisGame(GetParam().text);
    EXPECT_EQ(game.name, GetParam().game.name);
    EXPECT_EQ(game.prefix, GetParam().game.prefix);
}

// Double quotes take backslash escapes, while single quotes write a quote as two. Only a prefix
// directly under game counts, neither system's nor the one nested in args. A lone ~ is YAML's null
// and gives no prefix, unlike the ~/lutris-prefix above, which is a path.
INSTANTIATE_TEST_SUITE_P(
    Lutris, LutrisTest,
    testing::Values(
        LutrisCase{"Plain",
                   "game:\n  exe: /g/x.exe\n  prefix: /g/pfx # made by Lutris\nname: Velmora\n",
                   {"Velmora", "/g/pfx"}},
        LutrisCase{"Quoted",
                   "name: \"It's \\\"V\\\"\"\r\ngame:\r\n    prefix: 'it''s here'\r\n",
                   {"It's \"V\"", "it's here"}},
        LutrisCase{
            "PrefixOfAnotherBlockOrDeeper",
            "system:\n  prefix: /wrong\ngame:\n  args:\n    prefix: /deeper\n  working_dir: /w\n",
            {"", ""}},
        LutrisCase{"NullPrefix", "game:\n  prefix: ~\n", {"", ""}},
        LutrisCase{"Garbage", ":\n  :\n\t- [\ngame\n prefix", {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeroicCase {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, bool>> prefixes; // and whether with Proton
};

void PrintTo(const HeroicCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeroicTest : public testing::TestWithParam<HeroicCase> {};

// Compares the whole list, so an extra or missing game fails as well as a wrong prefix or Proton
// flag.
TEST_P(HeroicTest, TakesEachGamesPrefix)
{
    std::vector<std::pair<std::string, bool>> prefixes;
    for (const HeroicGame& game : ReadHeroicGamesConfig(GetParam().text))
        prefixes.emplace_back(game.prefix, game.proton);
    EXPECT_EQ(prefixes, GetParam().prefixes);
}

INSTANTIATE_TEST_SUITE_P(
    Heroic, HeroicTest,
    testing::Values(
        HeroicCase{"GamesConfig",
                   "{\"Velmora\": {\"winePrefix\": \"/g/Prefixes/Velmora\", \"wineVersion\": "
                   "{\"bin\": \"/w\", \"type\": \"wine\"}}, \"version\": \"v0\"}",
                   {{"/g/Prefixes/Velmora", false}}},
        HeroicCase{"Proton",
                   "{\"V\": {\"wineVersion\": {\"type\": \"proton\"}, \"winePrefix\": \"/p\"}}",
                   {{"/p", true}}},
        HeroicCase{"Escapes",
                   "{\"V\": {\"winePrefix\" : \"\\/g\\\\\\u00e9\\ud83c\\udfae\"}}",
                   {{"/g\\\xC3\xA9\xF0\x9F\x8E\xAE", false}}},
        HeroicCase{"WrongTypesAndOtherKeys",
                   "{\"a\": {\"winePrefix\": null}, \"b\": {\"winePrefix\": [\"/no\"]}, "
                   "\"winePrefix\": \"/no\", \"c\": \"winePrefix\", \"d\": {\"other\": \"/no\"}}",
                   {}},
        HeroicCase{"Unterminated", "{\"V\": {\"winePrefix\": \"/cut\\u12", {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
