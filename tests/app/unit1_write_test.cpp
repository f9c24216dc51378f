// Writing the boxes back: the backup first, then the save.
#include "app/problemtext.h"
#include "platform/core/filecopy.h"
#include "platform/core/filelock.h"
#include "platform/core/savehistory.h"
#include "savewrite/savewrite.h"
#include "tests/app/form1_fixture.h"
#include "tests/support/childprocesses.h"
#include "tests/support/strace.h"
#include "tests/support/writeroads.h"

#include <QDir>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace form1_testing {
namespace {

Shown ChangedQuestion(const std::string& path)
{
    return {MessageKind::Box,
            "ファイル " + path +
                " は読み込んだ後に他のプログラムで変更されています。上書きしますか？",
            Application->Title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, MessageIcon::Question};
}

// Every box is read before the copies are made: the older .BAK stays, for
// a restore to bring back, and the history keeps nothing new.
TEST_F(Form1Test, BoxThatIsNoNumberStopsTheWriteBeforeTheBackUp)
{
    const Bytes original = MakeSave(save);
    const Bytes older = MakeSave(backup, 1300);
    Load(save);
    TypeInto("Edit5", "abc");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // Once as the box is left, once as the write reaches it.
    EXPECT_EQ(dialogs.shown, (std::vector<Shown>{ConvertError("abc"), ConvertError("abc")}));
    EXPECT_EQ(ReadBytes(backup), older);
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_TRUE(VersionsOf(save).newestFirst.empty());
}

// A folder whose sync fails after the rename leaves a new save that may not
// outlast a power cut, and the window says so, not that the write failed.
// The sync is made to fail by running this case again under strace.
TEST_F(Form1Test, UnsyncedFolderAfterTheRenameIsSaidToLeaveANewSave)
{
    if (const char* folder = std::getenv("VELMO_UNSYNCED_FOLDER")) {
        const std::string inFolder = std::string(folder) + "/SLOT1.asd";
        MakeSave(inFolder);
        Load(inFolder);
        TypeInto("Edit1", "321");
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown,
                  std::vector<Shown>{Plain("データを書き換えましたが、ファイル " + inFolder +
                                           " の書き込みを確定できませんでした。停電などで電源が"
                                           "切れると、この変更が失われることがあります。")});
        // The next write is no question of a change by another program.
        dialogs.shown.clear();
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
        return;
    }
    if (!testing_support::StraceUsable())
        GTEST_SKIP() << "strace cannot trace here, and it is what makes the sync fail";
    const std::string folder = dir.file("saves");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The folder's first sync is the .BAK's, its second the save's after the rename.
    const testing_support::CommandOutcome inner = testing_support::RunCapturing(
        "VELMO_UNSYNCED_FOLDER=" + testing_support::ShellQuote(folder) + " " +
            testing_support::UnderStrace("-P " + testing_support::ShellQuote(folder) +
                                             " -e trace=fsync -e inject=fsync:error=EIO:when=2",
                                         testing_support::ShellQuote(self) +
                                             " --gtest_filter=Form1Test." + name),
        dir.path());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    EXPECT_NE(inner.out.find("[  PASSED  ] 1 test"), std::string::npos) << inner.out;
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

// The same refusals as velmo_e-stats set: a file too short for both blocks
// is not lengthened with made-up bytes, and a save named like its own
// backup has no backup to be made.
TEST_F(Form1Test, ShortFileIsNotWritten)
{
    const Bytes original = testing_support::PatternBytes(100);
    WriteBytes(save, original);
    Load(save);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ファイル " + save +
                                                      " は短すぎるため、書き込みませんでした。\n"
                                                      "（100 / 1218 バイト）")});
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

TEST_F(Form1Test, SaveNamedLikeItsOwnBackUpIsNotWritten)
{
    const Bytes original = MakeSave(backup);
    Load(backup);
    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown,
              std::vector<Shown>{
                  Plain("ファイル " + backup +
                        " はバックアップファイルと同じ名前のため、書き込みませんでした。")});
    EXPECT_EQ(ReadBytes(backup), original);
}

// Another program replaces the save while the window writes: nothing of the
// window's lands on the new save, and the player is told.
TEST_F(Form1Test, SaveReplacedDuringTheWriteIsLeftToTheOtherProgram)
{
    MakeSave(save);
    Load(save);
    TypeInto("Edit1", "321");
    const Bytes game = testing_support::PatternBytes(1400, 42);
    const ScopedBeforeReplace intrusion([&] {
        WriteBytes(dir.file("new.tmp"), game);
        ASSERT_EQ(std::rename(dir.file("new.tmp").c_str(), save.c_str()), 0);
    });
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown,
              std::vector<Shown>{Plain("ファイル " + save +
                                       " は読み込んだ後に他のプログラムで変更されています。")});
    EXPECT_EQ(ReadBytes(save), game);
}

// Root working in a player's folder is not sent through the player's link
// onto a file of root's own; the player's link to the player's file is
// followed.
TEST_F(Form1Test, SaveThatIsAnotherUsersLinkToRootsFileIsNotWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    constexpr uid_t nobody = 65534;
    const std::string player = dir.file("player");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(player)));
    ASSERT_EQ(::chown(player.c_str(), nobody, nobody), 0);
    const Bytes original = MakeSave(save);
    const std::string link = player + "/SLOT1.asd";
    ASSERT_EQ(::symlink(save.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
    Load(link);
    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown,
              std::vector<Shown>{Plain("ファイル " + link +
                                       " へのパスには、あなたのものでもリンク先の持ち主のもので"
                                       "もないシンボリックリンクがあるため、書き込みませんでした。"
                                       "\n" +
                                       link)});
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(player + "/SLOT1.BAK"));

    dialogs.shown.clear();
    ASSERT_EQ(::chown(save.c_str(), nobody, nobody), 0);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    EXPECT_NE(ReadBytes(save), original);
}

// While the game that owns the save runs, the window asks first; No writes
// nothing and touches no backup. Once the game has ended nobody is asked.
struct GameCase {
    const char* name;
    int answer;
};

void PrintTo(const GameCase& c, std::ostream* os)
{
    *os << c.name;
}

class GameRunning : public Form1Test, public testing::WithParamInterface<GameCase> {};

TEST_P(GameRunning, IsToldBeforeTheWrite)
{
    const std::string prefix = dir.file("pfx");
    const std::string saves = prefix + "/drive_c/users/player/Saved Games";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(saves)));
    const std::string inPrefix = saves + "/SLOT1.asd";
    const std::string itsBackup = saves + "/SLOT1.BAK";
    const Bytes original = MakeSave(inPrefix);
    testing_support::ChildProcesses game;
    const pid_t pid = game.Start({"env", "WINEPREFIX=" + prefix, "sleep", "30"});
    ASSERT_TRUE(game.WaitUntilRunning(pid, "sleep"));
    Load(inPrefix);
    TypeInto("Edit1", "321");
    dialogs.Answer(GetParam().answer);
    QTest::mouseClick(form->Button2, Qt::LeftButton);

    const Shown question{MessageKind::Box,
                         "ゲームが実行中です。ゲームを終了するときにこの変更が上書きされることがあ"
                         "ります。書き込みますか？",
                         Application->Title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                         MessageIcon::Question};
    const bool written = GetParam().answer == IDYES;
    std::vector<Shown> expected{question};
    if (written)
        expected.push_back(Plain("データを書き換えました。"));
    EXPECT_EQ(dialogs.shown, expected);
    EXPECT_EQ(GetWord(ReadBytes(inPrefix), PositionOf("ayrith.stamina").first),
              written ? 321 : GetWord(original, PositionOf("ayrith.stamina").first));
    EXPECT_EQ(Exists(itsBackup), written);

    game.StopAll();
    dialogs.shown.clear();
    TypeInto("Edit1", "322");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    EXPECT_EQ(GetWord(ReadBytes(inPrefix), PositionOf("ayrith.stamina").first), 322);
}

INSTANTIATE_TEST_SUITE_P(Answers, GameRunning,
                         testing::Values(GameCase{"PlayerSaysNo", IDNO},
                                         GameCase{"PlayerSaysYes", IDYES}),
                         [](const auto& info) { return std::string(info.param.name); });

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

    // Their write comes after the load, so the window asks first.
    dialogs.Answer(IDYES);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    other.join();
    EXPECT_EQ(dialogs.shown,
              (std::vector<Shown>{ChangedQuestion(save), Plain("データを書き換えました。")}));
    EXPECT_EQ(ReadBytes(backup), theirs);
}

// Another writer that keeps the save longer than the window waits: nothing
// is written or backed up, and the window says why.
TEST_F(Form1Test, WriteGivesUpAfterTwoSecondsWhileAnotherWriterHoldsTheSave)
{
    const Bytes original = MakeSave(save);
    Load(save);
    TypeInto("Edit1", "321");
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        const SaveLock lock(save, std::nullopt);
        holding = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    while (!holding)
        QTest::qWait(10);

    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    other.join();
    EXPECT_EQ(dialogs.shown,
              std::vector<Shown>{Plain("他のプログラムがこのファイルに書き込み中です。"
                                       "しばらくしてからもう一度書き込んでください。")});
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
}

// A save that cannot be written (immutable even to root) fails with the
// create text, and the older backup stays as it was.
TEST_F(Form1Test, RefusedWriteLeavesTheOlderBackUpAlone)
{
    const Bytes original = MakeSave(save);
    const Bytes older = MakeSave(backup, 1300);
    Load(save);
    TypeInto("Edit1", "321");
    if (testing_support::RunShell("chattr +i " + testing_support::ShellQuote(save) +
                                  " 2>/dev/null") != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system";
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    testing_support::RunShell("chattr -i " + testing_support::ShellQuote(save));
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + save + " を作成できません")});
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_EQ(ReadBytes(backup), older);
}

// Where no .BAK can be made (a folder stands under its name), the history is
// the backup and the write goes on; without the history too, nothing is
// written and the message says why.
struct NoBackUpCase {
    const char* name;
    bool historyUsable;
};

void PrintTo(const NoBackUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriteWithoutABackUp : public Form1Test, public testing::WithParamInterface<NoBackUpCase> {};

TEST_P(WriteWithoutABackUp, GoesOnOnlyWithTheHistory)
{
    const Bytes original = MakeSave(save);
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(backup)));
    const std::string state = dir.file("state");
    if (!GetParam().historyUsable)
        WriteBytes(state, Bytes{1}); // a file where the state folder would be
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
    Load(save);
    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const SaveVersions history = VersionsOf(save);
    qputenv("XDG_STATE_HOME", oldState);

    if (GetParam().historyUsable) {
        EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
        ASSERT_EQ(history.newestFirst.size(), 1u) << ProblemWindowText(history.problem);
        EXPECT_EQ(ReadBytes(history.newestFirst[0].path), original);
        EXPECT_EQ(GetWord(ReadBytes(save), PositionOf("ayrith.stamina").first), 321);
    } else {
        EXPECT_EQ(dialogs.shown,
                  std::vector<Shown>{
                      Plain("バックアップも履歴も作成できないため、書き込みませんでした。\n"
                            "ﾌｫﾙﾀﾞ " +
                            state + "/velmo_e を作成できません")});
        EXPECT_EQ(ReadBytes(save), original);
    }
}

INSTANTIATE_TEST_SUITE_P(States, WriteWithoutABackUp,
                         testing::Values(NoBackUpCase{"HistoryIsTheBackUp", true},
                                         NoBackUpCase{"NeitherIsRefused", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save with another name is written in place, which needs the history's
// version even with a .BAK: without it nothing is written, and the message
// names the folder.
TEST_F(Form1Test, HardLinkedSaveWithoutAHistoryIsNotWritten)
{
    const Bytes original = MakeSave(save);
    ASSERT_EQ(::link(save.c_str(), dir.file("other-name.asd").c_str()), 0);
    const std::string state = dir.file("state");
    WriteBytes(state, Bytes{1});
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
    Load(save);
    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    qputenv("XDG_STATE_HOME", oldState);
    EXPECT_EQ(dialogs.shown,
              std::vector<Shown>{Plain("ﾌｧｲﾙ " + save + " には何も書き込んでいません\nﾌｫﾙﾀﾞ " +
                                       state + "/velmo_e を作成できません")});
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_EQ(ReadBytes(backup), original);
}

// Without the lock nothing is written or backed up, and the message says why.
TEST_F(Form1Test, WriteWithoutALockIsRefusedNamingTheCause)
{
    const Bytes original = MakeSave(save);
    const std::string cache = QDir::homePath().toStdString() + "/.cache";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(cache)));
    const std::string runtime = cache + "/velmo_e";
    ASSERT_EQ(::symlink(dir.path().c_str(), runtime.c_str()), 0);
    Load(save);
    // The test set-up leaves no XDG_RUNTIME_DIR: the lock goes there.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    ::unlink(runtime.c_str());

    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain(
                                 "書き込み用のロックを取得できないため、書き込みませんでした。\n"
                                 "ﾌｫﾙﾀﾞ " +
                                 runtime + " はｼﾝﾎﾞﾘｯｸ ﾘﾝｸなので使えません")});
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

// A save that another program wrote after the load is overwritten only when
// the user says so; No writes nothing and touches no backup.
struct ChangedCase {
    const char* name;
    bool changedByOther;
    int answer; // 0: no question expected
};

void PrintTo(const ChangedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangedSave : public Form1Test, public testing::WithParamInterface<ChangedCase> {};

TEST_P(ChangedSave, IsOverwrittenOnlyAfterYes)
{
    const ChangedCase& c = GetParam();
    const Bytes original = MakeSave(save);
    const Bytes olderBackup = MakeSave(backup, 1300);
    Load(save);
    TypeInto("Edit1", "321");
    Bytes theirs = original;
    if (c.changedByOther) {
        // Same size, one byte different: only the content shows the change.
        theirs[PositionOf("torvane.fatigue").first] ^= 0x01;
        WriteBytes(save, theirs);
    }
    if (c.answer != 0)
        dialogs.Answer(c.answer);
    // Nobody waits on the save while the player reads or answers.
    int lockedWhileShown = 0;
    dialogs.whileShown = [&] {
        const SaveLock probe(save, std::chrono::milliseconds(0));
        lockedWhileShown += probe.held() ? 0 : 1;
    };

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(lockedWhileShown, 0) << "a message was up while the save's lock was held";

    std::vector<Shown> expected;
    if (c.answer != 0)
        expected.push_back(ChangedQuestion(save));
    const bool written = c.answer != IDNO;
    if (written)
        expected.push_back(Plain("データを書き換えました。"));
    EXPECT_EQ(dialogs.shown, expected);
    EXPECT_EQ(ReadBytes(backup), written ? theirs : olderBackup);
    EXPECT_EQ(GetWord(ReadBytes(save), PositionOf("ayrith.stamina").first),
              written ? 321 : GetWord(theirs, PositionOf("ayrith.stamina").first));
    if (!written) {
        EXPECT_EQ(ReadBytes(save), theirs);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ChangedSave,
                         testing::Values(ChangedCase{"UnchangedIsWrittenWithoutAQuestion", false,
                                                     0},
                                         ChangedCase{"ChangedAndYes", true, IDYES},
                                         ChangedCase{"ChangedAndNo", true, IDNO}),
                         [](const auto& info) { return std::string(info.param.name); });

// After its own write the window knows the new content: a second write does
// not ask.
TEST_F(Form1Test, ASecondWriteOfItsOwnResultDoesNotAsk)
{
    MakeSave(save);
    Load(save);
    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    TypeInto("Edit1", "322");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, (std::vector<Shown>{Plain("データを書き換えました。"),
                                                 Plain("データを書き換えました。")}));
}

// The window's write keeps what it writes over in the history, on every
// road, and that version restores the save byte for byte with its links.
class WindowHistory : public Form1Test,
                      public testing::WithParamInterface<testing_support::RoadRow> {};

TEST_P(WindowHistory, KeepsThePreviousContentForARestore)
{
    const Bytes original = MakeSave(save);
    const bool hardLinked = GetParam().road == testing_support::WriteRoad::HardLinked;
    const testing_support::RoadTaken road(GetParam().road, save);
    if (!road.Unavailable().empty())
        GTEST_SKIP() << road.Unavailable();
    Load(save);
    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});

    const SaveVersions history = VersionsOf(save);
    ASSERT_EQ(history.newestFirst.size(), 1u) << ProblemWindowText(history.problem);
    EXPECT_EQ(CopyOverSave(history.newestFirst[0].path, save).status, ReplaceStatus::Ok);
    EXPECT_EQ(ReadBytes(save), original);
    struct stat st {};
    ASSERT_EQ(::stat(save.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, hardLinked ? 2u : 1u);
    if (hardLinked) {
        EXPECT_EQ(ReadBytes(road.other), original);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, WindowHistory, testing::ValuesIn(testing_support::kWriteRoads),
                         [](const auto& info) { return std::string(info.param.name); });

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
                                     std::string("バックアップも履歴も作成できないため、"
                                                 "書き込みませんでした。\n") +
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
