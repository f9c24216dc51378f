/*
 * Drives TRegistry against a JSON file in a temporary home and checks both what the accessor
 * returns and what reaches the disk. Values can be read or written only while a key is open;
 * writes wait in the accessor until that key is closed, by CloseKey, by opening another key or by
 * the accessor's end. WriteStore plants a document, good or damaged, and StoredDocument and ModeOf
 * read the outcome back without going through TRegistry. The later tests put obstacles in the
 * store's way: files and links in its place, opened-up modes and a foreign owner.
 */
#include "platform/gui/registry.h"
#include "tests/support/testfiles.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

using testing_support::Exists;
using testing_support::TempDir;

const std::string kUnit1 = "SOFTWARE\\QOR\\VELMO_E\\UNIT1";
const std::string kAboutman = "SOFTWARE\\QOR\\VELMO_E\\Aboutman";

// Every test gets its own home, so the store starts empty and parallel runs
// never share it; test mode keeps the user's real configuration out of reach.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        // By the XDG convention this variable outranks HOME for the configuration folder, so it
        // must not be inherited from the caller's environment.
        qunsetenv("XDG_CONFIG_HOME");
        QStandardPaths::setTestModeEnabled(true);
        // Finding the home at position 0 means the store's path begins with it. The added slash
        // keeps a sibling such as "/tmp/ab" from passing for "/tmp/a". A failure here is fatal, so
        // the test body does not run and touches no file elsewhere.
        ASSERT_EQ(RegistryStorePath().toStdString().rfind(home_.path() + "/", 0), 0u);
    }

    std::string StorePath() const { return RegistryStorePath().toStdString(); }
    // Built from the HOME that SetUp has set, so it is valid only after SetUp.
    std::string ConfigFolder() const
    {
        return qEnvironmentVariable("HOME").toStdString() + "/.config";
    }

    void WriteStore(const std::string& text) const
    {
        // The store is read only from a folder private to the user.
        const auto folder = std::filesystem::path(StorePath()).parent_path();
        std::filesystem::create_directories(folder);
        // Replacing the mode gives exactly 0700, whatever the umask left when the folder was made.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        testing_support::WriteBytes(StorePath(), {text.begin(), text.end()});
    }

    // A parse error is recorded as a failure but does not stop the test; the caller then gets an
    // empty object. A document that is an array gives an empty object too.
    QJsonObject StoredDocument() const
    {
        const auto bytes = testing_support::ReadBytes(StorePath());
        QJsonParseError error;
        const auto document = QJsonDocument::fromJson(
            QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
            &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        return document.object();
    }

    static mode_t ModeOf(const std::string& path)
    {
        // Zeroed first, so that a failed stat is reported and yields mode 0. The mask drops the
        // file type and keeps the permission, setuid, setgid and sticky bits. As stat follows
        // links, a link reports its target's mode.
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    TempDir home_;
};

TEST_F(RegistryTest, RootIsTheMachineKey)
{
    EXPECT_EQ(TRegistry().RootKey, 0x80000002u);
}

TEST_F(RegistryTest, IntegersComeBackFromAFreshAccessor)
{
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kUnit1, true));
        registry.WriteInteger("Top", -7);
        registry.WriteInteger("Left", INT32_MIN);
        registry.WriteInteger("Width", INT32_MAX);
        registry.WriteInteger("Width", 447); // a second write replaces the first
        registry.CloseKey();
        ASSERT_TRUE(registry.OpenKey(kAboutman, true));
        // No CloseKey follows: the end of the scope destroys the accessor, which stores this
        // value. The second accessor can therefore get everything only from the file.
        registry.WriteInteger("Top", 99);
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    EXPECT_EQ(registry.ReadInteger("Top"), -7);
    EXPECT_EQ(registry.ReadInteger("Left"), INT32_MIN);
    EXPECT_EQ(registry.ReadInteger("Width"), 447);
    // Value names are case sensitive: "top" does not find "Top".
    EXPECT_THROW(registry.ReadInteger("top"), ERegistryException);
    ASSERT_TRUE(registry.OpenKey(kAboutman, false));
    EXPECT_EQ(registry.ReadInteger("Top"), 99);
    // "Left" was written under the other key only, so a read must not look beyond the open key.
    EXPECT_THROW(registry.ReadInteger("Left"), ERegistryException);

    // Keys by their full path, values by name, integers as JSON integers.
    const QJsonObject document = StoredDocument();
    // QJsonObject lists its keys sorted, so "Aboutman" comes before "UNIT1" although it was
    // written second.
    EXPECT_EQ(document.keys(),
              QStringList({QString::fromStdString(kAboutman), QString::fromStdString(kUnit1)}));
    const QJsonObject unit1 = document.value(QString::fromStdString(kUnit1)).toObject();
    EXPECT_EQ(unit1.keys(), QStringList({"Left", "Top", "Width"}));
    // Qt turns a JSON number into a LongLong variant only if it is held as an integer; one held as
    // a double would give Double.
    EXPECT_EQ(unit1.value("Width").toVariant().typeId(), QMetaType::LongLong);
}

TEST_F(RegistryTest, MissingKeyIsNotOpenedWithoutCreation)
{
    TRegistry registry;
    // The failed open leaves no key open, which is why the read and the write below both raise,
    // and none of these calls makes a file.
    EXPECT_FALSE(registry.OpenKey(kUnit1, false));
    EXPECT_FALSE(Exists(StorePath()));
    EXPECT_THROW(registry.ReadInteger("Top"), ERegistryException);
    EXPECT_THROW(registry.WriteInteger("Top", 1), ERegistryException);
    EXPECT_FALSE(Exists(StorePath()));
}

TEST_F(RegistryTest, CreatedKeyIsStoredEmptyWhenClosed)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    // Creating the key makes no file yet; the key exists only in the accessor until it is closed.
    EXPECT_FALSE(Exists(StorePath()));
    registry.CloseKey();
    // A key absent from the document would also come out as an empty object here. The open without
    // creation on the next line tells the two apart.
    EXPECT_TRUE(StoredDocument().value(QString::fromStdString(kUnit1)).toObject().isEmpty());
    EXPECT_TRUE(TRegistry().OpenKey(kUnit1, false));
}

// A window's record goes to disk whole, when its key is closed, or not at all.
TEST_F(RegistryTest, WritesAreStoredTogetherWhenTheKeyIsClosed)
{
    WriteStore(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5, "Left": 6}})");
    const auto before = testing_support::ReadBytes(StorePath());
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Top", 7);
    registry.WriteInteger("Width", 300);
    EXPECT_EQ(registry.ReadInteger("Top"), 7); // the accessor sees its own writes
    EXPECT_EQ(testing_support::ReadBytes(StorePath()), before);
    registry.CloseKey();
    // Closing merges into what was stored: "Top" goes from 5 to 7, "Width" is added, and "Left",
    // never touched here, keeps its 6.
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kUnit1)).toObject(),
              QJsonObject({{"Top", 7}, {"Left", 6}, {"Width", 300}}));

    // Opening another key closes the first, and so does the accessor's end.
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    // The key was opened with creation off, which still allows writing new values to it.
    registry.WriteInteger("Height", 200);
    ASSERT_TRUE(registry.OpenKey(kAboutman, true));
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kUnit1)).toObject().value("Height"),
              200);
    registry.CloseKey();
    {
        TRegistry other;
        ASSERT_TRUE(other.OpenKey(kAboutman, true));
        other.WriteInteger("Top", 1);
    }
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kAboutman)).toObject(),
              QJsonObject({{"Top", 1}}));
}

TEST_F(RegistryTest, NoKeyOpenRaises)
{
    // "Top" is present in the file, so the exceptions below come from no key being open and not
    // from a missing value.
    WriteStore(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5}})");
    TRegistry registry;
    EXPECT_THROW(registry.ReadInteger("Top"), ERegistryException);
    EXPECT_THROW(registry.WriteInteger("Top", 1), ERegistryException);
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    EXPECT_EQ(registry.ReadInteger("Top"), 5);
    registry.CloseKey();
    EXPECT_THROW(registry.ReadInteger("Top"), ERegistryException);
    EXPECT_THROW(registry.WriteInteger("Top", 1), ERegistryException);
    // The refused writes of 1 before opening and after closing have left the stored 5 alone.
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kUnit1)).toObject().value("Top"), 5);
}

struct StoredValueCase {
    const char* name;
    const char* json; // "Top" as it stands in the document, or none
    // Empty when ReadInteger must raise.
    std::optional<int32_t> expected;
};

class StoredValueTest : public RegistryTest, public testing::WithParamInterface<StoredValueCase> {};

// The key opens in each row, even when its value is unusable; the value is judged only when it is
// read. With json "1.5" the document holds {"Top": 1.5} under the key, and without json the key is
// an empty object.
TEST_P(StoredValueTest, OnlySigned32BitIntegersRead)
{
    const StoredValueCase& c = GetParam();
    const std::string values = c.json ? std::string(R"("Top": )") + c.json : "";
    WriteStore(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {)" + values + "}}");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    if (c.expected)
        EXPECT_EQ(registry.ReadInteger("Top"), *c.expected);
    else
        EXPECT_THROW(registry.ReadInteger("Top"), ERegistryException);
}

// A number counts by its value and not its spelling, so 1e3 reads as 1000. Nothing is wrapped or
// rounded to fit: 4294967295 must not turn into -1, nor 2147483647.5 into 2147483647. Both ends of
// the range, -2147483648 and 2147483647, still read.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredValueTest,
    testing::Values(StoredValueCase{"Missing", nullptr, std::nullopt},
                    StoredValueCase{"Text", R"("10")", std::nullopt},
                    StoredValueCase{"AboveInt32", "2147483648", std::nullopt},
                    StoredValueCase{"BelowInt32", "-2147483649", std::nullopt},
                    StoredValueCase{"Unsigned32", "4294967295", std::nullopt},
                    StoredValueCase{"Huge", "1e300", std::nullopt},
                    StoredValueCase{"Fraction", "1.5", std::nullopt},
                    StoredValueCase{"JustAboveMax", "2147483647.5", std::nullopt},
                    StoredValueCase{"Boolean", "true", std::nullopt},
                    StoredValueCase{"Null", "null", std::nullopt},
                    StoredValueCase{"Array", "[1]", std::nullopt},
                    StoredValueCase{"Max", "2147483647", INT32_MAX},
                    StoredValueCase{"Min", "-2147483648", INT32_MIN},
                    StoredValueCase{"Zero", "0", 0}, StoredValueCase{"Exponent", "1e3", 1000}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamagedCase {
    const char* name;
    const char* text;
};

class DamagedStoreTest : public RegistryTest, public testing::WithParamInterface<DamagedCase> {};

// Damage is not an error to the caller: the key merely seems missing, so opening without creation
// fails and opening with creation starts afresh.
TEST_P(DamagedStoreTest, ReadsAsEmptyAndIsReplacedByTheNextStore)
{
    WriteStore(GetParam().text);
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(kUnit1, false));
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Height", 544);
    registry.CloseKey();

    const QJsonObject document = StoredDocument();
    // Nothing is salvaged from the old text. In the row "KeyNotAnObject" the plain 5 gives way to
    // an object with the new "Height".
    EXPECT_EQ(document.keys(), QStringList{QString::fromStdString(kUnit1)});
    EXPECT_EQ(document.value(QString::fromStdString(kUnit1)).toObject(),
              QJsonObject({{"Height", 544}}));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DamagedStoreTest,
    testing::Values(DamagedCase{"Truncated", R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5)"},
                    DamagedCase{"NotJson", "\x01\xff garbage"}, DamagedCase{"Empty", ""},
                    DamagedCase{"Array", R"([{"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5}}])"},
                    DamagedCase{"KeyNotAnObject", R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": 5})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, StoreBehindARegularFileCannotBeCreated)
{
    // A regular file where the configuration folder belongs stops root too.
    std::filesystem::remove_all(ConfigFolder());
    // With a file at this path no folder can be made beneath it, whatever the permissions, so
    // opening fails even though creation is asked for.
    testing_support::WriteBytes(ConfigFolder(), {'x'});

    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(kUnit1, true));
    EXPECT_THROW(registry.WriteInteger("Top", 1), ERegistryException);
    EXPECT_EQ(testing_support::ReadBytes(ConfigFolder()), testing_support::Bytes{'x'});
}

TEST_F(RegistryTest, FailedCloseStoresNothingThenOrLater)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Top", 10);
    registry.CloseKey();

    // Take the store's folder away and put a regular file in its place.
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    // Still waiting in the accessor when the folder disappears, so the close below is the first
    // attempt to store it.
    registry.WriteInteger("Left", 20);
    const std::filesystem::path folder = std::filesystem::path(StorePath()).parent_path();
    const std::filesystem::path aside = folder.string() + ".aside";
    // Moved and not deleted, so that the stored "Top" of 10 can be put back and checked
    // afterwards.
    std::filesystem::rename(folder, aside);
    testing_support::WriteBytes(folder, {'x'});
    EXPECT_THROW(registry.CloseKey(), ERegistryException);
    EXPECT_THROW(registry.WriteInteger("Left", 20), ERegistryException); // closed all the same
    std::filesystem::remove(folder);
    std::filesystem::rename(aside, folder);

    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    registry.WriteInteger("Width", 30);
    registry.CloseKey();
    // "Left" is gone for good: the write that failed to store is dropped at that close and does
    // not ride along with "Width" at the next one.
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kUnit1)).toObject(),
              QJsonObject({{"Top", 10}, {"Width", 30}}));
}

TEST_F(RegistryTest, StoreIsTheOwnersOnly)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Top", 1);
    registry.CloseKey();
    EXPECT_EQ(ModeOf(StorePath()), 0600u);
    EXPECT_EQ(ModeOf(std::filesystem::path(StorePath()).parent_path()), 0700u);

    // A store someone opened up is closed again by the next write.
    ASSERT_EQ(::chmod(StorePath().c_str(), 0644), 0);
    // Opening and writing leave the file's mode unchecked here; it is asserted only after the
    // close, which is when the file is written.
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    registry.WriteInteger("Top", 2);
    registry.CloseKey();
    EXPECT_EQ(ModeOf(StorePath()), 0600u);
}

// A link planted under the store's name is replaced, never written through.
TEST_F(RegistryTest, LinkInPlaceOfTheStoreIsReplacedAndItsTargetLeftAlone)
{
    // Called for the private folder it makes; the file itself is removed again to leave its name
    // free for the link.
    WriteStore("{}");
    const std::string victim = home_.path() + "/notes.txt";
    testing_support::WriteBytes(victim, {'n', 'o', 't', 'e'});
    std::filesystem::remove(StorePath());
    std::filesystem::create_symlink(victim, StorePath());

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, true));
    registry.WriteInteger("Top", 3);
    registry.CloseKey();

    EXPECT_EQ(testing_support::ReadBytes(victim), (testing_support::Bytes{'n', 'o', 't', 'e'}));
    // Checked before the mode below, because ModeOf follows links and would otherwise report on
    // the target.
    EXPECT_FALSE(std::filesystem::is_symlink(StorePath()));
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kUnit1)).toObject(),
              QJsonObject({{"Top", 3}}));
    EXPECT_EQ(ModeOf(StorePath()), 0600u);
}

// A store folder of the user's own that others may enter (as backup tools
// and `mkdir -p` leave it) is closed again and used.
class OpenedUpStoreFolder : public RegistryTest, public testing::WithParamInterface<mode_t> {};

TEST_P(OpenedUpStoreFolder, IsClosedAgainAndUsed)
{
    WriteStore(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5}})");
    const std::string folder = std::filesystem::path(StorePath()).parent_path().string();
    ASSERT_EQ(::chmod(folder.c_str(), GetParam()), 0);

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kUnit1, false));
    EXPECT_EQ(registry.ReadInteger("Top"), 5);
    // Asserted before anything is written: opening the key for reading is enough to bring the
    // folder back to 0700.
    EXPECT_EQ(ModeOf(folder), 0700u);
    registry.WriteInteger("Top", 6);
    registry.CloseKey();
    EXPECT_EQ(StoredDocument().value(QString::fromStdString(kUnit1)).toObject(),
              QJsonObject({{"Top", 6}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenedUpStoreFolder, testing::Values(0755, 0777),
                         [](const auto& info) {
                             // The names spell out the modes, which are octal in the code and
                             // would print as decimal numbers.
                             return info.param == 0755 ? std::string("ReadableByOthers")
                                                       : std::string("WritableByAll");
                         });

// A store folder that is not the user's could hold what anyone put there: it
// is neither read nor written.
TEST_F(RegistryTest, StoreFolderOfSomeoneElseIsNotUsed)
{
    // Changing a folder's owner to another user takes root's privileges, so other users skip the
    // test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the folder to another user";
    const std::string stored = R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5}})";
    WriteStore(stored);
    const std::string folder = std::filesystem::path(StorePath()).parent_path().string();
    // The folder keeps the mode 0700 that WriteStore gave it, so only its owner is out of order.
    // Root could still read and write inside, which means the refusals below must come from a
    // check of the owner and not from the system denying access.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);

    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(kUnit1, false));
    EXPECT_FALSE(registry.OpenKey(kAboutman, true));
    EXPECT_THROW(registry.WriteInteger("Top", 1), ERegistryException);
    // The stored bytes and the folder's mode are both unchanged: a folder of another owner is not
    // tightened or repaired, unlike one of the user's own.
    EXPECT_EQ(testing_support::ReadBytes(folder + "/registry.json"),
              testing_support::Bytes(stored.begin(), stored.end()));
    EXPECT_EQ(ModeOf(folder), 0700u);
}

} // namespace
