#include "app/placement.h"

#include "platform/gui/display.h"
#include "platform/gui/form.h"
#include "platform/gui/registry.h"
#include "platform/gui/screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

// A frame is put within the available area of the screen it lies most on, so
// that the player can reach all of it, the title bar first: one larger than
// that area is made as large as the area, then moved inside it. A record made
// on a larger screen, at a smaller scale or on a monitor since unplugged
// opens whole.
QRect Reachable(QRect frame)
{
    const QScreen* screen = ScreenUnder(frame);
    if (!screen)
        return frame;
    const QRect area = screen->availableGeometry();
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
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
            window->SetWidth(frame.width());
            window->SetHeight(frame.height());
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
