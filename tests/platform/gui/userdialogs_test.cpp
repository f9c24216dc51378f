/*
 * Opens real message boxes and file dialogs and checks what they show and what they return.
 * Showing a dialog blocks the test until it closes, so a test first arms WhenShown, whose timer
 * fires inside the dialog's own event loop; the callback inspects the widgets and closes the
 * dialog, and then the blocked call returns its result. Flags set in callbacks prove that they
 * ran. The fixtures build on one another: an application with a visible window, then a folder of
 * saves or a whole fixture home. The side bar labels are also tested alone, without a dialog.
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
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <set>

// The default dialogs, driven as a user would drive them: each test waits for
// the dialog among the top-level widgets, looks at it and presses its button.
namespace {

using testing_support::TempDir;
using namespace testing_support;
using testing_support::WriteBytes;

// Looks every 10 ms for a visible top-level widget of type Dialog and runs act on the first one
// found, once. It must be called before the call that shows the dialog, because that call does not
// return until the dialog closes. act therefore has to close the dialog, and may capture the
// test's locals by reference, as they live on while the test is blocked.
template <class Dialog> void WhenShown(std::function<void(Dialog*)> act)
{
    // Lives on the heap because this function returns before the timer first fires.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<Dialog*>(widget);
            if (dialog && dialog->isVisible()) {
                // Stopped before act runs: act may process events itself, by waiting or clicking,
                // and a running timer would then find the same dialog and call act again.
                // deleteLater is used because this code runs inside the timer's own signal.
                timer->stop();
                timer->deleteLater();
                act(dialog);
                return;
            }
        }
    });
    timer->start(10);
}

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
        // Members are built before this body, so app already exists when Application is used.
        Application->Initialize();
        owner.show();
    }
    TApplication app;
    QWidget owner;
};

TEST_F(RealDialogsTest, QuestionHasJapaneseYesAndNoWithYesTheDefault)
{
    bool checked = false;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "終了");
        EXPECT_EQ(box->text(), "作業を終了しますか？");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        // The order counts here as well as the texts: Yes comes first. The ampersand marks the key
        // that presses the button.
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

    // Return presses the default button, so IDYES shows by behaviour what defaultButton() stated
    // for the first box.
    WhenShown<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(Application->MessageBox("作業を終了しますか？", "終了", MB_YESNO | MB_ICONQUESTION),
              IDYES);
}

struct PlainCase {
    const char* name;
    // Opens the box and does not return until it is closed; the test arms WhenShown before calling
    // it.
    std::function<void()> show;
    const char* caption; // none: the application's title
    const char* text;
    QMessageBox::Icon icon;
};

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
        EXPECT_EQ(ButtonTexts(box), std::vector<QString>{"OK"});
        checked = true;
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    GetParam().show();
    EXPECT_TRUE(checked);
}

// The exception's message has no full stop, yet the box is expected to end in one: "'abc'
// は整数ではありません" is shown with "." added. The other two texts are expected unchanged.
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
                      // The result is checked here because show returns nothing to the test.
                      EXPECT_EQ(Application->MessageBox("値が無効です。", "入力確認",
                                                        MB_OK | MB_ICONINFORMATION),
                                IDOK);
                  },
                  "入力確認", "値が無効です。", QMessageBox::Information}),
    [](const auto& info) { return std::string(info.param.name); });

class OpenDialogTest : public RealDialogsTest {
protected:
    OpenDialogTest()
    {
        // The current folder belongs to the whole process, so it is remembered before the change
        // and put back by the destructor.
        oldFolder_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path()));
        // Two names match the filter, one in upper and one in lower case; c.txt does not match and
        // must stay out of the list.
        for (const char* name : {"A.ASD", "b.asd", "c.txt"})
            WriteBytes(dir.file(name), {1});
        dialog.Filter = "セーブデータ（*.ASD）|*.asd";
    }
    // A destructor's body runs before the members are destroyed, so the process has left the
    // temporary folder before dir goes.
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
        // Only the part of the filter before the bar is shown to the user; the pattern after it is
        // not. The child widgets are found by the object names that Qt's own file dialog gives
        // them, so a native dialog would have none of them.
        EXPECT_EQ(box->findChild<QComboBox*>("fileTypeCombo")->currentText(),
                  "セーブデータ（*.ASD）");
        auto* list = box->findChild<QListView*>("listView");
        // The dialog's model reads a folder in the background, so the rows appear some time after
        // the dialog does. Reading them at once could find an empty list.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            listed.insert(list->model()->index(row, 0, list->rootIndex()).data().toString());
        auto* name = box->findChild<QLineEdit*>("fileNameEdit");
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
    // The side bar's model keeps an entry's URL under Qt::UserRole + 1, apart from the name it
    // displays. toLocalFile gives an empty string for a URL that is not a local file.
    auto* sidebar = box->findChild<QListView*>("sidebar");
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        const QModelIndex index = sidebar->model()->index(row, 0);
        entries.emplace_back(index.data().toString(),
                             index.data(Qt::UserRole + 1).toUrl().toLocalFile());
    }
    return entries;
}

// The names in the open folder at this moment. Folders load in the background, so callers repeat
// this inside qWaitFor until the name they need turns up.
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
        // Cleared before the layout's own variables are set, so that a layout can still set any of
        // these three itself.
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

TEST_P(SavePlacesTest, SideBarNamesTheFolderOfTheSaveAndOpensIt)
{
    const SaveLayout& layout = GetParam();
    const bool hasSave = !std::string(layout.save).empty();
    // canonical resolves symbolic links, so the expected path is the real one even where a layout
    // reaches its save through a link. It throws for a path that does not exist, and is therefore
    // called only when the layout has a save.
    const QString save =
        hasSave
            ? QString::fromStdString(std::filesystem::canonical(home.file(layout.save)).string())
            : QString();
    const QString folder = QFileInfo(save).path();
    bool checked = false;
    // A separate function because a failed ASSERT, like the early return below, leaves just this
    // function. The callback that calls it can then still close the dialog, without which Execute
    // would never return.
    const auto check = [&](QFileDialog* box) {
        checked = true;
        // The side bar is read only after the search has ended. Otherwise a layout without a save
        // would pass simply because nothing had been found yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->property("placesFound").toBool(); }));
        // The dialog starts where Qt starts it, not in a found folder.
        EXPECT_EQ(box->directory().absolutePath(), QDir::currentPath());
        EXPECT_EQ(box->findChild<QComboBox*>("fileTypeCombo")->currentText(),
                  "セーブデータ（*.ASD）");
        const auto entries = SidebarEntries(box);
        // Keeps the entries below the fixture home and drops those Qt puts there itself. The slash
        // added to the prefix excludes the home folder too, and any folder whose name merely
        // begins alike, as /tmp/ab does for /tmp/a.
        std::vector<std::pair<QString, QString>> found;
        for (const auto& entry : entries)
            if (entry.second.startsWith(QString::fromStdString(home.path()) + "/"))
                found.push_back(entry);
        if (!hasSave) {
            EXPECT_TRUE(found.empty()) << found.front().second.toStdString();
            return;
        }
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found.front(), std::make_pair(QString(layout.label), folder));
        // A click on it opens the folder, hidden or not, and shows the save.
        auto* sidebar = box->findChild<QListView*>("sidebar");
        int row = 0;
        // Needs no bound, since found.front() was copied out of entries.
        while (entries[static_cast<std::size_t>(row)] != found.front())
            ++row;
        const QRect rect = sidebar->visualRect(sidebar->model()->index(row, 0));
        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // list widget around it.
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return Listed(box).contains(QFileInfo(save).fileName());
        })) << box->directory().absolutePath().toStdString();
        EXPECT_EQ(box->directory().absolutePath(), folder);
        auto* name = box->findChild<QLineEdit*>("fileNameEdit");
        // Typing the name and pressing Return accepts the dialog, which makes Execute return true
        // for a layout with a save. Without a save the callback rejects the dialog and false is
        // expected.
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

// The dialog is up before the search for saves ends; the side bar fills when
// it does, each entry as wide as its name up to a third of the dialog, cut
// in the middle beyond, with the full path as its tooltip.
TEST_F(RealDialogsTest, ShowsAtOnceAndFillsTheSideBarWhenTheSearchEnds)
{
    TempDir dir;
    const std::string shortFolder = dir.file("a");
    const std::string longFolder = dir.file("b");
    std::filesystem::create_directories(shortFolder);
    std::filesystem::create_directories(longFolder);
    const QString shortName = "Velmora — Steam";
    // More than 200 characters, so that the entry is too wide for a third of the dialog and the
    // limit takes effect.
    const QString longName = QString("Velmora — Lutris (") + QString(200, 'x') + ")";
    // Holds the search back until the callback lets it go, so the first checks are sure to see the
    // dialog while the search is unfinished. The future is shared because findPlaces has to be
    // copyable and a plain future is not.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    OpenFileRequest request{"セーブデータ（*.ASD）|*.asd", "", {}, {}};
    const std::vector<SidebarPlace> places = {{shortName.toStdString(), shortFolder},
                                              {longName.toStdString(), longFolder}};
    // Runs on a thread of its own, which may outlive the dialog: it owns copies.
    request.findPlaces = [released, places] {
        // Bounded: a test that fails to release still ends.
        released.wait_for(std::chrono::seconds(10));
        return std::vector<SidebarPlace>(places);
    };
    bool checked = false;
    WhenShown<QFileDialog>([&](QFileDialog* box) {
        checked = true;
        // Reads the side bar anew on each call, so the same function serves before and after the
        // release.
        const auto ours = [&] {
            std::vector<std::pair<QString, QString>> entries;
            for (const auto& entry : SidebarEntries(box))
                if (entry.second.startsWith(QString::fromStdString(dir.path()) + "/"))
                    entries.push_back(entry);
            return entries;
        };
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(ours().empty());
        EXPECT_FALSE(box->property("placesFound").toBool());
        release->set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->property("placesFound").toBool(); }));
        const auto entries = ours();
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(entries[0].first, shortName);
        EXPECT_EQ(entries[1].first, longName);
        auto* sidebar = box->findChild<QListView*>("sidebar");
        // The found places stand after Qt's own entries and in the order they were returned, so
        // the last row is the long name.
        const int row = sidebar->model()->rowCount() - 1;
        const QModelIndex longIndex = sidebar->model()->index(row, 0);
        EXPECT_EQ(longIndex.data(Qt::ToolTipRole).toString(), QString::fromStdString(longFolder));
        // A third of the dialog at most, and the names cut in the middle.
        EXPECT_LE(sidebar->width(), box->width() / 3 + 1);
        // With the limit above this leaves a narrow band: for a dialog 900 wide the bar must be
        // between 292 and 301.
        EXPECT_GE(sidebar->width(), box->width() / 3 - 8);
        EXPECT_EQ(sidebar->textElideMode(), Qt::ElideMiddle);
        box->reject();
    });
    // The callback rejected the dialog, so no file comes back.
    EXPECT_FALSE(Dialogs().openFile(request));
    EXPECT_TRUE(checked);
}

// Short names make a bar just as wide as the longest of them.
TEST_F(RealDialogsTest, TheSideBarIsAsWideAsItsLongestEntry)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    const QString name = "Velmora — Steam (1234560)";
    // The place comes with the request itself and not from findPlaces, so the bar holds it as soon
    // as the dialog is up and the callback has nothing to wait for.
    OpenFileRequest request{
        "セーブデータ（*.ASD）|*.asd", "", {{name.toStdString(), dir.file("a")}}, {}};
    bool checked = false;
    WhenShown<QFileDialog>([&](QFileDialog* box) {
        checked = true;
        auto* sidebar = box->findChild<QListView*>("sidebar");
        const int text = sidebar->fontMetrics().horizontalAdvance(name);
        // The viewport is what remains inside the list's frame, so the whole name has to fit
        // there. The next check shows that the name set the width, not the limit of a third.
        EXPECT_GE(sidebar->viewport()->width(), text);
        EXPECT_LT(sidebar->width(), box->width() / 3);
        box->reject();
    });
    EXPECT_FALSE(Dialogs().openFile(request));
    EXPECT_TRUE(checked);
}

// The details view shows its columns whole, in Japanese.
TEST_F(RealDialogsTest, OpensAtASizeShowingItsColumnsWholeInJapanese)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("folder"));
    PutFile(dir.file("SLOT1.asd"), SaveLikeBytes());
    OpenFileRequest request{"セーブデータ（*.ASD）|*.asd", dir.file("SLOT1.asd"), {}, {}};
    bool checked = false;
    WhenShown<QFileDialog>([&](QFileDialog* box) {
        checked = true;
        box->setViewMode(QFileDialog::Detail);
        auto* details = box->findChild<QTreeView*>("treeView");
        ASSERT_TRUE(details);
        QAbstractItemModel* model = details->model();
        QModelIndex folder;
        // Waits for the folder's row to load and keeps its index, from which the other columns of
        // that row are reached.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (int row = 0; row < model->rowCount(details->rootIndex()); ++row)
                if (model->index(row, 0, details->rootIndex()).data().toString() == "folder")
                    folder = model->index(row, 0, details->rootIndex());
            return folder.isValid();
        }));
        EXPECT_EQ(folder.siblingAtColumn(2).data().toString(), "フォルダ");
        // Lets pending layout work finish before the column widths are read.
        QApplication::processEvents();
        for (int column = 0; column < 4; ++column) {
            const QModelIndex index = folder.siblingAtColumn(column);
            const int shown = details->header()->sectionSize(column);
            EXPECT_GE(shown, details->fontMetrics().horizontalAdvance(index.data().toString()))
                << column << " " << index.data().toString().toStdString();
        }
        // The last column ends within the view, whatever it stretches to.
        const QString date = folder.siblingAtColumn(3).data().toString();
        EXPECT_LE(details->header()->sectionPosition(3) +
                      details->fontMetrics().horizontalAdvance(date),
                  details->viewport()->width())
            << box->width();
        box->reject();
    });
    EXPECT_FALSE(Dialogs().openFile(request));
    EXPECT_TRUE(checked);
}

// Side bar names: game and launcher, told apart where alike.
struct PlaceNameCase {
    const char* name;
    std::vector<SaveFolder> folders;
    // Runs parallel to folders: the entry at a position belongs to the folder at that position, so
    // both lists need the same length.
    std::vector<std::string> gameNames; // what LocateSave knows of each
    std::vector<std::string> labels;
};

void PrintTo(const PlaceNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlaceNameTest : public testing::TestWithParam<PlaceNameCase> {};

TEST_P(PlaceNameTest, NamesByGameAndLauncherEachOnce)
{
    std::vector<SaveLocation> locations;
    for (const std::string& game : GetParam().gameNames) {
        SaveLocation where;
        where.gameName = game;
        locations.push_back(where);
    }
    std::vector<std::string> labels;
    for (const SidebarPlace& place : SidebarPlacesOf(GetParam().folders, locations))
        labels.push_back(place.name);
    EXPECT_EQ(labels, GetParam().labels);
}

// Two Wine sources shared by the cases. Where labels need telling apart, the last part of the path
// goes in brackets: /h/.wine gives (.wine) and /h/w/velmora gives (velmora).
const SaveSource DotWine{SaveSourceKind::Wine, "/h/.wine", "/h/.wine"};
const SaveSource OtherWine{SaveSourceKind::Wine, "/h/w/velmora", "/h/w/velmora"};

// A label grows only while it equals another. Velmora under Steam and under Lutris differ already
// and get no brackets. Two folders in one prefix are still alike as "Velmora — Wine (.wine)", so
// their own names Slots and Backup follow in a second pair. The lone folder
// /h/Documents/Velmora/Saves stays "Velmora — Wine", named after Velmora and not Saves.
INSTANTIATE_TEST_SUITE_P(
    Labels, PlaceNameTest,
    testing::Values(
        PlaceNameCase{"LaunchersApartNeedNoMore",
                      {{"/s/steamapps/common/Velmora/save",
                        {SaveSourceKind::SteamGame, "Velmora", "/s/steamapps/common/Velmora"}},
                       {"/h/g/drive_c/Velmora", {SaveSourceKind::Lutris, "velmora-1", "/h/g"}}},
                      {"Velmora", "Velmora"},
                      {"Velmora — Steam", "Velmora — Lutris"}},
        PlaceNameCase{"TwoPrefixesByTheirFolders",
                      {{"/h/.wine/drive_c/users/p/Documents/Velmora", DotWine},
                       {"/h/w/velmora/drive_c/users/p/Documents/Velmora", OtherWine}},
                      {"", ""},
                      {"Velmora — Wine (.wine)", "Velmora — Wine (velmora)"}},
        PlaceNameCase{"ProtonPrefixesByTheirAppIds",
                      {{"/s/compatdata/1/pfx/drive_c/Velmora",
                        {SaveSourceKind::SteamApp, "1", "/s/compatdata/1/pfx"}},
                       {"/s/compatdata/2/pfx/drive_c/Velmora",
                        {SaveSourceKind::SteamApp, "2", "/s/compatdata/2/pfx"}}},
                      {"Velmora", "Velmora"},
                      {"Velmora — Steam (1)", "Velmora — Steam (2)"}},
        PlaceNameCase{"OnePrefixTwoFoldersByTheirOwnNames",
                      {{"/h/.wine/drive_c/users/p/Saved Games/Velmora/Slots", DotWine},
                       {"/h/.wine/drive_c/users/p/Documents/Velmora/Backup", DotWine}},
                      {"Velmora", "Velmora"},
                      {"Velmora — Wine (.wine) (Slots)", "Velmora — Wine (.wine) (Backup)"}},
        PlaceNameCase{"PlainWineByTheGamesFolderNotItsSaveFolder",
                      {{"/h/Documents/Velmora/Saves", DotWine}},
                      {""},
                      {"Velmora — Wine"}}),
    [](const auto& info) { return std::string(info.param.name); });

class HiddenFolderTest : public OpenDialogTest {};

TEST_F(HiddenFolderTest, ATypedHiddenFolderOpensAndFoundPlacesAreNotKept)
{
    const std::string hidden = dir.file(".steam/steam/steamapps/compatdata/1/pfx/drive_c");
    PutFile(hidden + "/SAVE01.asd", SaveLikeBytes());
    ScopedEnvironment env;
    // Makes the test folder the home, so the hidden folder lies where the search for saves looks
    // and could end up in the side bar.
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
        // The outcome is stored and checked after the dialog has closed; an ASSERT here could
        // return before reject and leave the dialog open.
        opened = QTest::qWaitFor([&] { return Listed(box).contains("SAVE01.asd"); });
        EXPECT_EQ(box->directory().absolutePath().toStdString(), hidden);
        box->reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(opened);
    // Qt keeps the side bar for the next dialog; the found folder is not in it.
    QFileDialog next;
    // The side bar's URLs belong to Qt's own dialog, so the native one is ruled out before they
    // are read.
    next.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_FALSE(next.sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(hidden))));
    // Gives the check above its meaning, since an empty list would not contain the hidden folder
    // either.
    EXPECT_FALSE(next.sidebarUrls().isEmpty());
}

} // namespace
