#include "app/placement.h"

#include "platform/gui/display.h"
#include "platform/gui/form.h"
#include "platform/gui/registry.h"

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
