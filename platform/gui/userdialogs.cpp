#include "platform/gui/userdialogs.h"

#include "platform/gui/application.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QListView>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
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

// The side bar as wide as its longest entry, but no more than a third of the
// dialog; longer names are cut in the middle, their tooltip whole.
void FitSidebar(QFileDialog& dialog)
{
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    if (!sidebar || !sidebar->model() || !splitter || splitter->count() < 2)
        return;
    sidebar->setTextElideMode(Qt::ElideMiddle);
    int longest = 0;
    for (int row = 0; row < sidebar->model()->rowCount(); ++row)
        longest =
            std::max(longest, sidebar->sizeHintForIndex(sidebar->model()->index(row, 0)).width());
    const int frame =
        2 * sidebar->frameWidth() + sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int total = splitter->width() > 0 ? splitter->width() : dialog.width();
    const int wanted = std::min(longest + frame, dialog.width() / 3);
    QList<int> sizes = splitter->sizes();
    const int sum = std::max(total, sizes[0] + sizes[1]);
    if (sizes[0] != wanted)
        splitter->setSizes({wanted, std::max(0, sum - wanted)});
}

// Adds `places` to the dialog's side bar under their own names. The side bar
// names an entry after its folder and renames it whenever the file system
// model reports a change; each such change is answered by naming it again.
void AddSidebarPlaces(QFileDialog& dialog, const std::vector<SidebarPlace>& places)
{
    if (places.empty())
        return;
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
    const auto name = [model, names, &dialog] {
        bool renamed = false;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QUrl url = index.data(SidebarUrlRole).toUrl();
            for (const auto& [placeUrl, placeName] : *names)
                if (url == placeUrl) {
                    if (index.data(Qt::DisplayRole).toString() != placeName) {
                        model->setData(index, placeName, Qt::DisplayRole);
                        renamed = true;
                    }
                    const QString path = url.toLocalFile();
                    if (index.data(Qt::ToolTipRole).toString() != path)
                        model->setData(index, path, Qt::ToolTipRole);
                    // A hidden folder is no disabled entry: it opens.
                    if (!index.data(SidebarEnabledRole).toBool())
                        model->setData(index, true, SidebarEnabledRole);
                }
        }
        if (renamed)
            FitSidebar(dialog);
    };
    name();
    QObject::connect(model, &QAbstractItemModel::dataChanged, &dialog, name);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &dialog, name);
}

// Runs `find` on a thread of its own and adds what it finds to the side bar
// once it is done. The dialog may close first: the thread then ends on its
// own, and its places go nowhere.
void FindSidebarPlaces(QFileDialog& dialog, std::function<std::vector<SidebarPlace>()> find,
                       const std::shared_ptr<std::vector<SidebarPlace>>& added)
{
    struct Search {
        std::mutex lock;
        bool done = false;
        std::vector<SidebarPlace> places;
    };
    auto search = std::make_shared<Search>();
    try {
        std::thread([search, find = std::move(find)] {
            std::vector<SidebarPlace> places;
            try {
                places = find();
            } catch (const std::bad_alloc&) {
                places.clear(); // the side bar stays as it is
            }
            const std::lock_guard<std::mutex> hold(search->lock);
            search->places = std::move(places);
            search->done = true;
        }).detach();
    } catch (const std::system_error&) {
        return; // no thread: no found places, the dialog works all the same
    }
    auto* poll = new QTimer(&dialog);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, &dialog, [poll, search, added, &dialog] {
        std::vector<SidebarPlace> places;
        {
            const std::lock_guard<std::mutex> hold(search->lock);
            if (!search->done)
                return;
            places = std::move(search->places);
        }
        poll->stop();
        AddSidebarPlaces(dialog, places);
        added->insert(added->end(), places.begin(), places.end());
        FitSidebar(dialog);
        // For whoever waits on the side bar, tests included.
        dialog.setProperty("placesFound", true);
    });
    poll->start();
}

// Qt 6 asks its own context for the folder's type, which its Japanese
// catalogue lacks; the file dialog's context has it.
class TranslatedTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override
    {
        if (info.isDir() && !info.isRoot())
            return QCoreApplication::translate("QFileDialog", "Folder", "All other platforms");
        return QFileIconProvider::type(info);
    }
};

// A size that shows the details view's columns whole: the name, the size,
// the type and a date in the locale's long form.
void SizeToShowColumns(QFileDialog& dialog)
{
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    if (!details || !sidebar)
        return;
    const QFontMetrics metrics(details->font());
    const QString date =
        QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    const int padding = 3 * metrics.averageCharWidth();
    const int columns[] = {
        metrics.horizontalAdvance(QStringLiteral("M")) * 24,
        metrics.horizontalAdvance(QStringLiteral("1,023.9 KiB")) + padding,
        metrics.horizontalAdvance(
            QCoreApplication::translate("QFileDialog", "Folder", "All other platforms")) +
            metrics.horizontalAdvance(QStringLiteral("M")) * 8 + padding,
        metrics.horizontalAdvance(date) + padding,
    };
    int width = 0;
    for (int column = 0; column < 4; ++column) {
        width += columns[column];
        details->header()->resizeSection(column, columns[column]);
    }
    const QSize hint = dialog.sizeHint();
    // Room for the scroll bar, which comes once the folder is read.
    const int wanted = width + std::max(sidebar->sizeHint().width(), width / 4) +
                       details->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       8 * metrics.averageCharWidth();
    dialog.resize(std::max(hint.width(), wanted), std::max(hint.height(), 30 * metrics.height()));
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
        TranslatedTypes types;
        dialog.setIconProvider(&types);
        SizeToShowColumns(dialog);
        AddSidebarPlaces(dialog, request.places);
        FitSidebar(dialog);
        auto found = std::make_shared<std::vector<SidebarPlace>>(request.places);
        if (request.findPlaces)
            FindSidebarPlaces(dialog, request.findPlaces, found);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        RemoveSidebarPlaces(dialog, *found);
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
