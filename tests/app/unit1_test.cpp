#include "app/Unit1.h"
#include "components/qorfileio.h"
#include "platform/gui/application.h"
#include "platform/gui/help.h"
#include "platform/gui/statusbar.h"
#include "tests/support/keys.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testing_support::Bytes;
using testing_support::Exists;
using testing_support::GetWord;
using testing_support::PatternBytes;
using testing_support::Press;
using testing_support::PutWord;
using testing_support::ReadBytes;
using testing_support::ScriptedDialogs;
using testing_support::Shown;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Each box with the file positions of its stat's two copies.
struct BoxPlace {
    const char* box;
    std::size_t first;
    std::size_t second;
};

constexpr BoxPlace Boxes[] = {
    {"Edit1", 1138, 1164},  {"Edit3", 1146, 1172},  {"Edit4", 1148, 1174}, {"Edit5", 1150, 1176},
    {"Edit6", 1152, 1178},  {"Edit7", 1154, 1180},  {"Edit8", 1188, 1204}, {"Edit10", 1196, 1212},
    {"Edit11", 1198, 1214}, {"Edit12", 1200, 1216},
};

const std::string RangeText = "値が無効です。有効値は（0～999）です。";

Shown Plain(const std::string& text)
{
    return {MessageKind::Plain, text, Application->Title, MB_OK, MessageIcon::None};
}

Shown RangeMessage()
{
    return {MessageKind::Box, RangeText, "入力確認", MB_OK | MB_ICONINFORMATION,
            MessageIcon::Information};
}

Shown ConvertError(const std::string& trimmed)
{
    return {MessageKind::Error, "'" + trimmed + "' は整数ではありません.", Application->Title,
            MB_OK | MB_ICONERROR, MessageIcon::Error};
}

class Form1Test : public testing::Test {
protected:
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
    void TearDown() override
    {
        app.reset();
        Form1 = nullptr;
    }

    // A save whose first and second copies differ, every value below 1000.
    Bytes MakeSave(const std::string& path, std::size_t size = 1400)
    {
        Bytes bytes = PatternBytes(size, 7);
        uint16_t value = 11;
        for (const BoxPlace& place : Boxes) {
            PutWord(bytes, place.first, value);
            PutWord(bytes, place.second, static_cast<uint16_t>(value + 500));
            value = static_cast<uint16_t>(value + 37);
        }
        WriteBytes(path, bytes);
        return bytes;
    }

    void Load(std::optional<std::string> path)
    {
        dialogs.ChooseFile(std::move(path));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }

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
        QTest::mouseClick(Box(name), Qt::LeftButton);
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_Delete);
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
    const QRgb ground = image.pixel(area.topLeft());
    int marks = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            marks += image.pixel(x, y) != ground;
    return marks;
}

TEST_F(Form1Test, AfterCreationFramesAreHiddenAndOnlyTheCaptionsAreDrawn)
{
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_FALSE(form->TabControl2->isVisible());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(10, "0"));
    EXPECT_EQ(Panel(), "");
    EXPECT_TRUE(dialogs.shown.empty());

    const QImage before = form->grab().toImage();
    auto frameArea = [&](QFrame* frame) {
        return QRect(frame->mapTo(form, QPoint(0, 0)), frame->size());
    };
    EXPECT_EQ(Marks(before, frameArea(form->TabControl1)), 0);
    EXPECT_EQ(Marks(before, frameArea(form->TabControl2)), 0);
    // The group captions are drawn above the frames.
    for (QGroupBox* group : {form->GroupBox1, form->GroupBox2}) {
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
    EXPECT_EQ(form->Left(), screen.left() + std::max(0, (screen.width() - form->Width()) / 2));
    EXPECT_EQ(form->Top(), screen.top() + std::max(0, (screen.height() - form->Height()) / 2));
}

TEST_F(Form1Test, EveryHandlerTheLayoutNamesIsASlotOfTheWindow)
{
    // What the compiled layout put on the window and its controls.
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    widgets.push_back(form);
    std::multiset<std::string> events;
    for (const QWidget* widget : widgets) {
        for (const QByteArray& name : widget->dynamicPropertyNames()) {
            if (!name.startsWith("On"))
                continue;
            const QByteArray handler = widget->property(name).toByteArray();
            events.insert(name.toStdString());
            EXPECT_GE(form->metaObject()->indexOfMethod(handler + "(QObject*)"), 0)
                << handler.toStdString();
        }
    }
    EXPECT_EQ(events.count("OnExit"), 10u);
    EXPECT_EQ(events.count("OnClick"), 5u);
    EXPECT_EQ(events.count("OnCreate"), 1u);
    EXPECT_EQ(events.count("OnClose"), 1u);
}

TEST_F(Form1Test, TabVisitsTheBoxesThenTheButtons)
{
    MakeSave(save);
    Load(save);
    form->Edit1->setFocus(Qt::MouseFocusReason);
    std::vector<std::string> visited;
    for (int i = 0; i < 15; ++i) {
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
        Press(Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"Edit1", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7",
                                        "Edit8", "Edit10", "Edit11", "Edit12", "Button1", "Button2",
                                        "Button3", "Button4", "Button5"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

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
                  std::to_string(GetWord(original, place.first)))
            << place.box;

    TypeInto("Edit4", "123");
    TypeInto("Edit12", " 7");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});

    EXPECT_EQ(ReadBytes(backup), original);
    const Bytes written = ReadBytes(save);
    ASSERT_EQ(written.size(), original.size());
    Bytes expected = original;
    for (const BoxPlace& place : Boxes) {
        const auto value = static_cast<uint16_t>(std::stoi(Box(place.box)->text().toStdString()));
        PutWord(expected, place.first, value);
        PutWord(expected, place.second, value);
    }
    EXPECT_EQ(GetWord(written, 1148), 123);
    EXPECT_EQ(GetWord(written, 1216), 7);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Box("Edit12")->text(), " 7"); // a write changes no box
}

struct ExitCase {
    const char* name;
    const char* typed;
    std::vector<Shown> (*shown)();
    const char* after;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Edit1ExitTest : public Form1Test, public testing::WithParamInterface<ExitCase> {};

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

TEST_F(Form1Test, LoadedValueAbove999BecomesZeroWhenTabbedThrough)
{
    Bytes original = MakeSave(save);
    PutWord(original, 1146, 1234);  // Edit3, entered and left
    PutWord(original, 1200, 65535); // Edit12, never entered
    WriteBytes(save, original);
    Load(save);
    EXPECT_EQ(form->Edit3->text(), "1234");
    EXPECT_EQ(form->Edit12->text(), "65535");

    form->Edit1->setFocus(Qt::MouseFocusReason);
    Press(Qt::Key_Tab); // into Edit3
    Press(Qt::Key_Tab); // out again, without typing
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{RangeMessage()});
    EXPECT_EQ(form->Edit3->text(), "0");

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const Bytes written = ReadBytes(save);
    EXPECT_EQ(GetWord(written, 1146), 0);
    EXPECT_EQ(GetWord(written, 1172), 0);
    EXPECT_EQ(GetWord(written, 1200), 65535);
    EXPECT_EQ(GetWord(written, 1216), 65535);
}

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
    const std::string folder = dir.file("FOLDER.asd");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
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
    QDir::setCurrent(QString::fromStdString(dir.path()));
    WriteBytes(dir.file("VELMO_E.hlp"), Bytes{1, 2, 3});
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl& url) { opened.push_back(url); });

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

} // namespace
