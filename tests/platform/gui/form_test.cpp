/*
 * Drives TForm and TApplication with real windows and checks that layouts are bound to their
 * classes, that events reach the handlers in the right order, and that fonts, geometry and titles
 * come out as expected. The handlers of TTestForm write to a log, and most tests act on the form
 * and compare that log. FormTest creates the application and an active main form for each test,
 * since focus events need an active window. ScriptedDialogs records the message boxes, so errors
 * can be checked without a user. The tests without that fixture build what they need themselves.
 */
#include "platform/gui/application.h"
#include "platform/gui/form.h"
#include "platform/gui/statusbar.h"
#include "tests/support/keys.h"
#include "tests/support/scripteddialogs.h"
#include "ui_TTESTFORM.h"
#include "ui_TUNKNOWNEVENTFORM.h"
#include "ui_TUNKNOWNHANDLERFORM.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using testing_support::Press;
using testing_support::ScriptedDialogs;
using testing_support::Shown;

class TTestForm : public TForm, public Ui::TTestForm {
    Q_OBJECT

public:
    explicit TTestForm(TComponent* Owner) : TForm(Owner) {}

    std::vector<std::string> log;
    // While true, a handler that records an entry throws afterwards, to test how errors in
    // handlers are treated.
    bool fail = false;
    // Taken inside FormCreate, because a check made after construction could not tell whether the
    // controls were bound before or after the handler ran.
    bool boundAtCreate = false;
    bool namedAtCreate = false;

public slots:
    void FormCreate(QObject* Sender);
    void FormClose(QObject*) { Record("FormClose"); }
    void Button1Click(QObject*) { Record("Button1Click"); }
    void Edit1Exit(QObject* Sender) { Record("Edit1Exit:" + Sender->objectName().toStdString()); }

private:
    void Record(const std::string& entry)
    {
        // Logged before the throw, so a failing handler still leaves its entry.
        log.push_back(entry);
        if (fail)
            throw EConvertError("'" + entry + "' failed");
    }
};

// The global variable through which the form is reached. Its name matters: the form's object name
// is expected to be "TestForm", not the class name.
TTestForm* TestForm = nullptr;

void TTestForm::FormCreate(QObject* Sender)
{
    // The text "one" comes from the layout, so this also shows that properties were set before the
    // handler ran, not only the pointers.
    boundAtCreate = Edit1 && Button1 && StatusBar1 && Edit1->text() == "one";
    // True only if the global variable was assigned before the handler ran, so that handler code
    // may already use it.
    namedAtCreate = TestForm == this && Sender == this;
    Record("FormCreate");
}

// Forms whose layouts name what the class lacks; a layout that names a control
// the class code lacks does not compile (form_misfit tests).
class TUnknownHandlerForm : public TForm, public Ui::TUnknownHandlerForm {
    Q_OBJECT
public:
    explicit TUnknownHandlerForm(TComponent* Owner) : TForm(Owner) {}
public slots:
    // Present so that the handler missing from the class is Button9Click alone, the one the
    // expected error names.
    void Button1Click(QObject*) {}
};

class TUnknownEventForm : public TForm, public Ui::TUnknownEventForm {
    Q_OBJECT
public:
    explicit TUnknownEventForm(TComponent* Owner) : TForm(Owner) {}
public slots:
    void Button1Click(QObject*) {}
};

namespace {

class FormTest : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<TApplication>();
        Application->Initialize();
        Application->CreateForm(TestForm);
        form = TestForm;
        form->show();
        form->activateWindow();
        // Until the window is active no control in it has the focus, and the focus tests could not
        // work.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        // Drops the FormCreate entry, so that tests see only what they cause themselves.
        form->log.clear();
    }
    void TearDown() override
    {
        // The application goes first; only then is the global pointer cleared, so the next test
        // does not start with one to an old form.
        app.reset();
        TestForm = nullptr;
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<TApplication> app;
    TTestForm* form = nullptr;
};

TEST_F(FormTest, OnCreateRunsLastWithEveryControlBoundAndTheFormNamed)
{
    // This points TestForm at the new form, while the fixture's form member still holds the first
    // one. With no owner, the unique_ptr has to delete it.
    auto other = std::unique_ptr<TTestForm>(MakeForm<TTestForm>(nullptr, &TestForm));
    ASSERT_EQ(other->log, std::vector<std::string>{"FormCreate"});
    EXPECT_TRUE(other->boundAtCreate);
    EXPECT_TRUE(other->namedAtCreate);
    EXPECT_EQ(other->objectName(), "TestForm");
    EXPECT_EQ(other->windowTitle(), "Test");
    // A second form must not take over the role of main form.
    EXPECT_EQ(Application->MainForm(), form);
}

struct LayoutCase {
    const char* name;
    std::function<TForm*()> make;
    const char* error;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class LayoutErrorTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutErrorTest, LayoutThatDoesNotFitTheClassFailsAtConstruction)
{
    try {
        // The unique_ptr frees the form if it is built against expectation, before FAIL ends the
        // test.
        std::unique_ptr<TForm> form(GetParam().make());
        FAIL() << "built without an error";
    } catch (const ELayoutError& error) {
        EXPECT_EQ(error.Message, GetParam().error);
    }
}

template <class T> std::function<TForm*()> Make()
{
    // Returns a factory instead of a form: the constructor is expected to throw, and that has to
    // happen inside the test's try block, not while the table is being built.
    return [] { return MakeForm<T>(nullptr); };
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutErrorTest,
    testing::Values(
        LayoutCase{"UnknownHandler", Make<TUnknownHandlerForm>(),
                   "TUnknownHandlerForm: the layout names the handler Button9Click, which the "
                   "class lacks"},
        LayoutCase{"UnknownEvent", Make<TUnknownEventForm>(),
                   "TUnknownEventForm: Button1 has no event OnDblClick"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, FontsKeepTheirPixelHeightAndMapToTheJapaneseFaces)
{
    EXPECT_EQ(form->Edit1->font().pixelSize(), 19);
    EXPECT_TRUE(form->Edit1->font().bold());
    // QFont::family gives the name asked for, while QFontInfo gives the face really used. Both are
    // checked, so the layout's name has to survive the substitution.
    EXPECT_EQ(form->Edit1->font().family(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(QFontInfo(form->Edit1->font()).family(), "IPAPGothic");
    // A control without a font of its own takes the form's.
    EXPECT_EQ(form->Edit2->font().pixelSize(), 12);
    EXPECT_FALSE(form->Edit2->font().bold());
}

// Each Windows face comes out as the first of its stand-ins installed here,
// whichever of the Japanese Gothic packages that is.
TEST_F(FormTest, EachWindowsFaceIsTheFirstJapaneseFaceInstalled)
{
    const QStringList installed = QFontDatabase::families();
    for (const auto& [face, substitutes] : JapaneseFaceSubstitutes()) {
        SCOPED_TRACE(face.toStdString());
        // The substitutes are listed in order of preference, so the first one installed is the one
        // that must be chosen.
        const auto first = std::find_if(substitutes.begin(), substitutes.end(),
                                        [&](const QString& f) { return installed.contains(f); });
        ASSERT_NE(first, substitutes.end()) << "no Japanese Gothic face is installed";
        EXPECT_EQ(QFontInfo(QFont(face)).family(), *first);
        // A face the layouts name is never taken for itself.
        EXPECT_FALSE(installed.contains(face));
    }
}

TEST_F(FormTest, BottomAlignedStatusBarFollowsTheWindowsBottomEdge)
{
    // The bar keeps its height of 19 and ends at the lower edge: 181 + 19 = 200 at first, then 241
    // + 19 = 260 after the resize.
    EXPECT_EQ(form->StatusBar1->geometry(), QRect(0, 181, 300, 19));
    form->resize(420, 260);
    EXPECT_EQ(form->StatusBar1->geometry(), QRect(0, 241, 420, 19));
    ASSERT_TRUE(form->StatusBar1->Panel(0));
    // The panel keeps its own width although the bar grew from 300 to 420.
    EXPECT_EQ(form->StatusBar1->Panel(0)->width(), 120);
}

struct FocusCase {
    const char* name;
    const char* start;
    std::function<void(TTestForm*)> act;
    std::vector<std::string> log;
};

void PrintTo(const FocusCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExitTest : public FormTest, public testing::WithParamInterface<FocusCase> {};

TEST_P(ExitTest, OnExitRunsWhenFocusLeavesForAnotherControlOfTheWindow)
{
    auto* start = form->findChild<QWidget*>(GetParam().start);
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(start->hasFocus());
    // Moving the focus to the starting control may itself run the exit handler of the one that had
    // it, for example from Edit1 to Edit2; that entry is not part of the case.
    form->log.clear();
    GetParam().act(form);
    EXPECT_EQ(form->log, GetParam().log);
}

// Edit1 and Edit2 share one handler, so the sender's name in the log tells them apart; Edit3 has
// none and logs nothing. For the button, the exit entry has to come before the click, so a box can
// check its text before the button acts on it.
INSTANTIATE_TEST_SUITE_P(
    Focus, ExitTest,
    testing::Values(
        FocusCase{"Tab", "Edit1", [](TTestForm*) { Press(Qt::Key_Tab); }, {"Edit1Exit:Edit1"}},
        FocusCase{"Backtab",
                  "Edit2",
                  [](TTestForm*) { Press(Qt::Key_Tab, Qt::ShiftModifier); },
                  {"Edit1Exit:Edit2"}},
        FocusCase{"TabFromABoxWithoutHandler", "Edit3", [](TTestForm*) { Press(Qt::Key_Tab); }, {}},
        FocusCase{"ClickOnAnotherBox",
                  "Edit2",
                  [](TTestForm* f) { QTest::mouseClick(f->Edit3, Qt::LeftButton); },
                  {"Edit1Exit:Edit2"}},
        FocusCase{"ClickOnAButtonChecksTheBoxFirst",
                  "Edit1",
                  [](TTestForm* f) { QTest::mouseClick(f->Button1, Qt::LeftButton); },
                  {"Edit1Exit:Edit1", "Button1Click"}},
        FocusCase{"TypingStaysInTheBox",
                  "Edit1",
                  [](TTestForm*) { QTest::keyClicks(QApplication::focusWidget(), "12"); },
                  {}},
        FocusCase{"TextSetByTheProgram", "Edit1", [](TTestForm* f) { f->Edit1->setText("5"); }, {}},
        FocusCase{"AnotherWindowActivated",
                  "Edit1",
                  [](TTestForm* f) {
                      // The focus goes to another window and comes back to Edit1. That is no move
                      // to another control of the form, so the log has to stay empty.
                      QWidget other;
                      other.show();
                      other.activateWindow();
                      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
                      f->activateWindow();
                      ASSERT_TRUE(QTest::qWaitForWindowActive(f));
                      EXPECT_TRUE(f->Edit1->hasFocus());
                  },
                  {}},
        FocusCase{"PopupOpened",
                  "Edit1",
                  [](TTestForm* f) {
                      QMenu menu(f);
                      menu.addAction("x");
                      menu.popup(f->mapToGlobal(QPoint(20, 20)));
                      ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
                      menu.close();
                      // Delivers the events that closing the menu leaves behind, so an exit
                      // handler they wrongly started would be in the log before it is compared.
                      QApplication::processEvents();
                  },
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, AnErrorInAHandlerIsShownAndTheProgramGoesOn)
{
    // The click leaves Edit1 first: both handlers fail, each error is shown.
    ASSERT_TRUE(form->Edit1->hasFocus());
    form->fail = true;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Builds the expected box for an error. The exception text has no full stop and the box shows
    // one: "'Button1Click' failed" is shown as "'Button1Click' failed."
    auto error = [](const char* text) {
        return Shown{MessageKind::Error, text, Application->Title, MB_OK | MB_ICONERROR,
                     MessageIcon::Error};
    };
    EXPECT_EQ(dialogs.shown, (std::vector<Shown>{error("'Edit1Exit:Edit1' failed."),
                                                 error("'Button1Click' failed.")}));

    form->fail = false;
    // The button already has the focus after the first click, so this one adds only "Button1Click"
    // and no exit entry.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(form->log,
              (std::vector<std::string>{"Edit1Exit:Edit1", "Button1Click", "Button1Click"}));
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(FormTest, OnCloseRunsOncePerCloseWhicheverWayTheWindowCloses)
{
    form->Close();
    EXPECT_EQ(form->log, std::vector<std::string>{"FormClose"});
    EXPECT_FALSE(form->isVisible());

    // What the title bar's close button and the window manager's keys do.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    // Closes through the QWindow and so goes round TForm::Close; the handler still has to run
    // once.
    form->windowHandle()->close();
    EXPECT_EQ(form->log, (std::vector<std::string>{"FormClose", "FormClose"}));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, RunReturnsWhenTheMainFormCloses)
{
    // Queued before Run, which blocks: the timer fires once the event loop is running and closes
    // the form from inside it.
    QTimer::singleShot(0, form, [this] { form->Close(); });
    Application->Run();
    EXPECT_EQ(form->log, std::vector<std::string>{"FormClose"});
}

TEST_F(FormTest, ShowModalDisablesTheOtherWindowsUntilTheFormCloses)
{
    TTestForm* dialog = MakeForm<TTestForm>(form);
    bool modal = false;
    // ShowModal does not return until the dialog closes, so the check and the close are queued to
    // run inside its loop.
    QTimer::singleShot(0, dialog, [&] {
        modal = QApplication::activeModalWidget() == dialog;
        dialog->Close();
    });
    dialog->ShowModal();
    EXPECT_TRUE(modal);
    EXPECT_EQ(dialog->log, (std::vector<std::string>{"FormCreate", "FormClose"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The form owns the dialog as a component, and deleting it has to remove it from the owner's
    // list as well.
    delete dialog;
    EXPECT_EQ(form->ComponentCount(), 0u);
}

TEST(FormGeometry, OuterFrameAndCentringOnFirstShow)
{
    ScriptedDialogs dialogs;
    TApplication app;
    std::unique_ptr<TTestForm> form(MakeForm<TTestForm>(nullptr));
    form->SetLeft(40);
    form->SetTop(30);
    form->SetWidth(250);
    form->SetHeight(150);
    EXPECT_EQ(QRect(form->Left(), form->Top(), form->Width(), form->Height()),
              QRect(40, 30, 250, 150));

    const QRect screen = form->screen()->geometry();
    form->SetPosition(TForm::poScreenCenter);
    form->show();
    // Centring uses the outer size: on a screen 800 wide starting at 0, the left edge would be
    // (800 - 250) / 2 = 275.
    EXPECT_EQ(form->Left(), screen.left() + (screen.width() - 250) / 2);
    EXPECT_EQ(form->Top(), screen.top() + (screen.height() - 150) / 2);
    // The position falls back to poDesigned after the first show, so that a later show does not
    // centre the form again.
    EXPECT_EQ(form->Position(), TForm::poDesigned);

    // Later shows keep the place.
    form->hide();
    form->SetLeft(5);
    form->show();
    EXPECT_EQ(form->Left(), 5);

    // A window larger than the screen goes to its top-left corner.
    std::unique_ptr<TTestForm> big(MakeForm<TTestForm>(nullptr));
    // Plain centring would put a window 100 wider than the screen at 50 left of its edge, since (w
    // - (w + 100)) / 2 = -50.
    big->SetWidth(screen.width() + 100);
    big->SetHeight(screen.height() + 100);
    big->SetPosition(TForm::poScreenCenter);
    big->show();
    EXPECT_EQ(QPoint(big->Left(), big->Top()), screen.topLeft());
}

// The folder part goes before the cut, so the dot in "/a.b/editor" does not count. Letters after
// the first become small: "VELMO_E.EXE" gives "Velmo_e".
TEST(DefaultTitle, FileNameCutAtItsFirstDotFirstLetterCapital)
{
    EXPECT_EQ(DefaultTitle("/usr/bin/velmo_e"), "Velmo_e");
    EXPECT_EQ(DefaultTitle("/opt/Q/VELMO_E.EXE"), "Velmo_e");
    EXPECT_EQ(DefaultTitle("velmo.e.bin"), "Velmo");
    EXPECT_EQ(DefaultTitle("/a.b/editor"), "Editor");
}

} // namespace

#include "form_test.moc"
