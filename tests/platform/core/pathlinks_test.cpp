// Which links a write may follow: each row plants links of given owners in a
// folder anyone could own and says which link, if any, stops the walk.

#include "platform/core/pathlinks.h"

#include "platform/core/fileidentity.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;

// Owns the player's folder, save and links. The test runs as root, so any uid but 0 would serve as
// the second user, and chown needs no account behind it.
constexpr uid_t Nobody = 65534;

// Links are planted in the order listed, and a text may name a link that comes later: where p
// leads to r, p is made while r is still absent, which symlink allows.
struct Link {
    const char* name; // in the folder
    const char* text; // "@ROOT" and "@PLAYER" stand for the two files' folders
    uid_t owner;
};

// Each row fills either refused or reaches and leaves the other empty, since a refused walk
// reaches no file.
struct Walk {
    const char* name;
    std::vector<Link> links;
    const char* path; // below the folder
    LastLink last;
    const char* refused; // below the folder; empty when the walk gets through
    const char* reaches; // "root" or "player": whose file the path leads to
};

void PrintTo(const Walk& c, std::ostream* os)
{
    *os << c.name;
}

class PathLinksWalk : public testing::TestWithParam<Walk> {};

// Swaps the first place of each mark for its folder: with root at /tmp/x/roots, "@ROOT/save.asd"
// becomes "/tmp/x/roots/save.asd". A text without a mark, such as "r" or "../roots/save.asd",
// comes back unchanged and makes a relative link.
std::string Expanded(std::string text, const std::string& root, const std::string& player)
{
    for (const auto& [mark, folder] :
         {std::pair{std::string("@ROOT"), root}, std::pair{std::string("@PLAYER"), player}})
        if (const auto at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), folder);
    return text;
}

TEST_P(PathLinksWalk, StopsAtTheFirstLinkNeitherTheWritersNorTheTargetsOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give links to other users";
    const Walk& c = GetParam();
    const TempDir dir;
    const std::string root = dir.file("roots");
    const std::string player = dir.file("players");
    const std::string links = dir.file("links");
    // The relative row climbs from links to roots, so the three folders must stay siblings under
    // these names.
    for (const std::string& folder : {root, player, links})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(player.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(::chown(links.c_str(), Nobody, Nobody), 0);
    WriteBytes(root + "/save.asd", {1, 2, 3});
    WriteBytes(player + "/save.asd", {4, 5, 6});
    ASSERT_EQ(::chown((player + "/save.asd").c_str(), Nobody, Nobody), 0);
    for (const Link& link : c.links) {
        const std::string name = links + "/" + link.name;
        ASSERT_EQ(::symlink(Expanded(link.text, root, player).c_str(), name.c_str()), 0);
        // lchown changes the link itself. chown would follow it and hand root's save to the
        // player, or fail on a link whose target is not there yet.
        ASSERT_EQ(::lchown(name.c_str(), link.owner, link.owner), 0);
    }

    const PathLinks walked = CheckLinksOf(links + "/" + c.path, c.last);

    if (*c.refused != '\0') {
        // The refused path is the link as met on the way, not its target: for d/save.asd it is
        // links/d.
        EXPECT_EQ(walked.refused, links + "/" + c.refused);
        EXPECT_FALSE(walked.reached);
        return;
    }
    EXPECT_EQ(walked.refused, "");
    // Has to stop the test on failure, as reached is dereferenced below.
    ASSERT_TRUE(walked.reached) << walked.error;
    struct stat expected {};
    ASSERT_EQ(::stat(((std::string(c.reaches) == "root" ? root : player) + "/save.asd").c_str(),
                     &expected),
              0);
    EXPECT_TRUE(SameFile(*walked.reached, expected));
}

// Owner 0 is the writer here. In the row where r leads to p and p to root's file, r is followed as
// the writer's own and p is the one refused. LastLink::Refuse rejects even root's own link in last
// place, yet lets root's folder link d through, because d is not the last name in d/save.asd. The
// lambda turns row names into test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, PathLinksWalk,
    testing::Values(Walk{"WritersOwnLinkToItsFile",
                         {{"s", "@ROOT/save.asd", 0}},
                         "s",
                         LastLink::Follow,
                         "",
                         "root"},
                    Walk{"PlayersLinkToRootsFile",
                         {{"s", "@ROOT/save.asd", Nobody}},
                         "s",
                         LastLink::Follow,
                         "s",
                         ""},
                    Walk{"PlayersRelativeLinkToRootsFile",
                         {{"s", "../roots/save.asd", Nobody}},
                         "s",
                         LastLink::Follow,
                         "s",
                         ""},
                    Walk{"PlayersLinkToThePlayersFile",
                         {{"s", "@PLAYER/save.asd", Nobody}},
                         "s",
                         LastLink::Follow,
                         "",
                         "player"},
                    Walk{"PlayersFolderLinkToRootsFolder",
                         {{"d", "@ROOT", Nobody}},
                         "d/save.asd",
                         LastLink::Follow,
                         "d",
                         ""},
                    // What a link leads to is what the whole chain after it reaches.
                    Walk{"PlayersLinkToRootsLinkToRootsFile",
                         {{"p", "r", Nobody}, {"r", "@ROOT/save.asd", 0}},
                         "p",
                         LastLink::Follow,
                         "p",
                         ""},
                    Walk{"RootsLinkToPlayersLinkToRootsFile",
                         {{"r", "p", 0}, {"p", "@ROOT/save.asd", Nobody}},
                         "r",
                         LastLink::Follow,
                         "p",
                         ""},
                    Walk{"PlayersLinkToPlayersLinkToThePlayersFile",
                         {{"p", "q", Nobody}, {"q", "@PLAYER/save.asd", Nobody}},
                         "p",
                         LastLink::Follow,
                         "",
                         "player"},
                    Walk{"TheNameAsALinkWhereNoneMayBe",
                         {{"s", "@ROOT/save.asd", 0}},
                         "s",
                         LastLink::Refuse,
                         "s",
                         ""},
                    Walk{"AFolderLinkWhereOnlyTheNameMayBeNone",
                         {{"d", "@ROOT", 0}},
                         "d/save.asd",
                         LastLink::Refuse,
                         "",
                         "root"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
