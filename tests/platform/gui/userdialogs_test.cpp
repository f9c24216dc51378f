/*
 * Runs the message boxes, the exception box and the open dialog for real, and checks both what the
 * user sees and what the caller gets back. Showing a dialog blocks until it closes, so a test
 * first arms WhenShown with a callback; its timer fires inside the dialog's own event loop, where
 * the callback inspects the dialog and closes it. Findings reach the test through locals captured
 * by reference, such as a flag proving that the callback ran. The fixtures build on
 * RealDialogsTest, and those for the open dialog also change the process's current folder or
 * environment before Execute.
 */
#include "platform/gui/application.h"
#include "platform/gui/opendialog.h"
#include "platform/gui/userdialogs.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

// The default dialogs, driven as a user would drive them: each test waits for
// the dialog among the top-level widgets, looks at it and presses its button.
namespace {

using testing_support::TempDir;
using namespace testing_support;
using testing_support::WriteBytes;

// Call this before the blocking call that shows the dialog. It returns at once and leaves a copy
// of act with the timer, so locals that act captures by reference must live until the dialog has
// closed.
template <class Dialog> void WhenShown(std::function<void(Dialog*)> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<Dialog*>(widget);
            if (dialog && dialog->isVisible()) {
                // Stopped before act runs: act may spin the event loop itself, as qWaitFor does,
                // and a running timer would then call act again on the same dialog.
                timer->stop();
                // The timer is still emitting the signal handled here, so its deletion is left to
                // the event loop.
                timer->deleteLater();
                act(dialog);
                return;
            }
        }
    });
    // The timer repeats every 10 ms, so a dialog that is slow to appear is still found.
    timer->start(10);
}

// Keeps the order of the box's button list, so comparing the result checks the order as well as
// the captions.
std::vector<QString> ButtonTexts(QMessageBox* box)
{
    std::vector<QString> texts;
    for (QAbstractButton* button : box->buttons())
        texts.push_back(button->text());
    return texts;
}

class RealDialogsTest : public testing::Test {
protected:
    RealDialogsTest()
    {
        Application->Initialize();
        owner.show();
    }
    // Declared before owner, so it is constructed first and destroyed last; the constructor body
    // runs once both exist.
    TApplication app;
    QWidget owner;
};

TEST_F(RealDialogsTest, QuestionHasJapaneseYesAndNoWithYesTheDefault)
{
    // Expectations inside the callback prove nothing if it never runs, so this flag is checked
    // after the box has closed.
    bool checked = false;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "終了");
        EXPECT_EQ(box->text(), "作業を終了しますか？");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(ButtonTexts(box), (std::vector<QString>{"はい(&Y)", "いいえ(&N)"}));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        // Every other window is shut off while the box is up.
        EXPECT_EQ(QApplication::activeModalWidget(), box);
        checked = true;
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    EXPECT_EQ(Application->MessageBox("作業を終了しますか？", "終了", MB_YESNO | MB_ICONQUESTION),
              IDNO);
    EXPECT_TRUE(checked);

    // The key goes to the box and not to a button, so the default button answers: IDYES here
    // confirms that Yes is the default in effect.
    WhenShown<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(Application->MessageBox("作業を終了しますか？", "終了", MB_YESNO | MB_ICONQUESTION),
              IDYES);
}

// One way of showing a box with a single button, and what that box must look like. The show
// function blocks until the box is closed.
struct PlainCase {
    const char* name;
    std::function<void()> show;
    const char* caption; // none: the application's title
    const char* text;
    QMessageBox::Icon icon;
};

// GoogleTest calls this to print a parameter; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const PlainCase& c, std::ostream* os)
{
    *os << c.name;
}

class OneButtonTest : public RealDialogsTest, public testing::WithParamInterface<PlainCase> {};

TEST_P(OneButtonTest, OneOkButton)
{
    bool checked = false;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle().toStdString(),
                  GetParam().caption ? GetParam().caption : Application->Title);
        EXPECT_EQ(box->text().toStdString(), GetParam().text);
        EXPECT_EQ(box->icon(), GetParam().icon);
        // The vector comparison fails on a second button too, so front() below is the OK button
        // whenever this holds.
        EXPECT_EQ(ButtonTexts(box), std::vector<QString>{"OK"});
        checked = true;
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    GetParam().show();
    EXPECT_TRUE(checked);
}

// ShowException's expected text ends in a full stop that the exception's message lacks, so the
// stop must be added on the way to the box. The Information case checks its return value inside
// show, since the shared test body ignores results.
INSTANTIATE_TEST_SUITE_P(
    Messages, OneButtonTest,
    testing::Values(
        PlainCase{"ShowMessage", [] { ShowMessage("データを書き換えました。"); }, nullptr,
                  "データを書き換えました。", QMessageBox::NoIcon},
        PlainCase{"ShowException",
                  [] { Application->ShowException(EConvertError("'abc' は整数ではありません")); },
                  nullptr, "'abc' は整数ではありません.", QMessageBox::Critical},
        PlainCase{"Information",
                  [] {
                      EXPECT_EQ(Application->MessageBox("値が無効です。", "入力確認",
                                                        MB_OK | MB_ICONINFORMATION),
                                IDOK);
                  },
                  "入力確認", "値が無効です。", QMessageBox::Information}),
    [](const auto& info) { return std::string(info.param.name); });

// Puts two save files and one other file in a temporary folder and makes that the current folder,
// which is where the dialog opens.
class OpenDialogTest : public RealDialogsTest {
protected:
    OpenDialogTest()
    {
        // Read before the folder changes, so that the destructor can put it back.
        oldFolder_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path()));
        for (const char* name : {"A.ASD", "b.asd", "c.txt"})
            WriteBytes(dir.file(name), {1});
        // The pattern is lower case while one of the files is A.ASD, so listing both saves
        // requires matching that ignores case.
        dialog.Filter = "セーブデータ（*.ASD）|*.asd";
    }
    // The body runs before the members are destroyed, so the process has left the temporary folder
    // by the time dir goes.
    ~OpenDialogTest() override { QDir::setCurrent(oldFolder_); }

    TempDir dir;
    TOpenDialog dialog{nullptr};

private:
    QString oldFolder_;
};

TEST_F(OpenDialogTest, ShowsSaveFilesOfEitherCaseAndAcceptsATypedNameThatDoesNotExist)
{
    std::set<QString> listed;
    WhenShown<QFileDialog>([&](QFileDialog* box) {
        // The children are looked up by the object names Qt gives them in its own file dialog; a
        // native dialog would not have them.
        EXPECT_EQ(box->findChild<QComboBox*>("fileTypeCombo")->currentText(),
                  "セーブデータ（*.ASD）");
        auto* list = box->findChild<QListView*>("listView");
        // Qt fills the file list in the background, so the rows are awaited. Two of the three
        // files match the filter; c.txt does not.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            listed.insert(list->model()->index(row, 0, list->rootIndex()).data().toString());
        auto* name = box->findChild<QLineEdit*>("fileNameEdit");
        // A bare name is taken relative to the folder shown, which is why FileName is later
        // expected to be the full path in dir.
        QTest::keyClicks(name, "NEW.asd");
        QTest::keyClick(name, Qt::Key_Return);
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(listed, (std::set<QString>{"A.ASD", "b.asd"}));
    EXPECT_EQ(dialog.FileName, dir.file("NEW.asd"));
}

TEST_F(OpenDialogTest, CancelLeavesTheNameAsItWas)
{
    dialog.FileName = "";
    WhenShown<QFileDialog>([](QFileDialog* box) { box->reject(); });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, "");
}

// The side bar's entries: the name shown and the folder.
std::vector<std::pair<QString, QString>> SidebarEntries(QFileDialog* box)
{
    std::vector<std::pair<QString, QString>> entries;
    auto* sidebar = box->findChild<QListView*>("sidebar");
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        const QModelIndex index = sidebar->model()->index(row, 0);
        // The side bar's model holds the entry's URL under this role. An entry that is not a local
        // file yields an empty path.
        entries.emplace_back(index.data().toString(),
                             index.data(Qt::UserRole + 1).toUrl().toLocalFile());
    }
    return entries;
}

// Reads the rows under the list's root index, that is, the folder now open. The model fills in the
// background, so callers poll this until the name they want appears.
std::set<QString> Listed(QFileDialog* box)
{
    std::set<QString> names;
    auto* list = box->findChild<QListView*>("listView");
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
        names.insert(list->model()->index(row, 0, list->rootIndex()).data().toString());
    return names;
}

// The open dialog over a fixture home of each layout, as the window opens it.
class SavePlacesTest : public RealDialogsTest, public testing::WithParamInterface<SaveLayout> {
protected:
    SavePlacesTest()
    {
        env.Set("HOME", home.path());
        // Cleared first so that values from the machine running the tests cannot leak in; the
        // layout may set them again below.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "WINEPREFIX"})
            env.Remove(name);
        LayoutEnvironment variables;
        GetParam().make(home.path(), variables);
        for (const auto& [name, value] : variables)
            env.Set(name, value);
        dialog.Filter = "セーブデータ（*.ASD）|*.asd";
        dialog.SaveMinimumSize = 1218;
    }

    TempDir home;
    ScopedEnvironment env;
    TOpenDialog dialog{nullptr};
};

// Covers both outcomes: with a save in the layout the dialog is accepted with that file, without
// one it is cancelled and Execute returns false.
TEST_P(SavePlacesTest, SideBarNamesTheFolderOfTheSaveAndOpensIt)
{
    const SaveLayout& layout = GetParam();
    const bool hasSave = !std::string(layout.save).empty();
    // The expected path has its symbolic links resolved, so a folder reached through a link must
    // be reported by its real path. canonical throws if the file does not exist, hence the test of
    // hasSave first.
    const QString save =
        hasSave
            ? QString::fromStdString(std::filesystem::canonical(home.file(layout.save)).string())
            : QString();
    const QString folder = QFileInfo(save).path();
    bool checked = false;
    // Kept apart from the callback below because the early return and a failing ASSERT_EQ leave
    // just this lambda; the callback can then still close the dialog, without which Execute would
    // never return.
    const auto check = [&](QFileDialog* box) {
        checked = true;
        // The dialog starts where Qt starts it, not in a found folder.
        EXPECT_EQ(box->directory().absolutePath(), QDir::currentPath());
        EXPECT_EQ(box->findChild<QComboBox*>("fileTypeCombo")->currentText(),
                  "セーブデータ（*.ASD）");
        const auto entries = SidebarEntries(box);
        // Keeps the entries below the fixture home. The added slash leaves out the home folder
        // itself and siblings: with a home of /tmp/a, /tmp/ab/x does not match.
        std::vector<std::pair<QString, QString>> found;
        for (const auto& entry : entries)
            if (entry.second.startsWith(QString::fromStdString(home.path()) + "/"))
                found.push_back(entry);
        if (!hasSave) {
            // The message is evaluated only on failure, when found has a first element.
            EXPECT_TRUE(found.empty()) << found.front().second.toStdString();
            return;
        }
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found.front(), std::make_pair(QString(layout.label), folder));
        // A click on it opens the folder, hidden or not, and shows the save.
        auto* sidebar = box->findChild<QListView*>("sidebar");
        int row = 0;
        // Ends without a bounds check because found.front() was copied out of entries.
        while (entries[static_cast<std::size_t>(row)] != found.front())
            ++row;
        const QRect rect = sidebar->visualRect(sidebar->model()->index(row, 0));
        // The click goes to the viewport because visualRect gives viewport coordinates.
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return Listed(box).contains(QFileInfo(save).fileName());
        })) << box->directory().absolutePath().toStdString();
        EXPECT_EQ(box->directory().absolutePath(), folder);
        auto* name = box->findChild<QLineEdit*>("fileNameEdit");
        // Just the file name is typed, so getting the full path back shows that the click really
        // changed the folder.
        QTest::keyClicks(name, QFileInfo(save).fileName());
        QTest::keyClick(name, Qt::Key_Return);
    };
    WhenShown<QFileDialog>([&](QFileDialog* box) {
        check(box);
        // A failed check leaves the dialog open; the test goes on.
        if (box->isVisible())
            box->reject();
    });
    EXPECT_EQ(dialog.Execute(), hasSave);
    EXPECT_TRUE(checked);
    if (hasSave) {
        EXPECT_EQ(dialog.FileName, save.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Homes, SavePlacesTest, testing::ValuesIn(SaveLayouts()),
                         [](const auto& info) { return std::string(info.param.name); });

class HiddenFolderTest : public OpenDialogTest {};

TEST_F(HiddenFolderTest, ATypedHiddenFolderOpensAndFoundPlacesAreNotKept)
{
    // The leading dot of .steam makes the path hidden, so the folder is reached by typing it in
    // full.
    const std::string hidden = dir.file(".steam/steam/steamapps/compatdata/1/pfx/drive_c");
    PutFile(hidden + "/SAVE01.asd", SaveLikeBytes());
    ScopedEnvironment env;
    env.Set("HOME", dir.path());
    dialog.SaveMinimumSize = 1218;
    bool opened = false;
    WhenShown<QFileDialog>([&](QFileDialog* box) {
        auto* name = box->findChild<QLineEdit*>("fileNameEdit");
        QTest::keyClicks(name, QString::fromStdString(hidden));
        QTest::keyClick(name, Qt::Key_Return);
        // The first Return may only close the list of completions.
        if (box->directory().absolutePath().toStdString() != hidden)
            QTest::keyClick(name, Qt::Key_Return);
        opened = QTest::qWaitFor([&] { return Listed(box).contains("SAVE01.asd"); });
        EXPECT_EQ(box->directory().absolutePath().toStdString(), hidden);
        box->reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(opened);
    // Qt keeps the side bar for the next dialog; the found folder is not in it.
    QFileDialog next;
    // Keeps to Qt's own dialog, the kind whose side bar is being checked.
    next.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_FALSE(next.sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(hidden))));
    // Guards the check above, which an empty side bar would pass without proving anything.
    EXPECT_FALSE(next.sidebarUrls().isEmpty());
}

} // namespace
