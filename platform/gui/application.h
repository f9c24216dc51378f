#pragma once

#include "platform/core/component.h"
#include "platform/core/exceptions.h"
#include "platform/gui/form.h"
#include "platform/gui/userdialogs.h"

#include <QStringList>

#include <string>
#include <utility>
#include <vector>

// The application object. It needs a QApplication, owns the forms made with
// CreateForm and destroys them with itself.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Captions ShowMessage and the standard error display.
    std::string Title;
    std::string HelpFile;

    // The Windows face names mapped to the Japanese fonts that are installed,
    // and forms announced as windows to assistive technology.
    void Initialize();

    // Makes a form owned by the application; the first one is the main form,
    // which Run shows. The others may never be shown, and get their native
    // windows only when they are.
    template <class T> void CreateForm(T*& Reference)
    {
        T* form = MakeForm<T>(this, &Reference,
                              mainForm_ ? NativeWindow::AtFirstShow : NativeWindow::BeforeOnCreate);
        if (!mainForm_)
            mainForm_ = form;
    }

    TForm* MainForm() const { return mainForm_; }

    // Shows the main form, then gives Qt's texts in Japanese and the program's
    // icon to every window, and runs the message loop until the main form has
    // closed; returns at once when it closed before.
    void Run();

    // Returns IDOK, IDYES or IDNO.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

    // The standard error display: the error's text and ".", an error icon,
    // the application's title.
    void ShowException(const Exception& error);

    // Opens HelpFile at `context`, with the main form as owner.
    void HelpContext(int context);

private:
    friend class TForm;
    void FormClosed(TForm* form);

    TForm* mainForm_ = nullptr;
    bool mainFormClosed_ = false;
};

extern TApplication* Application;

// A plain message: the text, one OK button, no icon, the application's title.
void ShowMessage(const std::string& text);

// Qt's own texts (its dialogs' buttons, an edit box's menu) in Japanese
// whatever the locale, from now on; once per QApplication.
void UseJapaneseQtTexts();

// The program's icon resource, as the Windows platform loads "MAINICON": every
// size under :/MAINICON/ (PNG), for every window from now on and those already
// made; once per QApplication.
void UseProgramIcon();

// The executable's file name without its folder, cut at its first ".", its
// first letter in capitals and every other letter in lower case.
std::string DefaultTitle(const std::string& executablePath);

// The Windows face names the layouts give, each with the installed faces that
// stand in for it, in the order they are preferred.
std::vector<std::pair<QString, QStringList>> JapaneseFaceSubstitutes();
