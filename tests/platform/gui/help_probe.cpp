// The editor's help lookup as a program placed in an installed tree runs it:
// asks for a help file at a context, scrolls the help window to its end and
// asks again, as a second click on the Help button would, and reports, one
// "key=value" a line, what was opened and what the help window shows, and
// saves what its text area drew. Usage: help_probe HELPFILE CONTEXT PICTURE.png
#include "platform/gui/help.h"
#include "platform/gui/helpwindow.h"
#include "platform/gui/userdialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>

#include <iostream>
#include <vector>

namespace {

class ReportingDialogs : public UserDialogs {
public:
    int message(const MessageRequest& request) override
    {
        std::cout << "message=" << request.text << std::endl;
        return IDOK;
    }
    std::optional<std::string> openFile(const OpenFileRequest&) override { return {}; }
};

std::vector<HelpWindow*> ShownHelpWindows()
{
    std::vector<HelpWindow*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<HelpWindow*>(widget); window && window->isVisible())
            shown.push_back(window);
    return shown;
}

// The first block that shows at the top of the text area, and the rows of
// the area it takes.
void ReportTopBlock(QTextBrowser* browser)
{
    const int scrolled = browser->verticalScrollBar()->value();
    QAbstractTextDocumentLayout* layout = browser->document()->documentLayout();
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.bottom() > scrolled && !block.text().isEmpty()) {
            std::cout << "top=" << block.text().trimmed().toStdString() << "\n"
                      << "topRows=" << int(rect.top()) - scrolled << " "
                      << int(rect.bottom()) - scrolled << std::endl;
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 4)
        return 2;
    ReportingDialogs dialogs;
    SetDialogs(&dialogs);
    SetHelpOpener([](const QUrl& url) {
        std::cout << "handedToDesktop=" << url.toString().toStdString() << std::endl;
    });

    OpenHelp(argv[1], std::stoi(argv[2]), nullptr);
    if (ShownHelpWindows().empty())
        return 0;
    HelpWindow* window = ShownHelpWindows().front();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    QTextBrowser* browser = window->browser();
    browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
    OpenHelp(argv[1], std::stoi(argv[2]), nullptr);
    QCoreApplication::processEvents();

    std::cout << "windows=" << ShownHelpWindows().size() << "\n"
              << "title=" << window->windowTitle().toStdString() << "\n"
              << "source=" << browser->source().toString().toStdString() << std::endl;
    ReportTopBlock(browser);
    if (!browser->viewport()->grab().save(QString::fromLocal8Bit(argv[3])))
        return 1;
    delete window;
    return 0;
}
