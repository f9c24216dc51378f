/*
 * Builds temporary homes and Steam libraries on disk, then checks what LocateSave reports for a
 * save path inside them: its source, Steam app, game folder and prefixes. One parameterized suite
 * runs over the shared save layouts, another reaches one Steam app from two sides, and a plain
 * test covers folders that must not count as prefixes. Each test has to put its files in place
 * before the call, since the expected paths are resolved against the real file system.
 */
#include "platform/core/savelocation.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace testing_support;

// Resolves links and dots, so an expected path still matches when the temporary folder itself lies
// behind a link. canonical throws if the path does not exist.
std::string Real(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

SaveSearch SearchOf(const std::string& home, const LayoutEnvironment& environment = {})
{
    return SaveSearch{home, environment, 0};
}

// Each home's save lies where the search found it: the same launcher and name.
class LocatedLayoutTest : public testing::TestWithParam<SaveLayout> {};

TEST_P(LocatedLayoutTest, NamesTheSourceTheSearchFindsItIn)
{
    const SaveLayout& layout = GetParam();
    TempDir home;
    LayoutEnvironment environment;
    // Fills both the home and the environment, so it must run before SearchOf takes them.
    layout.make(home.path(), environment);

    const SaveLocation where =
        LocateSave(home.file(layout.save), SearchOf(home.path(), environment));

    // Stops the test here when there is no source, as the next line dereferences it.
    ASSERT_TRUE(where.source);
    EXPECT_EQ(where.source->kind, layout.kind);
    if (layout.kind != SaveSourceKind::SteamGame) {
        EXPECT_FALSE(where.prefixes.empty());
    }
}

std::vector<SaveLayout> LayoutsWithASave()
{
    std::vector<SaveLayout> layouts;
    for (const SaveLayout& layout : SaveLayouts())
        if (!std::string(layout.save).empty())
            layouts.push_back(layout);
    return layouts;
}

INSTANTIATE_TEST_SUITE_P(Homes, LocatedLayoutTest, testing::ValuesIn(LayoutsWithASave()),
                         [](const auto& info) { return std::string(info.param.name); });

// A Steam library with the app's manifest, its Proton prefix and its game
// folder; the save in either half is the app's, named by the manifest.
class SteamLocationTest : public testing::TestWithParam<const char*> {};

TEST_P(SteamLocationTest, TiesTheGameFolderToTheAppAndItsPrefix)
{
    TempDir home;
    const std::string steamapps = home.file("lib/steamapps");
    // The nested "name" has the value "wrong" and comes after the real one, so a reader that
    // ignores depth and keeps the last match would fail the gameName check.
    const std::string manifest =
        "\"AppState\"\n{\n\t\"appid\"\t\t\"1234560\"\n\t\"Universe\"\t\t\"1\"\n"
        "\t\"name\"\t\t\"Velmora\"\n\t\"installdir\"\t\t\"Velmora Game\"\n"
        "\t\"UserConfig\"\n\t{\n\t\t\"name\"\t\t\"wrong\"\n\t}\n}\n";
    PutFile(steamapps + "/appmanifest_1234560.acf", Bytes(manifest.begin(), manifest.end()));
    // A second app, written on one line with spaces, shows that the manifest is matched by
    // installdir: a save under "Velmora Game" must give 1234560, not 7.
    const std::string other = "\"AppState\" { \"appid\" \"7\" \"installdir\" \"Other\" }";
    PutFile(steamapps + "/appmanifest_7.acf", Bytes(other.begin(), other.end()));
    PutFile(steamapps + "/common/Velmora Game/save/SLOT1.asd", SaveLikeBytes());
    PutFile(steamapps + "/compatdata/1234560/pfx/drive_c/users/steamuser/Documents/Velmora/"
                        "SLOT2.asd",
            SaveLikeBytes());
    std::filesystem::create_directories(steamapps + "/common/Other");

    const SaveLocation where = LocateSave(steamapps + "/" + GetParam(), SearchOf(home.path()));

    EXPECT_EQ(where.steamAppId, "1234560");
    EXPECT_EQ(where.gameName, "Velmora");
    EXPECT_EQ(where.gameFolder, Real(steamapps + "/common/Velmora Game"));
    EXPECT_EQ(where.prefixes,
              std::vector<std::string>{Real(steamapps + "/compatdata/1234560/pfx")});
}

INSTANTIATE_TEST_SUITE_P(Steam, SteamLocationTest,
                         testing::Values("common/Velmora Game/save/SLOT1.asd",
                                         "compatdata/1234560/pfx/drive_c/users/steamuser/"
                                         "Documents/Velmora/SLOT2.asd"),
                         [](const auto& info) {
                             // Relies on the order of the values above: index 0 is the path under
                             // common, index 1 the one under compatdata.
                             return std::string(info.index == 0 ? "GameFolder" : "Prefix");
                         });

// Neither / nor the home is a prefix, whatever lies in them; a link of a
// prefix out of the user's folders ties no save to it.
TEST(SaveLocation, TheRootTheHomeAndForeignLinksAreNoPrefix)
{
    // The home is a subfolder, which leaves room for "other" beside it, outside the user's
    // folders.
    TempDir root;
    const std::string home = root.file("home");
    // A drive_c directly in the home makes it look like a prefix.
    std::filesystem::create_directories(home + "/drive_c");
    PutFile(home + "/Velmora/SLOT1.asd", SaveLikeBytes());
    PutFile(root.file("other/Velmora/SLOT2.asd"), SaveLikeBytes());
    // Documents in the prefix points to "other", so SLOT2.asd can be reached by two paths, and the
    // checks below expect a different answer for each.
    PutLink(root.file("other"), home + "/.wine/drive_c/users/player/Documents");

    EXPECT_TRUE(LocateSave(home + "/Velmora/SLOT1.asd", SearchOf(home)).prefixes.empty());
    EXPECT_TRUE(LocateSave(root.file("other/Velmora/SLOT2.asd"), SearchOf(home)).prefixes.empty());
    // Named through the prefix's link, it is the prefix's all the same.
    EXPECT_EQ(
        LocateSave(home + "/.wine/drive_c/users/player/Documents/Velmora/SLOT2.asd", SearchOf(home))
            .prefixes,
        std::vector<std::string>{Real(home + "/.wine")});
}

} // namespace
