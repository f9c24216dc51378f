#include "app/placement.h"

#include "platform/gui/form.h"
#include "platform/gui/registry.h"

void RestorePlacement(TForm* window, const std::string& key)
{
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    registry.OpenKey(key, false);
    try {
        window->SetTop(registry.ReadInteger("Top"));
        window->SetLeft(registry.ReadInteger("Left"));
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
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    try {
        registry.OpenKey(key, true);
        registry.WriteInteger("Top", window->Top());
        registry.WriteInteger("Left", window->Left());
        registry.WriteInteger("Width", window->Width());
        registry.WriteInteger("Height", window->Height());
    } catch (const Exception&) {
        // Placement is a convenience; losing it must not stop the window closing.
    }
    registry.CloseKey();
}
