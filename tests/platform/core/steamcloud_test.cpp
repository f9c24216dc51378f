#include "platform/core/steamcloud.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace {

using namespace testing_support;

std::string Sha1Of(const Bytes& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char kDigits[] = "0123456789ABCDEF"; // Steam writes either case
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        (text += kDigits[digest[i] >> 4]) += kDigits[digest[i] & 0x0f];
    return text;
}

// A Steam root whose cloud records two saves of app 1234560: one as it is on
// disk, one the game has written since.
class SteamCloudTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string steamapps = home_.file(".local/share/Steam/steamapps");
        const std::string acf = "\"AppState\" { \"appid\" \"1234560\" \"name\" \"Velmora\" "
                                "\"installdir\" \"Velmora\" }";
        PutFile(steamapps + "/appmanifest_1234560.acf", Bytes(acf.begin(), acf.end()));
        const Bytes synced = SaveLikeBytes();
        PutFile(steamapps + "/common/Velmora/save/SLOT1.asd", synced);
        Bytes changed = SaveLikeBytes();
        changed.at(10) ^= 1;
        PutFile(steamapps + "/compatdata/1234560/pfx/drive_c/users/steamuser/Documents/Velmora/"
                            "SLOT2.asd",
                changed);
        const std::string vdf =
            "\"1234560\"\n{\n\t\"ChangeNumber\"\t\t\"7\"\n\t\"ostype\"\t\t\"-184\"\n"
            "\t\"save/SLOT1.asd\"\n\t{\n\t\t\"root\"\t\t\"0\"\n\t\t\"size\"\t\t\"1218\"\n"
            "\t\t\"localtime\"\t\t\"1700000000\"\n\t\t\"time\"\t\t\"1700000001\"\n"
            "\t\t\"sha\"\t\t\"" +
            Sha1Of(synced) +
            "\"\n\t}\n\t\"Velmora\\\\SLOT2.asd\"\n\t{\n\t\t\"root\"\t\t\"2\"\n\t\t\"size\"\t\t"
            "\"1218\"\n\t\t\"time\"\t\t\"1690000000\"\n\t\t\"sha\"\t\t\"" +
            Sha1Of(SaveLikeBytes()) + "\"\n\t}\n}\n";
        PutFile(home_.file(".local/share/Steam/userdata/87654321/1234560/remotecache.vdf"),
                Bytes(vdf.begin(), vdf.end()));
    }

    std::optional<SteamCloudCopy> CopyOf(const std::string& below) const
    {
        const SaveSearch search{home_.path(), {}, 0};
        return SteamCloudCopyOf(LocateSave(home_.file(below), search), search);
    }

    TempDir home_;
};

TEST_F(SteamCloudTest, ASaveAsSyncedMatchesItsCopy)
{
    const std::optional<SteamCloudCopy> copy =
        CopyOf(".local/share/Steam/steamapps/common/Velmora/save/SLOT1.asd");

    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->account, "87654321");
    EXPECT_EQ(copy->entry.time, 1700000001);
    EXPECT_TRUE(copy->matches);
}

TEST_F(SteamCloudTest, ASaveChangedSinceDiffersFromItsCopy)
{
    const std::optional<SteamCloudCopy> copy =
        CopyOf(".local/share/Steam/steamapps/compatdata/1234560/pfx/drive_c/users/steamuser/"
               "Documents/Velmora/SLOT2.asd");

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
    const std::vector<SteamCloudEntry> entries =
        ReadSteamRemoteCache("\"1\" { \"a.asd\" { \"size\" \"5\" \"sha\" \"AB\" } \"b.asd\" { \"si");

    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].path, "a.asd");
    EXPECT_EQ(entries[0].size, 5U);
    EXPECT_EQ(entries[0].sha1, "ab");
}

} // namespace
