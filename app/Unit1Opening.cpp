// How a save reaches the main window other than by its load button: a file
// named on the command line, handed over by a later start, or dropped on it.
// Each waits its turn and loads as the button would.
#include "app/Unit1.h"

#include "platform/core/exceptions.h"
#include "platform/gui/application.h"
#include "platform/gui/filenames.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace {

// The one local file a drag carries, or nothing.
std::optional<std::string> DraggedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    std::optional<std::string> name = LocalFileName(data->urls().front());
    std::error_code ignored;
    if (name && std::filesystem::is_directory(*name, ignored))
        return std::nullopt;
    return name;
}

// A load waits while a dialog or message is open, and while any nested event
// loop runs: the handler that opened it has not finished yet.
bool NothingOpen()
{
    return !QApplication::activeModalWidget() && QThread::currentThread()->loopLevel() <= 1;
}

} // namespace

void TForm1::QueueLoad(const std::string& path)
{
    queuedLoads_.push_back(path);
    // Not at once: the caller may be a drop that the dragging program waits on.
    QTimer::singleShot(0, this, &TForm1::LoadNextQueued);
    queueTimer_->start();
}

void TForm1::OpenHandedOver(const std::string& path)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // An open dialog stays in front of its window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    QueueLoad(path);
}

void TForm1::LoadNextQueued()
{
    if (!queuedLoads_.empty() && NothingOpen()) {
        const std::string path = queuedLoads_.front();
        queuedLoads_.pop_front();
        try {
            LoadFromPath(path);
        } catch (const Exception& error) {
            Application->ShowException(error);
        }
    }
    if (queuedLoads_.empty())
        queueTimer_->stop();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (DraggedFile(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const std::optional<std::string> file = DraggedFile(event->mimeData());
    if (!file) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QueueLoad(*file);
}
