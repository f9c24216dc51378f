// What a screen reader is told about the windows beyond the boxes' names:
// roles, names and states as the accessibility tree has them.
#include "app/Aboutman.h"
#include "platform/gui/helpwindow.h"
#include "tests/app/form1_fixture.h"

#include <QAccessible>
#include <QFrame>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <set>
#include <vector>

namespace form1_testing {
namespace {

// The main window with the About dialog shown modally over it and the help
// window open beside it.
struct Scene {
    TForm1* form;
    TfrmAboutMan* about;
    HelpWindow* help;
};

struct Told {
    const char* name;
    QObject* (*find)(const Scene&);
    QAccessible::Role role;
    const char* spoken; // the accessible name
    bool modal;
};

const Told kTold[] = {
    {"MainWindow", [](const Scene& s) -> QObject* { return s.form; }, QAccessible::Window,
     "Velmora", false},
    {"AboutDialog", [](const Scene& s) -> QObject* { return s.about; }, QAccessible::Dialog,
     "About...", true},
    {"Emblem", [](const Scene& s) -> QObject* { return s.about->Image2; }, QAccessible::Graphic,
     "紋章", false},
    {"Credits", [](const Scene& s) -> QObject* { return s.about->pbxView; }, QAccessible::Graphic,
     "クレジット", false},
    {"FirstBevel", [](const Scene& s) -> QObject* { return s.form->Bevel1; },
     QAccessible::Separator, "", false},
    {"SecondBevel", [](const Scene& s) -> QObject* { return s.form->Bevel2; },
     QAccessible::Separator, "", false},
    {"HelpWindow", [](const Scene& s) -> QObject* { return s.help; }, QAccessible::Window, "ヘルプ",
     false},
    {"HelpText", [](const Scene& s) -> QObject* { return s.help->browser(); },
     QAccessible::Document, "ヘルプ", false},
};

const char kHelpPage[] = "<html><head><title>ヘルプ</title></head><body><p>はじめに</p>"
                         "<table><tr><td>体力</td><td>0～999</td></tr></table></body></html>";

TEST_F(Form1Test, ScreenReaderIsToldRolesNamesAndStates)
{
    MakeSave(save);
    Load(save); // Torvane's frame, with the bevels, is shown
    const std::string page = dir.file("help.html");
    WriteBytes(page, {std::begin(kHelpPage), std::end(kHelpPage) - 1});
    HelpWindow* help =
        HelpWindow::ShowTopic(QUrl::fromLocalFile(QString::fromStdString(page)), form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));

    const std::unique_ptr<TfrmAboutMan> about(MakeForm<TfrmAboutMan>(form, &frmAboutMan));
    bool looked = false;
    QTimer::singleShot(0, about.get(), [&] {
        looked = true;
        const Scene scene{form, about.get(), help};
        for (const Told& row : kTold) {
            SCOPED_TRACE(row.name);
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row.find(scene));
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->role(), row.role);
            EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(row.spoken));
            EXPECT_EQ(bool(face->state().modal), row.modal);
            EXPECT_FALSE(face->state().invisible);
        }

        // The credits are read from the memo's lines, one a line.
        const QString credits =
            QAccessible::queryAccessibleInterface(about->pbxView)->text(QAccessible::Description);
        EXPECT_EQ(credits, "Velmora\n改造プログラム\nVersion 1.00\nCopyright (C) 2026 QOR\n"
                           "本ソフトウェアは無保証です");

        // The help text reads as plain text, its table cells too.
        QAccessibleTextInterface* text =
            QAccessible::queryAccessibleInterface(help->browser())->textInterface();
        ASSERT_NE(text, nullptr);
        const QString all = text->text(0, text->characterCount());
        EXPECT_TRUE(all.contains(u"はじめに") && all.contains(u"体力") && all.contains(u"0～999"))
            << all.toStdString();
        EXPECT_FALSE(all.contains(QChar(0xfdd0)) || all.contains(QChar(0xfdd1)));
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(help->browser())->state().readOnly);
        about->Close();
    });
    about->ShowModal();
    EXPECT_TRUE(looked);
    frmAboutMan = nullptr;
}

std::vector<QObject*> WindowsInTheTree()
{
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    std::vector<QObject*> windows;
    windows.reserve(std::size_t(application->childCount()));
    for (int i = 0; i < application->childCount(); ++i)
        windows.push_back(application->child(i)->object());
    return windows;
}

// The About dialog made at start-up is never shown: a reader that walks the
// application's windows meets it only once it is.
TEST_F(Form1Test, WindowNobodySeesIsNotInTheTreeUntilShown)
{
    Application->CreateForm(frmAboutMan);
    const std::unique_ptr<TfrmAboutMan> hidden(frmAboutMan);
    EXPECT_EQ(WindowsInTheTree(), std::vector<QObject*>{form});
    hidden->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hidden.get()));
    const std::vector<QObject*> shown = WindowsInTheTree();
    EXPECT_EQ(std::set<QObject*>(shown.begin(), shown.end()),
              (std::set<QObject*>{form, hidden.get()}));
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    EXPECT_EQ(application->indexOfChild(QAccessible::queryAccessibleInterface(hidden.get())),
              int(std::find(shown.begin(), shown.end(), hidden.get()) - shown.begin()));
    frmAboutMan = nullptr;
}

} // namespace
} // namespace form1_testing
