// Writing the boxes back: the backup first, then the save.
#include "platform/core/filelock.h"
#include "tests/app/form1_fixture.h"

#include <QDir>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace form1_testing {
namespace {

TEST_F(Form1Test, BoxThatIsNoNumberStopsTheWriteAfterTheBackup)
{
    const Bytes original = MakeSave(save);
    Load(save);
    TypeInto("Edit5", "abc");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // Once as the box is left, once as the write reaches it.
    EXPECT_EQ(dialogs.shown, (std::vector<Shown>{ConvertError("abc"), ConvertError("abc")}));
    EXPECT_EQ(ReadBytes(backup), original);
    EXPECT_EQ(ReadBytes(save), original);
}

TEST_F(Form1Test, FailedSaveIsReportedAndTheFileStaysAsItWas)
{
    const std::string folder = dir.file("sub");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    const std::string inFolder = folder + "/SLOT1.asd";
    const Bytes original = MakeSave(inFolder);
    Load(inFolder);
    // The folder gives way to a plain file: nothing can be created under it.
    ASSERT_EQ(std::rename(folder.c_str(), dir.file("moved").c_str()), 0);
    WriteBytes(folder, Bytes{1});

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + inFolder + " を作成できません")});
    EXPECT_EQ(ReadBytes(dir.file("moved/SLOT1.asd")), original);
}

// Blanks around a name are part of it here: the backup is made of the file
// that the write replaces, not of its trimmed namesake.
TEST_F(Form1Test, WriteOfANameWithATrailingBlankBacksUpThatFile)
{
    const Bytes namesake = MakeSave(save);
    const std::string blank = save + " ";
    const Bytes original = MakeSave(blank, 1500);
    Load(blank);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    EXPECT_EQ(ReadBytes(backup), original);
    EXPECT_EQ(ReadBytes(save), namesake);
}

// The write waits while another writer holds the save: its backup is then
// of that writer's result, not of what was there before.
TEST_F(Form1Test, WriteWaitsForAnotherWriterOfTheSave)
{
    MakeSave(save);
    Load(save);
    const Bytes theirs = MakeSave(dir.file("theirs.asd"), 1300);
    std::atomic<bool> holding{false};
    std::thread other([&] {
        const SaveLock lock(save, std::nullopt);
        holding = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        testing_support::WriteBytes(save, theirs);
    });
    while (!holding)
        QTest::qWait(10);

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    other.join();
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    EXPECT_EQ(ReadBytes(backup), theirs);
}

// A folder that takes no new files is written in place, and only once the
// old content is kept in the history in the user's private state folder;
// where that folder cannot be used, the message says why.
struct InPlaceCase {
    const char* name;
    mode_t stateMode; // of STATE/velmo_e
    uid_t stateOwner;
    bool written;
};

void PrintTo(const InPlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class InPlaceWrite : public Form1Test, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceWrite, HappensOnlyWithTheOldContentKept)
{
    if (GetParam().stateOwner != ::geteuid() && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the state folder to another user";
    const std::string folder = dir.file("locked");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    const std::string inFolder = folder + "/SLOT1.asd";
    const Bytes original = MakeSave(inFolder);
    const std::string state = dir.file("state");
    const std::string ours = state + "/velmo_e";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ours)));
    ASSERT_EQ(::chmod(ours.c_str(), GetParam().stateMode), 0);
    ASSERT_EQ(::chown(ours.c_str(), GetParam().stateOwner, GetParam().stateOwner), 0);
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
    Load(inFolder);
    TypeInto("Edit1", "321");
    if (testing_support::RunShell("chattr +i " + testing_support::ShellQuote(folder) +
                                  " 2>/dev/null") != 0) {
        qputenv("XDG_STATE_HOME", oldState);
        GTEST_SKIP() << "chattr +i is not available on this file system";
    }
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    testing_support::RunShell("chattr -i " + testing_support::ShellQuote(folder));
    qputenv("XDG_STATE_HOME", oldState);

    const Bytes now = ReadBytes(inFolder);
    if (GetParam().written) {
        EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
        EXPECT_EQ(GetWord(now, PositionOf("ayrith.stamina").first), 321);
        const QStringList kept = QDir(QString::fromStdString(ours + "/history"))
                                     .entryList(QDir::NoDotAndDotDot | QDir::Dirs);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(ReadBytes(ours + "/history/" + kept[0].toStdString() + "/000001.asd"), original);
    } else {
        EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain(
                                     "ﾌｧｲﾙ " + inFolder + " には何も書き込んでいません\n" +
                                     "ﾌｫﾙﾀﾞ " + ours + " は他のﾕｰｻﾞｰのものなので使えません")});
        EXPECT_EQ(now, original);
        EXPECT_TRUE(QDir(QString::fromStdString(ours))
                        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                        .isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, InPlaceWrite,
    testing::Values(InPlaceCase{"PrivateStateFolder", 0700, ::geteuid(), true},
                    // The user's own, open to all: closed again and used.
                    InPlaceCase{"StateFolderOpenToAll", 0777, ::geteuid(), true},
                    InPlaceCase{"StateFolderOfAnotherUser", 0700, 65534, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace form1_testing
