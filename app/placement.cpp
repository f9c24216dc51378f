#include "app/placement.h"

#include "platform/gui/display.h"
#include "platform/gui/form.h"
#include "platform/gui/registry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <optional>

namespace {

qint64 Area(const QRect& rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

// A frame more than half outside every screen's available area (a record
// made on a larger screen or at a smaller scale) is moved inside the screen
// it overlaps most, or the nearest one, so that the player can reach it; its
// top-left corner first where it is the larger.
QRect Reachable(QRect frame)
{
    std::optional<QRect> best;
    qint64 bestOverlap = -1;
    int bestDistance = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect available = screen->availableGeometry();
        const qint64 overlap = Area(available.intersected(frame));
        if (2 * overlap >= Area(frame))
            return frame;
        const int distance = (available.center() - frame.center()).manhattanLength();
        if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            best = available;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    if (!best)
        return frame;
    frame.moveLeft(
        std::max(best->left(), std::min(frame.left(), best->right() + 1 - frame.width())));
    frame.moveTop(
        std::max(best->top(), std::min(frame.top(), best->bottom() + 1 - frame.height())));
    return frame;
}

} // namespace

void RestorePlacement(TForm* window, const std::string& key)
{
    // Where the platform cannot place windows (Wayland), the stored place is
    // neither read nor applied; the size still is.
    const bool placed = PlatformPlacesWindows();
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    registry.OpenKey(key, false);
    try {
        if (placed) {
            window->SetTop(registry.ReadInteger("Top"));
            window->SetLeft(registry.ReadInteger("Left"));
        }
        window->SetWidth(registry.ReadInteger("Width"));
        window->SetHeight(registry.ReadInteger("Height"));
        if (placed) {
            const QRect frame =
                Reachable({window->Left(), window->Top(), window->Width(), window->Height()});
            window->SetLeft(frame.left());
            window->SetTop(frame.top());
        }
        window->SetPosition(TForm::poDesigned);
    } catch (const Exception&) {
        // Values read so far stay set; Position stays poScreenCenter.
    }
    registry.CloseKey();
}

void StorePlacement(TForm* window, const std::string& key)
{
    // A platform that cannot place windows cannot say where one is either:
    // the stored place is kept as it was, for the next start under X11.
    const bool placed = PlatformPlacesWindows();
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    try {
        registry.OpenKey(key, true);
        if (placed) {
            registry.WriteInteger("Top", window->Top());
            registry.WriteInteger("Left", window->Left());
        }
        registry.WriteInteger("Width", window->Width());
        registry.WriteInteger("Height", window->Height());
        registry.CloseKey(); // the record is written here, whole
    } catch (const Exception&) {
        // Placement is a convenience; losing it must not stop the window closing.
    }
}
