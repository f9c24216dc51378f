#include "platform/gui/userdialogs.h"

#include "platform/gui/application.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <memory>
#include <utility>
#include <vector>

namespace {

QMessageBox::Icon QtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// "*.asd" becomes "*.[aA][sS][dD]": Qt matches patterns with the case rule of
// the file system, the dialog is meant to match without regard to case.
QString CaselessPattern(const QString& pattern)
{
    QString result;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            result += QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper());
        else
            result += c;
    }
    return result;
}

// "description|pattern;pattern|..." in the notation of the window code, as
// Qt's "description (pattern pattern)" entries.
QStringList QtNameFilters(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << CaselessPattern(pattern.trimmed());
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

QUrl FolderUrl(const std::string& folder)
{
    return QUrl::fromLocalFile(
        QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(folder))));
}

// The roles of the side bar's model, as Qt's file dialog defines them.
constexpr int SidebarUrlRole = Qt::UserRole + 1;
constexpr int SidebarEnabledRole = Qt::UserRole + 2;

// Adds `places` to the dialog's side bar under their own names. The side bar
// names an entry after its folder and renames it whenever the file system
// model reports a change; each such change is answered by naming it again.
void AddSidebarPlaces(QFileDialog& dialog, const std::vector<SidebarPlace>& places)
{
    QList<QUrl> urls = dialog.sidebarUrls();
    auto names = std::make_shared<std::vector<std::pair<QUrl, QString>>>();
    for (const SidebarPlace& place : places) {
        const QUrl url = FolderUrl(place.folder);
        names->emplace_back(url, QString::fromStdString(place.name));
        if (!urls.contains(url))
            urls << url;
    }
    dialog.setSidebarUrls(urls);
    auto* sidebar = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
    if (!sidebar || !sidebar->model())
        return;
    QAbstractItemModel* model = sidebar->model();
    const auto name = [model, names] {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QUrl url = index.data(SidebarUrlRole).toUrl();
            for (const auto& [placeUrl, placeName] : *names)
                if (url == placeUrl) {
                    if (index.data(Qt::DisplayRole).toString() != placeName)
                        model->setData(index, placeName, Qt::DisplayRole);
                    // A hidden folder is no disabled entry: it opens.
                    if (!index.data(SidebarEnabledRole).toBool())
                        model->setData(index, true, SidebarEnabledRole);
                }
        }
    };
    name();
    QObject::connect(model, &QAbstractItemModel::dataChanged, &dialog, name);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &dialog, name);
}

// Qt keeps the side bar in its own settings when the dialog closes; the
// found places are found afresh each time, so only the user's own are kept.
void RemoveSidebarPlaces(QFileDialog& dialog, const std::vector<SidebarPlace>& places)
{
    if (places.empty())
        return;
    QList<QUrl> urls = dialog.sidebarUrls();
    for (const SidebarPlace& place : places)
        urls.removeAll(FolderUrl(place.folder));
    dialog.setSidebarUrls(urls);
}

class QtDialogs : public UserDialogs {
public:
    int message(const MessageRequest& request) override
    {
        // A message may come before the main window has given Qt its texts
        // and the windows their icon.
        UseJapaneseQtTexts();
        UseProgramIcon();
        QMessageBox box(QtIcon(IconOf(request.flags)), QString::fromStdString(request.caption),
                        QString::fromStdString(request.text), QMessageBox::NoButton,
                        QApplication::activeWindow());
        box.setWindowModality(Qt::ApplicationModal);
        if ((request.flags & 0x0F) == MB_YESNO) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton((request.flags & MB_DEFBUTTON2) != 0 ? QMessageBox::No
                                                                      : QMessageBox::Yes);
            return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return IDOK;
    }

    std::optional<std::string> openFile(const OpenFileRequest& request) override
    {
        UseJapaneseQtTexts();
        QFileDialog dialog(QApplication::activeWindow());
        // The file name is typed in a plain edit field, and a name of a file
        // that does not exist is accepted as well.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(QtNameFilters(request.filter));
        dialog.selectFile(QString::fromStdString(request.fileName));
        AddSidebarPlaces(dialog, request.places);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        RemoveSidebarPlaces(dialog, request.places);
        if (!accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    }
};

UserDialogs* current = nullptr;

} // namespace

MessageIcon IconOf(unsigned flags)
{
    switch (flags & 0xF0) {
    case MB_ICONERROR: return MessageIcon::Error;
    case MB_ICONQUESTION: return MessageIcon::Question;
    case MB_ICONINFORMATION: return MessageIcon::Information;
    default: return MessageIcon::None;
    }
}

UserDialogs& Dialogs()
{
    static QtDialogs qtDialogs;
    return current ? *current : qtDialogs;
}

void SetDialogs(UserDialogs* dialogs)
{
    current = dialogs;
}
