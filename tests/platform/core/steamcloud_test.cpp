/*
 * Checks how a save on disk is compared with Steam's own record of it, and how the text of that
 * record is read. The fixture builds a Steam root in a temporary home, and its tests go from a
 * path below that home through LocateSave to SteamCloudCopyOf. The last test needs no home and
 * hands its text straight to the reader.
 */
#include "platform/core/steamcloud.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// A Steam root whose cloud records two saves of app 1234560: one as it is on
// disk, one the game has written since.
class SteamCloudTest : public testing::Test {
protected:
    void SetUp() override { MakeSteamCloudHome(home_.path()); }

    std::optional<SteamCloudCopy> CopyOf(const std::string& below) const
    {
        // The same search goes to both calls, so the copy is looked for under the home in which
        // the save was located.
        const SaveSearch search{home_.path(), {}, 0};
        return SteamCloudCopyOf(LocateSave(home_.file(below), search), search);
    }

    TempDir home_;
};

TEST_F(SteamCloudTest, ASaveAsSyncedMatchesItsCopy)
{
    const std::optional<SteamCloudCopy> copy = CopyOf(SteamCloudSynced);

    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->account, "87654321");
    EXPECT_EQ(copy->entry.time, 1700000001);
    EXPECT_TRUE(copy->matches);
}

TEST_F(SteamCloudTest, ASaveChangedSinceDiffersFromItsCopy)
{
    const std::optional<SteamCloudCopy> copy = CopyOf(SteamCloudChanged);

    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->entry.path, "Velmora\\SLOT2.asd");
    EXPECT_EQ(copy->entry.time, 1690000000);
    EXPECT_FALSE(copy->matches);
}

TEST_F(SteamCloudTest, ASaveTheCloudDoesNotRecordHasNoCopy)
{
    PutFile(home_.file(".local/share/Steam/steamapps/common/Velmora/save/OTHER1.asd"),
            SaveLikeBytes());
    PutFile(home_.file(".wine/drive_c/save/SLOT1.asd"), SaveLikeBytes());

    EXPECT_FALSE(CopyOf(".local/share/Steam/steamapps/common/Velmora/save/OTHER1.asd"));
    // Named alike, but no Steam app's.
    EXPECT_FALSE(CopyOf(".wine/drive_c/save/SLOT1.asd"));
}

TEST(SteamRemoteCache, ABrokenFileGivesWhatItHeldBeforeTheFault)
{
    // The text breaks off inside a key of b.asd, so a.asd is the only entry that was closed and
    // the only one returned. Its hash AB comes back as ab.
    const std::vector<SteamCloudEntry> entries = ReadSteamRemoteCache(
        "\"1\" { \"a.asd\" { \"size\" \"5\" \"sha\" \"AB\" } \"b.asd\" { \"si");

    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].path, "a.asd");
    EXPECT_EQ(entries[0].size, 5U);
    EXPECT_EQ(entries[0].sha1, "ab");
}

} // namespace
