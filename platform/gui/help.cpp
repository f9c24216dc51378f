#include "platform/gui/help.h"

#include "platform/gui/helpwindow.h"
#include "platform/gui/userdialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The topic (an anchor of the document) that each help context opens at.
struct HelpTopic {
    int context;
    const char* anchor;
};
constexpr HelpTopic kTopics[] = {
    {1, "main-window"},
};

std::function<void(const QUrl&)>& Opener()
{
    static std::function<void(const QUrl&)> opener;
    return opener;
}

QString FindHelpFile(const QString& name)
{
    if (QFileInfo(name).isAbsolute())
        return QFileInfo(name).isFile() ? name : QString();
    for (const QDir& folder : {QDir(QCoreApplication::applicationDirPath()), QDir::current()}) {
        QString path = folder.absoluteFilePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// The installed help documents' folder. VELMO_HELP_FROM_BINDIR is the data
// folder relative to the program's install folder, "../share/velmo_e/help"
// for the usual layout.
QString HelpDocumentFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" VELMO_HELP_FROM_BINDIR);
}

// The installed document of the help file's base name, "VELMO_E.html" for
// "VELMO_E.hlp", or an empty text when there is none.
QString FindHelpDocument(const QString& name)
{
    const QString path =
        QDir(HelpDocumentFolder()).absoluteFilePath(QFileInfo(name).completeBaseName() + ".html");
    return QFileInfo(path).isFile() ? path : QString();
}

QUrl TopicUrl(const QString& document, int context)
{
    QUrl url = QUrl::fromLocalFile(document);
    for (const HelpTopic& topic : kTopics)
        if (topic.context == context)
            url.setFragment(QString::fromLatin1(topic.anchor));
    return url; // an unknown context opens the document at its start
}

} // namespace

// The desktop's handler opens a whole file: it knows no topic numbers, so
// context and owner serve only the editor's own help window.
void OpenHelp(const std::string& helpFile, int context, QWidget* owner)
{
    const QString name = QString::fromStdString(helpFile);
    if (const QString path = FindHelpFile(name); !path.isEmpty()) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (Opener())
            Opener()(url);
        else
            QDesktopServices::openUrl(url);
        return;
    }
    if (const QString document = FindHelpDocument(name); !document.isEmpty()) {
        HelpWindow::ShowTopic(TopicUrl(document, context), owner);
        return;
    }
    Dialogs().message({MessageKind::Box, "ヘルプファイル " + helpFile + " が見つかりません。",
                       "ヘルプ", MB_OK | MB_ICONINFORMATION});
}

void SetHelpOpener(std::function<void(const QUrl&)> opener)
{
    Opener() = std::move(opener);
}
