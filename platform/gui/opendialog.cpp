#include "platform/gui/opendialog.h"

#include "platform/gui/userdialogs.h"

bool TOpenDialog::Execute()
{
    const std::optional<std::string> chosen = Dialogs().openFile({Filter, FileName});
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
