#include "platform/gui/help.h"

#include "platform/gui/userdialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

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

} // namespace

// The desktop's handler opens a whole file: it knows no topic numbers, and the
// message box is modal to the whole program, so context and owner go no further.
void OpenHelp(const std::string& helpFile, int /*context*/, QWidget* /*owner*/)
{
    const QString path = FindHelpFile(QString::fromStdString(helpFile));
    if (path.isEmpty()) {
        Dialogs().message({MessageKind::Box, "ヘルプファイル " + helpFile + " が見つかりません。",
                           "ヘルプ", MB_OK | MB_ICONINFORMATION});
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    if (Opener())
        Opener()(url);
    else
        QDesktopServices::openUrl(url);
}

void SetHelpOpener(std::function<void(const QUrl&)> opener)
{
    Opener() = std::move(opener);
}
