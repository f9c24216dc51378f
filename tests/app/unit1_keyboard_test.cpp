// The windows from the keyboard: Enter presses the button that has the focus,
// Escape presses none (no button is a default or cancel one), and the help
// window closes with Escape or Ctrl+W.
#include "app/Aboutman.h"
#include "platform/gui/helpwindow.h"
#include "tests/app/form1_fixture.h"

#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace form1_testing {
namespace {

// What a key is expected to bring about. QuitAsked is the main window's question, answered with no
// so that the window stays. Closed means the window is hidden or gone. Nothing means that it stays
// open and that no message appears.
enum class Window { Main, About, Help };
enum class Effect { QuitAsked, Closed, Nothing };

struct KeyCase {
    const char* name;
    Window window;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Effect effect;
};

void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyboardTest : public Form1Test, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyboardTest, KeyDoesWhatItDoesThere)
{
    const KeyCase& c = GetParam();
    // A QPointer turns null if the window is deleted, so the check after the key press can still
    // be made on a window that deletes itself as it closes.
    QPointer<QWidget> window = form;
    QWidget* focus = form->Button5; // 作業終了: asks before quitting
    // Declared outside the branch so that the dialog outlives it and is still there for the key
    // press and the checks.
    std::unique_ptr<TfrmAboutMan> about;
    if (c.window == Window::About) {
        about.reset(MakeForm<TfrmAboutMan>(form, &frmAboutMan));
        window = about.get();
        focus = about->Button1;
    } else if (c.window == Window::Help) {
        const std::string page = dir.file("help.html");
        const std::string html = "<html><title>ヘルプ</title><body>本文</body></html>";
        WriteBytes(page, {html.begin(), html.end()});
        window = HelpWindow::ShowTopic(QUrl::fromLocalFile(QString::fromStdString(page)), form);
        // A help window that has no focus widget yet takes the focus itself, so the key always has
        // a receiver.
        focus = window->focusWidget() ? window->focusWidget() : window.data();
    }
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The offscreen platform leaves the owner active; a window manager would not.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The key goes to whatever has the focus, so the test stops here if the intended widget did
    // not get it.
    focus->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), focus);
    // The answer is queued before the key press because the question is asked while the press is
    // being handled.
    if (c.effect == Effect::QuitAsked)
        dialogs.Answer(IDNO);

    Press(c.key, c.modifiers);

    // For every other effect the expected list is empty, so an Escape that did press the quit
    // button would fail here by its unexpected question.
    const std::vector<Shown> asked =
        c.effect == Effect::QuitAsked
            ? std::vector<Shown>{{MessageKind::Box, "作業を終了しますか？", "終了",
                                  MB_YESNO | MB_ICONQUESTION, MessageIcon::Question}}
            : std::vector<Shown>{};
    EXPECT_EQ(dialogs.shown, asked);
    // Both directions are checked: a Closed case must lose its window, and the other cases must
    // keep theirs.
    EXPECT_EQ(!window || !window->isVisible(), c.effect == Effect::Closed);
    EXPECT_TRUE(form->isVisible());
    // The dialog is destroyed with `about` when the test ends, so the global must not go on
    // pointing to it.
    frmAboutMan = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardTest,
    testing::Values(KeyCase{"ReturnPressesTheFocusedButton", Window::Main, Qt::Key_Return,
                            Qt::NoModifier, Effect::QuitAsked},
                    KeyCase{"KeypadEnterPressesTheFocusedButton", Window::Main, Qt::Key_Enter,
                            Qt::KeypadModifier, Effect::QuitAsked},
                    KeyCase{"EscapeInTheMainWindowPressesNothing", Window::Main, Qt::Key_Escape,
                            Qt::NoModifier, Effect::Nothing},
                    KeyCase{"ReturnPressesAboutsOk", Window::About, Qt::Key_Return, Qt::NoModifier,
                            Effect::Closed},
                    KeyCase{"EscapeLeavesAboutOpen", Window::About, Qt::Key_Escape, Qt::NoModifier,
                            Effect::Nothing},
                    KeyCase{"EscapeClosesTheHelp", Window::Help, Qt::Key_Escape, Qt::NoModifier,
                            Effect::Closed},
                    KeyCase{"CtrlWClosesTheHelp", Window::Help, Qt::Key_W, Qt::ControlModifier,
                            Effect::Closed}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter goes to the focused button only: no caption carries a mnemonic that
// Alt could reach instead.
TEST_F(Form1Test, NoCaptionCarriesAMnemonic)
{
    // findChildren searches the whole tree below the form, so buttons nested in frames and tabs
    // are checked too.
    for (QPushButton* button : form->findChildren<QPushButton*>())
        EXPECT_FALSE(button->text().contains(u'&')) << button->objectName().toStdString();
    const std::unique_ptr<TfrmAboutMan> about(MakeForm<TfrmAboutMan>(form, &frmAboutMan));
    EXPECT_FALSE(about->Button1->text().contains(u'&'));
    // Qt switches autoDefault on by itself for push buttons inside a QDialog, and such a button
    // can take Enter without having the focus. Both flags must therefore be off.
    EXPECT_FALSE(about->Button1->isDefault());
    EXPECT_FALSE(about->Button1->autoDefault());
    frmAboutMan = nullptr;
}

} // namespace
} // namespace form1_testing
