#include "platform/gui/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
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
        const QString path = folder.absoluteFilePath(name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace

void OpenHelp(const std::string& helpFile, int /*context*/, QWidget* owner)
{
    // The desktop's handler opens a whole file; it has no notion of a topic
    // number, so the context goes no further.
    const QString name = QString::fromStdString(helpFile);
    const QString path = FindHelpFile(name);
    if (path.isEmpty()) {
        QMessageBox::information(owner, QStringLiteral("ヘルプ"),
                                 QStringLiteral("ヘルプファイル %1 が見つかりません。").arg(name));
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
