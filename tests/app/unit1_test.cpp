/*
 * Drives the real main window through mouse clicks, keys, drops and queued loads, then checks the
 * message boxes, the status panel, the boxes and the bytes on disk. Each test gets a new
 * application, window and temporary folder from one fixture, which also writes the sample saves.
 * Dialog answers are scripted before the click that opens the dialog, because that click returns
 * only after the dialog has been dealt with. Expected file contents are computed from a table that
 * pairs each box with the two places its stat occupies. Parameterised fixtures derive from the
 * same base.
 */
#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "app/commandline.h"
#include "components/qorfileio.h"
#include "platform/core/filelock.h"
#include "platform/gui/application.h"
#include "platform/gui/help.h"
#include "platform/gui/statusbar.h"
#include "tests/support/keys.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/statpositions.h"
#include "tests/support/testfiles.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using testing_support::Bytes;
using testing_support::Exists;
using testing_support::GetWord;
using testing_support::PatternBytes;
using testing_support::PositionOf;
using testing_support::Press;
using testing_support::PutWord;
using testing_support::ReadBytes;
using testing_support::ScriptedDialogs;
using testing_support::Shown;
using testing_support::StatPosition;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Each box with the file positions of its stat's two copies.
struct BoxPlace {
    const char* box;
    StatPosition at;
};

// The row order matters: MakeSave hands out its values in this order and BoxTexts returns the
// texts in it. The positions are looked up at compile time.
constexpr BoxPlace Boxes[] = {
    {"Edit1", PositionOf("ayrith.stamina")},   {"Edit3", PositionOf("ayrith.strength")},
    {"Edit4", PositionOf("ayrith.agility")},   {"Edit5", PositionOf("ayrith.concentration")},
    {"Edit6", PositionOf("ayrith.spirit")},    {"Edit7", PositionOf("ayrith.fatigue")},
    {"Edit8", PositionOf("torvane.stamina")},  {"Edit10", PositionOf("torvane.strength")},
    {"Edit11", PositionOf("torvane.agility")}, {"Edit12", PositionOf("torvane.fatigue")},
};

constexpr StatPosition AyrithStrength = PositionOf("ayrith.strength");
constexpr StatPosition AyrithAgility = PositionOf("ayrith.agility");
constexpr StatPosition TorvaneFatigue = PositionOf("torvane.fatigue");

const std::string RangeText = "値が無効です。有効値は（0～999）です。";

// The title is read from the running application at the moment of the call, so this can be used
// only while the fixture's application exists.
Shown Plain(const std::string& text)
{
    return {MessageKind::Plain, text, Application->Title, MB_OK, MessageIcon::None};
}

Shown RangeMessage()
{
    return {MessageKind::Box, RangeText, "入力確認", MB_OK | MB_ICONINFORMATION,
            MessageIcon::Information};
}

// The message quotes the text without its surrounding blanks, so a caller passes "a" for a box
// that holds " a ".
Shown ConvertError(const std::string& trimmed)
{
    return {MessageKind::Error, "'" + trimmed + "' は整数ではありません.", Application->Title,
            MB_OK | MB_ICONERROR, MessageIcon::Error};
}

class Form1Test : public testing::Test {
protected:
    // The application has to exist before the form is created through it, and CreateForm is what
    // fills the global Form1. The wait for activation is an assertion because the key presses go
    // to the focus widget, which an inactive window does not have.
    void SetUp() override
    {
        app = std::make_unique<TApplication>();
        Application->Initialize();
        Application->CreateForm(Form1);
        form = Form1;
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }
    // The application is torn down first. The global pointer is then cleared so that no later code
    // can follow it to a window of an earlier test.
    void TearDown() override
    {
        app.reset();
        Form1 = nullptr;
    }

    // A save whose first and second copies differ, every value below 1000.
    Bytes MakeSave(const std::string& path, std::size_t size = 1400)
    {
        Bytes bytes = PatternBytes(size, 7);
        // The first copies run 11, 48, 85 and so on up to 344 for Edit12, one step of 37 per row.
        // No two boxes share a value, so a box wired to the wrong stat shows up.
        uint16_t value = 11;
        for (const BoxPlace& place : Boxes) {
            PutWord(bytes, place.at.first, value);
            // The second copy is 500 higher, 511 to 844, so a load that read the wrong copy would
            // show a different number, and a write that missed one copy would leave a visible
            // difference.
            PutWord(bytes, place.at.second, static_cast<uint16_t>(value + 500));
            value = static_cast<uint16_t>(value + 37);
        }
        WriteBytes(path, bytes);
        return bytes;
    }

    // An empty optional stands for a cancelled dialog. The choice is queued first because the
    // click runs the whole load, dialog included, before it returns.
    void Load(std::optional<std::string> path)
    {
        dialogs.ChooseFile(std::move(path));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }

    // Returns null for a name that the window does not have. Callers use the result unchecked, so
    // the names must come from the layout.
    QLineEdit* Box(const char* name) const { return form->findChild<QLineEdit*>(name); }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const BoxPlace& place : Boxes)
            texts.push_back(Box(place.box)->text().toStdString());
        return texts;
    }

    // Clicks into the box and types over its text, as a user would.
    void TypeInto(const char* name, const QString& text)
    {
        // The click moves the focus, so a box that had it before is left and its number checked at
        // this point, which may add a message to the script.
        QTest::mouseClick(Box(name), Qt::LeftButton);
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_Delete);
        // The two encodings agree only for plain ASCII, which can be sent as key strokes. For "１２"
        // they differ, so the text goes in as an input method commit.
        if (text.toLatin1() == text.toUtf8()) {
            QTest::keyClicks(QApplication::focusWidget(), text);
        } else {
            // Full-width text comes from the input method.
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(QApplication::focusWidget(), &commit);
        }
    }

    std::string Panel() const { return form->StatusBar1->Panel(0)->text().toStdString(); }

    // Members are built in this order and destroyed in reverse, so the dialog script is still
    // there while the application goes away. `dir` has to come before the two paths below, whose
    // initialisers call it.
    ScriptedDialogs dialogs;
    std::unique_ptr<TApplication> app;
    TForm1* form = nullptr;
    TempDir dir;
    const std::string save = dir.file("SLOT1.asd");
    const std::string backup = dir.file("SLOT1.BAK");
};

// Counts the pixels of `area` that differ from the colour at its top-left.
int Marks(const QImage& image, const QRect& area)
{
    // The corner pixel serves as the background, so the area must lie inside the image and its
    // top-left pixel must not belong to a glyph or a border. An evenly coloured area gives 0.
    const QRgb ground = image.pixel(area.topLeft());
    int marks = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            marks += image.pixel(x, y) != ground;
    return marks;
}

// Visibility flags alone would not show that nothing is painted, so the test also grabs the window
// and counts pixels before and after a load.
TEST_F(Form1Test, AfterCreationFramesAreHiddenAndOnlyTheCaptionsAreDrawn)
{
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_FALSE(form->TabControl2->isVisible());
    EXPECT_FALSE(form->Button2->isEnabled());
    // The boxes already hold "0" while their frames are hidden, so the texts can be read before
    // any load.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(10, "0"));
    EXPECT_EQ(Panel(), "");
    EXPECT_TRUE(dialogs.shown.empty());

    const QImage before = form->grab().toImage();
    // A frame's own coordinates start at its parent, while the grabbed image starts at the window,
    // hence the mapping.
    auto frameArea = [&](QFrame* frame) {
        return QRect(frame->mapTo(form, QPoint(0, 0)), frame->size());
    };
    EXPECT_EQ(Marks(before, frameArea(form->TabControl1)), 0);
    EXPECT_EQ(Marks(before, frameArea(form->TabControl2)), 0);
    // The group captions are drawn above the frames.
    for (QGroupBox* group : {form->GroupBox1, form->GroupBox2}) {
        // A strip 20 pixels high, inset by 8 pixels at each side, which is why 16 come off the
        // width. More than 20 differing pixels in it count as drawn text.
        const QRect caption(group->mapTo(form, QPoint(8, 0)), QSize(group->width() - 16, 20));
        EXPECT_GT(Marks(before, caption), 20) << group->objectName().toStdString();
    }

    // Once a file is loaded the same areas show the boxes.
    MakeSave(save);
    Load(save);
    const QImage after = form->grab().toImage();
    EXPECT_GT(Marks(after, frameArea(form->TabControl1)), 1000);
    EXPECT_GT(Marks(after, frameArea(form->TabControl2)), 1000);
}

// Pins sizes, positions and fonts of selected controls as exact numbers, so any change to the
// layout has to be repeated here on purpose.
TEST_F(Form1Test, WindowAsLaidOut)
{
    EXPECT_EQ(form->windowTitle(), "Velmora");
    EXPECT_EQ(form->size(), QSize(439, 517));
    EXPECT_EQ(form->Edit12->parentWidget(), form->TabControl2);
    EXPECT_EQ(form->Edit12->geometry(), QRect(16, 312, 121, 27));
    EXPECT_EQ(form->Button5->geometry(), QRect(288, 464, 129, 25));
    EXPECT_EQ(form->StatusBar1->geometry(), QRect(0, 498, 439, 19));
    EXPECT_EQ(form->StatusBar1->Panel(0)->width(), 500);
    EXPECT_EQ(form->Bevel2->geometry(), QRect(16, 272, 121, 1));

    struct FontCase {
        QWidget* widget;
        int pixels;
        bool bold;
    };
    for (const FontCase& c :
         {FontCase{form, 12, false}, FontCase{form->GroupBox1, 15, true},
          FontCase{form->Label12, 15, true}, FontCase{form->Edit1, 19, true},
          FontCase{form->Button1, 13, true}, FontCase{form->StatusBar1, 12, false}}) {
        EXPECT_EQ(c.widget->font().family(), "ＭＳ Ｐゴシック")
            << c.widget->objectName().toStdString();
        EXPECT_EQ(c.widget->font().pixelSize(), c.pixels) << c.widget->objectName().toStdString();
        EXPECT_EQ(c.widget->font().bold(), c.bold) << c.widget->objectName().toStdString();
    }

    // Centred on the screen at first show.
    const QRect screen = form->screen()->geometry();
    // Integer halves, clamped at zero: a width of 439 on a screen 800 wide gives (800 - 439) / 2 =
    // 180. A window larger than the screen starts at the screen's edge instead of beyond it.
    EXPECT_EQ(form->Left(), screen.left() + std::max(0, (screen.width() - form->Width()) / 2));
    EXPECT_EQ(form->Top(), screen.top() + std::max(0, (screen.height() - form->Height()) / 2));
}

// The layout names its handlers as text, so a misspelt or removed slot would still compile. This
// test looks each name up in the window's meta-object.
TEST_F(Form1Test, EveryHandlerTheLayoutNamesIsASlotOfTheWindow)
{
    // What the compiled layout put on the window and its controls.
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    // findChildren returns descendants only. Without this line the window's own OnCreate and
    // OnClose would not be counted.
    widgets.push_back(form);
    std::multiset<std::string> events;
    for (const QWidget* widget : widgets) {
        for (const QByteArray& name : widget->dynamicPropertyNames()) {
            // Other dynamic properties can sit on a widget as well. Only names that start with
            // "On" are taken as events.
            if (!name.startsWith("On"))
                continue;
            const QByteArray handler = widget->property(name).toByteArray();
            events.insert(name.toStdString());
            // indexOfMethod compares the full normalised signature and returns -1 when there is no
            // match, so a slot with other parameters fails too.
            EXPECT_GE(form->metaObject()->indexOfMethod(handler + "(QObject*)"), 0)
                << handler.toStdString();
        }
    }
    // The exact counts guard against a loop that finds nothing and so passes without checking a
    // name. Ten matches the rows of the box table, five the buttons in the tab order.
    EXPECT_EQ(events.count("OnExit"), 10u);
    EXPECT_EQ(events.count("OnClick"), 5u);
    EXPECT_EQ(events.count("OnCreate"), 1u);
    EXPECT_EQ(events.count("OnClose"), 1u);
}

TEST_F(Form1Test, TabVisitsTheBoxesThenTheButtons)
{
    MakeSave(save);
    // The load is needed for the tab order: Tab passes over hidden and disabled widgets, and
    // before a load the frames are hidden and Button2 is disabled.
    Load(save);
    form->Edit1->setFocus(Qt::MouseFocusReason);
    std::vector<std::string> visited;
    for (int i = 0; i < 15; ++i) {
        // The name is noted before Tab is pressed, so the first entry is Edit1 itself and fifteen
        // rounds cover ten boxes and five buttons.
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
        Press(Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"Edit1", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7",
                                        "Edit8", "Edit10", "Edit11", "Edit12", "Button1", "Button2",
                                        "Button3", "Button4", "Button5"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// Follows one save from the dialog through the boxes to the disk, then compares the whole file, so
// a byte changed outside the twenty words fails the test.
TEST_F(Form1Test, WholeRoadLoadEditWrite)
{
    const Bytes original = MakeSave(save);
    Load(save);
    EXPECT_EQ(Panel(), save);
    EXPECT_TRUE(form->TabControl1->isVisible());
    EXPECT_TRUE(form->Button2->isEnabled());
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].filter, "セーブデータ（*.ASD）|*.asd");
    EXPECT_EQ(dialogs.opened[0].fileName, "");
    for (const BoxPlace& place : Boxes)
        EXPECT_EQ(Box(place.box)->text().toStdString(),
                  std::to_string(GetWord(original, place.at.first)))
            << place.box;

    TypeInto("Edit4", "123");
    // The leading blank is deliberate: it counts as part of a valid number, yet the box keeps it
    // as typed.
    TypeInto("Edit12", " 7");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});

    // The backup must hold the bytes from before the write, with the two copies still different.
    EXPECT_EQ(ReadBytes(backup), original);
    const Bytes written = ReadBytes(save);
    ASSERT_EQ(written.size(), original.size());
    Bytes expected = original;
    for (const BoxPlace& place : Boxes) {
        // stoi skips leading blanks, so " 7" becomes 7, the number the write is expected to store.
        const auto value = static_cast<uint16_t>(std::stoi(Box(place.box)->text().toStdString()));
        PutWord(expected, place.at.first, value);
        // A write makes both copies equal. For the untouched Edit1 the second copy goes from 511
        // to 11, for Edit4 it goes from 585 to 123.
        PutWord(expected, place.at.second, value);
    }
    EXPECT_EQ(GetWord(written, AyrithAgility.first), 123);
    EXPECT_EQ(GetWord(written, TorvaneFatigue.second), 7);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Box("Edit12")->text(), " 7"); // a write changes no box
}

struct ExitCase {
    const char* name;
    const char* typed;
    // A function instead of a finished list, because the expected messages contain the
    // application's title. The parameters are built before a fixture has made the application, so
    // the list can be made only inside the test.
    std::vector<Shown> (*shown)();
    // The text expected in the box after it has been left. It differs from the typed text only
    // where a number is out of range.
    const char* after;
};

// The test library finds this by argument lookup, so it must stay in the namespace of the type.
// Failures then show the case's name in place of raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Edit1ExitTest : public Form1Test, public testing::WithParamInterface<ExitCase> {};

// Types into Edit5 and leaves it with Tab. The focus must reach Edit6 in every case, so a refused
// number does not hold the user in the box.
TEST_P(Edit1ExitTest, LeavingABoxChecksItsNumber)
{
    MakeSave(save);
    Load(save);
    TypeInto("Edit5", QString::fromUtf8(GetParam().typed));
    Press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit6);
    EXPECT_EQ(dialogs.shown, GetParam().shown());
    EXPECT_EQ(form->Edit5->text().toStdString(), GetParam().after);
}

std::vector<Shown> Nothing()
{
    return {};
}
std::vector<Shown> Range()
{
    return {RangeMessage()};
}

// Three outcomes are covered. A number from 0 to 999 stays exactly as typed, signs, blanks and
// leading zeros included. A number outside that range brings the range message and turns the box
// into "0", as 1000 and -1 do. Text that is no integer brings the conversion message and stays in
// the box. A number too large for 32 bits belongs to the last group, not to the range group.
INSTANTIATE_TEST_SUITE_P(
    Typed, Edit1ExitTest,
    testing::Values(
        ExitCase{"LeadingBlank", " 12", Nothing, " 12"}, ExitCase{"PlusSign", "+5", Nothing, "+5"},
        ExitCase{"LeadingZeros", "007", Nothing, "007"}, ExitCase{"Highest", "999", Nothing, "999"},
        ExitCase{"Lowest", "0", Nothing, "0"}, ExitCase{"AboveRange", "1000", Range, "0"},
        ExitCase{"Negative", "-1", Range, "0"},
        ExitCase{"Empty", "", [] { return std::vector{ConvertError("")}; }, ""},
        ExitCase{"Letters", "abc", [] { return std::vector{ConvertError("abc")}; }, "abc"},
        ExitCase{"Beyond32Bits", "99999999999",
                 [] { return std::vector{ConvertError("99999999999")}; }, "99999999999"},
        ExitCase{"HexPrefix", "0x10", [] { return std::vector{ConvertError("0x10")}; }, "0x10"},
        ExitCase{"FullWidthDigits", "１２", [] { return std::vector{ConvertError("１２")}; },
                 "１２"},
        ExitCase{"BlanksAroundLetters", " a ", [] { return std::vector{ConvertError("a")}; },
                 " a "}),
    [](const auto& info) { return std::string(info.param.name); });

// The range check runs when a box is left, not when a file is loaded. A large value from the file
// therefore survives a write unless the user passes through its box.
TEST_F(Form1Test, LoadedValueAbove999BecomesZeroWhenTabbedThrough)
{
    Bytes original = MakeSave(save);
    PutWord(original, AyrithStrength.first, 1234);  // Edit3, entered and left
    // 65535 is the largest value a 16-bit word can hold, so it also shows that the number is not
    // treated as negative on the way in or out.
    PutWord(original, TorvaneFatigue.first, 65535); // Edit12, never entered
    WriteBytes(save, original);
    Load(save);
    EXPECT_EQ(form->Edit3->text(), "1234");
    EXPECT_EQ(form->Edit12->text(), "65535");

    form->Edit1->setFocus(Qt::MouseFocusReason);
    // Leaving Edit1 brings no message, since its 11 is in range. The one message below comes from
    // leaving Edit3.
    Press(Qt::Key_Tab); // into Edit3
    Press(Qt::Key_Tab); // out again, without typing
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{RangeMessage()});
    EXPECT_EQ(form->Edit3->text(), "0");

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const Bytes written = ReadBytes(save);
    EXPECT_EQ(GetWord(written, AyrithStrength.first), 0);
    EXPECT_EQ(GetWord(written, AyrithStrength.second), 0);
    // The first copy kept its value, and the second, which held 844, was overwritten with it.
    EXPECT_EQ(GetWord(written, TorvaneFatigue.first), 65535);
    EXPECT_EQ(GetWord(written, TorvaneFatigue.second), 65535);
}

// A cancelled dialog is not a way back to the earlier file: the earlier name is given up, while
// the values and the enabled write button stay. The following write must then fail without
// touching the save or making a backup.
TEST_F(Form1Test, CancelledDialogAfterALoadFailsTheLoadAndThenTheWrite)
{
    const Bytes original = MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();

    Load(std::nullopt);
    EXPECT_EQ(Panel(), "");
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ  は開けません")});
    EXPECT_EQ(BoxTexts(), shownValues);
    EXPECT_TRUE(form->TabControl1->isVisible());
    EXPECT_TRUE(form->Button2->isEnabled());

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), Plain("ﾌｧｲﾙ  を作成できません"));
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

// The name of the missing file becomes the current one even though the load failed. The boxes go
// on showing the values of the earlier save.
TEST_F(Form1Test, TypedNameOfAMissingFileFailsAndKeepsTheValues)
{
    MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();
    const std::string missing = dir.file("NOPE.asd");

    Load(missing);
    EXPECT_EQ(Panel(), missing);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + missing + " は開けません")});
    EXPECT_EQ(BoxTexts(), shownValues);
    EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(Form1Test, UnreadableFileShowsTheImagesErrorAndChangesNothing)
{
    // A folder with a save's extension exists but cannot be read as a file, which reaches a
    // different error from that of a missing name.
    const std::string folder = dir.file("FOLDER.asd");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    // The expected text comes from the component itself, run on the same folder, so the test does
    // not depend on its wording.
    TQorFileDump oracle(nullptr);
    oracle.FileName = folder;
    ASSERT_FALSE(oracle.LoadFile());

    Load(folder);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain(oracle.ErrMsg)});
    EXPECT_EQ(Panel(), folder);
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(10, "0"));
}

// The write makes its backup before it converts the boxes, so a bad box stops it with the backup
// already there and the save still unchanged.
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
    // The save moved along with its folder, so its content is looked for under the new name.
    EXPECT_EQ(ReadBytes(dir.file("moved/SLOT1.asd")), original);
}

// Both answers are queued just before their click. IDNO must leave the window open so that the
// second click can ask again.
TEST_F(Form1Test, QuitAsksFirstAndNoChangesNothing)
{
    const Shown question{MessageKind::Box, "作業を終了しますか？", "終了",
                         MB_YESNO | MB_ICONQUESTION, MessageIcon::Question};
    dialogs.Answer(IDNO);
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{question});
    EXPECT_TRUE(form->isVisible());

    dialogs.Answer(IDYES);
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, (std::vector<Shown>{question, question}));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Form1Test, HelpButtonOpensTheHelpFileEveryTime)
{
    const QString oldFolder = QDir::currentPath();
    // The help file is named without a folder, so it is looked up in the current one. Moving there
    // makes the name resolve to the file written below.
    QDir::setCurrent(QString::fromStdString(dir.path()));
    WriteBytes(dir.file("VELMO_E.hlp"), Bytes{1, 2, 3});
    std::vector<QUrl> opened;
    // Records the address in place of opening a viewer. The lambda refers to the local vector, so
    // it has to be taken out again before the test ends.
    SetHelpOpener([&](const QUrl& url) { opened.push_back(url); });

    // Another name is set before each click, which shows that the handler sets its own name every
    // time and not just at the first press.
    Application->HelpFile = "OTHER.hlp";
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(Application->HelpFile, "VELMO_E.hlp");
    Application->HelpFile = "OTHER.hlp";
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(Application->HelpFile, "VELMO_E.hlp");

    SetHelpOpener({});
    QDir::setCurrent(oldFolder);
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(dir.file("VELMO_E.hlp")));
    EXPECT_EQ(opened, (std::vector<QUrl>{file, file}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// Blanks around a name are part of it here: the backup is made of the file
// that the write replaces, not of its trimmed namesake.
TEST_F(Form1Test, WriteOfANameWithATrailingBlankBacksUpThatFile)
{
    const Bytes namesake = MakeSave(save);
    const std::string blank = save + " ";
    // 1500 bytes against the namesake's 1400. The stat values are the same in both, so the length
    // is what tells the two files apart.
    const Bytes original = MakeSave(blank, 1500);
    Load(blank);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    // The backup name replaces the extension together with its blank: "SLOT1.asd " gives
    // "SLOT1.BAK". Its content has 1500 bytes, so it came from the file with the blank.
    EXPECT_EQ(ReadBytes(backup), original);
    EXPECT_EQ(ReadBytes(save), namesake);
}

// The write waits while another writer holds the save: its backup is then
// of that writer's result, not of what was there before.
TEST_F(Form1Test, WriteWaitsForAnotherWriterOfTheSave)
{
    MakeSave(save);
    Load(save);
    // Prepared in advance with 1300 bytes, so the other thread's result cannot be mistaken for the
    // 1400 bytes that were loaded.
    const Bytes theirs = MakeSave(dir.file("theirs.asd"), 1300);
    std::atomic<bool> holding{false};
    std::thread other([&] {
        // Held until the lambda returns, which is after the new content has been written. The
        // sleep gives the click below time to run into the lock.
        const SaveLock lock(save, std::nullopt);
        holding = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        testing_support::WriteBytes(save, theirs);
    });
    // The click must not come before the lock is taken, or the write would not have to wait. qWait
    // keeps the window's events running meanwhile.
    while (!holding)
        QTest::qWait(10);

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // The thread uses locals of this test by reference, and destroying a thread that has not been
    // joined would end the program.
    other.join();
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    EXPECT_EQ(ReadBytes(backup), theirs);
}

// A folder that takes no new files is written in place, and only once the
// old content has a copy in the user's private state folder.
struct InPlaceCase {
    const char* name;
    // Chooses the mode of the two state folders: 0700 when true, 0777 when false.
    bool privateState;
    bool written;
};

void PrintTo(const InPlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class InPlaceWrite : public Form1Test, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceWrite, HappensOnlyWithACopyOfTheOldContent)
{
    const std::string folder = dir.file("locked");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    const std::string inFolder = folder + "/SLOT1.asd";
    const Bytes original = MakeSave(inFolder);
    const std::string state = dir.file("state");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(state)));
    // Open to all, but the user's own: closed again and used.
    ASSERT_EQ(::chmod(state.c_str(), GetParam().privateState ? 0700 : 0777), 0);
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(state + "/velmo_e")));
    ASSERT_EQ(::chmod((state + "/velmo_e").c_str(), GetParam().privateState ? 0700 : 0777), 0);
    // Kept so that both ways out, the skip and the normal end, can put the variable back for the
    // tests that follow.
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
    Load(inFolder);
    TypeInto("Edit1", "321");
    // With the immutable flag on the folder, no entry can be created, renamed or removed in it,
    // while the content of a file already there can still be written. Unlike permission bits this
    // also holds for root. Setting it needs privileges and a suitable file system, hence the skip.
    if (testing_support::RunShell("chattr +i " + testing_support::ShellQuote(folder) +
                                  " 2>/dev/null") != 0) {
        qputenv("XDG_STATE_HOME", oldState);
        GTEST_SKIP() << "chattr +i is not available on this file system";
    }
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // Cleared before the checks, because the temporary folder could not be deleted while the flag
    // is set.
    testing_support::RunShell("chattr -i " + testing_support::ShellQuote(folder));
    qputenv("XDG_STATE_HOME", oldState);

    const Bytes now = ReadBytes(inFolder);
    if (GetParam().written) {
        EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
        EXPECT_EQ(GetWord(now, PositionOf("ayrith.stamina").first), 321);
    } else {
        EXPECT_EQ(dialogs.shown,
                  std::vector<Shown>{Plain("ﾌｧｲﾙ " + inFolder + " を作成できません")});
        EXPECT_EQ(now, original);
    }
    // The state folder is a passing place only. Hidden entries are listed too, so a leftover under
    // a dotted name would be noticed.
    EXPECT_TRUE(QDir(QString::fromStdString(state + "/velmo_e"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(States, InPlaceWrite,
                         testing::Values(InPlaceCase{"PrivateStateFolder", true, true},
                                         InPlaceCase{"StateFolderOpenToAll", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a save from outside the window.

// Runs `steps` inside an event loop, as the running program's handlers run:
// a nested loop (a modal dialog) is then one level deeper, as it is there.
void InEventLoop(const std::function<void()>& steps)
{
    QEventLoop loop;
    // A zero timer fires only once exec is running. Calling quit before that would have no effect
    // and the loop would never end. The references stay valid because exec blocks until the steps
    // are done.
    QTimer::singleShot(0, &loop, [&] {
        steps();
        loop.quit();
    });
    loop.exec();
}

// What start-up does with `velmo_e ARGUMENT`.
void StartWith(TForm1* form, const std::string& argument)
{
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine line =
        ParseCommandLine({"velmo_e", QString::fromStdString(argument)}, out, err);
    // A failed assertion leaves this helper only, not the test that called it. The text from the
    // error stream is printed to explain the refusal.
    ASSERT_FALSE(line.exitStatus) << err.str();
    ASSERT_TRUE(line.file);
    // This only queues the file. The load itself comes when the caller lets the event loop run.
    form->QueueLoad(*line.file);
}

TEST_F(Form1Test, FileArgumentLoadsAsTheLoadButtonWould)
{
    const Bytes original = MakeSave(save);
    const QString oldFolder = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.path()));
    StartWith(form, "SLOT1.asd"); // relative to the folder it was started in
    // The folder is changed back before the load runs, so the relative name must have been made
    // absolute already. The panel is later expected to show the full path.
    QDir::setCurrent(oldFolder);
    EXPECT_EQ(Panel(), "") << "loaded before the window was up";

    // Runs the event loop until the condition holds or a timeout ends the wait, which is what lets
    // the queued load happen.
    QTRY_VERIFY(form->TabControl1->isVisible());
    EXPECT_EQ(Panel(), save);
    EXPECT_TRUE(form->TabControl2->isVisible());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_TRUE(dialogs.opened.empty());
    EXPECT_TRUE(dialogs.shown.empty());
    for (const BoxPlace& place : Boxes)
        EXPECT_EQ(Box(place.box)->text().toStdString(),
                  std::to_string(GetWord(original, place.at.first)))
            << place.box;

    // A write backs up and saves the file that was named.
    TypeInto("Edit3", "42");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
    EXPECT_EQ(ReadBytes(backup), original);
    EXPECT_EQ(GetWord(ReadBytes(save), AyrithStrength.first), 42);
    EXPECT_EQ(GetWord(ReadBytes(save), AyrithStrength.second), 42);
}

// A failed load from the command line has the same effects as one from the button: the message,
// the new name in the panel and the old values in the boxes.
TEST_F(Form1Test, FileArgumentThatFailsShowsTheLoadError)
{
    MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();
    const std::string missing = dir.file("NOPE.asd");

    StartWith(form, missing);
    QTRY_COMPARE(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + missing + " は開けません")});
    EXPECT_EQ(Panel(), missing);
    EXPECT_EQ(BoxTexts(), shownValues);
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(dialogs.opened.size(), 1u) << "only the button's load opens the dialog";

    // As after the load button: the write goes to the new name.
    const Bytes before = ReadBytes(save);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), Plain("データを書き換えました。"));
    // The current name is the one that failed to load, so the write creates that file from the
    // boxes and leaves the first save alone.
    EXPECT_TRUE(Exists(missing));
    EXPECT_EQ(ReadBytes(save), before);
}

TEST_F(Form1Test, HandedOverFileWaitsWhileTheAboutDialogIsOpen)
{
    const Bytes original = MakeSave(save);
    // Gives the dialog's nested loop the depth it has in the running program, where a button's
    // handler is already inside the main loop.
    InEventLoop([&] {
        bool sawDialog = false;
        // Both timers are set before the click, since the click does not return while the dialog
        // is open. This one fires inside the dialog's loop and hands the file over there.
        QTimer::singleShot(0, form, [&] {
            sawDialog = frmAboutMan && frmAboutMan->isVisible();
            form->OpenHandedOver(save);
        });
        // Well past the first chance to load, look and close the dialog.
        QTimer::singleShot(500, form, [&] {
            EXPECT_EQ(Panel(), "");
            EXPECT_FALSE(form->TabControl1->isVisible());
            if (frmAboutMan)
                frmAboutMan->Close();
        });
        QTest::mouseClick(form->Button4, Qt::LeftButton); // returns when it has closed
        EXPECT_TRUE(sawDialog);
        // The file handed over during the dialog was kept, not dropped, and loads once control is
        // back in the outer loop.
        QTRY_VERIFY(form->TabControl1->isVisible());
    });
    EXPECT_EQ(Panel(), save);
    EXPECT_EQ(form->Edit1->text().toStdString(),
              std::to_string(GetWord(original, PositionOf("ayrith.stamina").first)));
    EXPECT_TRUE(dialogs.shown.empty());
}

// The first file fails and the second loads. The panel ends on the second name and the one message
// names the first, so neither was lost and their order was kept.
TEST_F(Form1Test, FilesHandedOverTogetherLoadInTurn)
{
    MakeSave(save);
    const std::string missing = dir.file("NOPE.asd");
    form->OpenHandedOver(missing);
    form->OpenHandedOver(save);
    QTRY_COMPARE(Panel(), save);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + missing + " は開けません")});
    EXPECT_TRUE(form->TabControl1->isVisible());
}

// Sends the drag and, when the window takes it, the drop, as Qt delivers them.
// Returns whether the window accepted the drag.
bool DropOn(QWidget* target, QMimeData* data)
{
    const QPoint where = target->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // Qt sends no move or drop to a widget that refused the drag on entry, so the helper stops
    // here as well.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(where, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(where), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Accepting the entry is not enough: the move and the drop each carry their own accepted flag.
    return move.isAccepted() && drop.isAccepted();
}

TEST_F(Form1Test, DroppedSaveLoads)
{
    const Bytes original = MakeSave(save);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(save))});
    EXPECT_TRUE(DropOn(form, &data));
    // The drop is accepted at once, and the load may follow later from the event loop, so the test
    // waits for it.
    QTRY_VERIFY(form->TabControl1->isVisible());
    EXPECT_EQ(Panel(), save);
    EXPECT_EQ(form->Edit12->text().toStdString(),
              std::to_string(GetWord(original, TorvaneFatigue.first)));
    EXPECT_TRUE(dialogs.shown.empty());

    // The boxes take no drop of their own, so a drop over one reaches the window.
    for (QWidget* child : form->findChildren<QWidget*>())
        EXPECT_FALSE(child->acceptDrops()) << child->objectName().toStdString();
}

struct RefusedDrop {
    const char* name;
    // Fills the data inside the test, because the two paths lie in a temporary folder that does
    // not exist when the parameters are built.
    void (*fill)(QMimeData& data, const std::string& save, const std::string& folder);
};

void PrintTo(const RefusedDrop& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedDropTest : public Form1Test, public testing::WithParamInterface<RefusedDrop> {};

TEST_P(RefusedDropTest, RefusedWithoutAMessage)
{
    MakeSave(save);
    const std::string folder = dir.file("FOLDER");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    QMimeData data;
    GetParam().fill(data, save, folder);
    EXPECT_FALSE(DropOn(form, &data));

    // Even a drop that arrives without its drag is refused.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Goes straight to the window, without the entry and move events, so the drop handler has to
    // check the data by itself.
    QApplication::sendEvent(form, &drop);
    EXPECT_FALSE(drop.isAccepted());
    // Leaves time for a load that was queued by mistake. Without the wait, the empty panel would
    // prove nothing.
    QTest::qWait(250);
    EXPECT_EQ(Panel(), "");
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_TRUE(dialogs.shown.empty());
}

QUrl Local(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// Each case breaks a single condition. The two files are both the same valid save, so their number
// alone is the reason. The plain text is a valid path but not an address, and the remote one has a
// save's name but is not a local file.
INSTANTIATE_TEST_SUITE_P(
    Drops, RefusedDropTest,
    testing::Values(RefusedDrop{"TwoFiles",
                                [](QMimeData& d, const std::string& save, const std::string&) {
                                    d.setUrls({Local(save), Local(save)});
                                }},
                    RefusedDrop{"Folder",
                                [](QMimeData& d, const std::string&, const std::string& folder) {
                                    d.setUrls({Local(folder)});
                                }},
                    RefusedDrop{"RemoteFile",
                                [](QMimeData& d, const std::string&, const std::string&) {
                                    d.setUrls({QUrl("https://example.invalid/SLOT1.asd")});
                                }},
                    RefusedDrop{"PathAsPlainText",
                                [](QMimeData& d, const std::string& save, const std::string&) {
                                    d.setText(QString::fromStdString(save));
                                }},
                    RefusedDrop{"NoUrls", [](QMimeData& d, const std::string&,
                                             const std::string&) { d.setUrls({}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// What a screen reader is told.

TEST_F(Form1Test, WindowIsAnnouncedAsAWindowWithItsCaption)
{
    // The interface is asked for in the same way as by Qt's accessibility bridge. The null check
    // is an assertion because the pointer is used right after it.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Velmora");
}

TEST_F(Form1Test, EachBoxIsNamedAfterItsCharacterAndLabel)
{
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"Edit1", "Ayrith 体力"},   {"Edit3", "Ayrith 強さ"},   {"Edit4", "Ayrith 素早さ"},
        {"Edit5", "Ayrith 集中力"}, {"Edit6", "Ayrith 精神力"}, {"Edit7", "Ayrith 疲労"},
        {"Edit8", "Torvane 体力"},  {"Edit10", "Torvane 強さ"}, {"Edit11", "Torvane 素早さ"},
        {"Edit12", "Torvane 疲労"},
    };
    MakeSave(save);
    Load(save); // the frames are shown
    // A set counts distinct boxes. If two labels pointed to the same box, fewer than ten would
    // remain and the count below would fail.
    std::set<QLineEdit*> labelled;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->objectName().startsWith(u"Label"))
            continue; // the status bar's panel
        // The buddy link ties a label to its box. A label without one would make the cast give
        // null and stop the test with the label's name.
        auto* box = qobject_cast<QLineEdit*>(label->buddy());
        ASSERT_NE(box, nullptr) << label->objectName().toStdString() << " labels nothing";
        EXPECT_EQ(box->parentWidget(), label->parentWidget());
        labelled.insert(box);
        // The name a reader hears is the frame's caption and the label's text.
        const auto* group = qobject_cast<QGroupBox*>(box->parentWidget()->parentWidget());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(box->accessibleName(), group->title() + u' ' + label->text());

        QAccessibleInterface* labelFace = QAccessible::queryAccessibleInterface(label);
        QAccessibleInterface* boxFace = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(labelFace && boxFace);
        // Each relation is a pair of the related object's interface and the kind of relation.
        // Comparing pointers works because Qt keeps one interface per object.
        const auto labels = boxFace->relations(QAccessible::Label);
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [&](const auto& relation) { return relation.first == labelFace; }))
            << box->objectName().toStdString() << " is not labelled by its label";
    }
    EXPECT_EQ(labelled.size(), 10u);
    // The loop above compares names with the window's own captions, so a wrong caption would pass
    // there. This one holds them against fixed texts.
    for (const auto& [name, spoken] : expected) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Box(name));
        ASSERT_NE(face, nullptr) << name;
        EXPECT_EQ(face->role(), QAccessible::EditableText) << name;
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(spoken)) << name;
    }
}

} // namespace
