#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "platform/gui/application.h"
#include "platform/gui/display.h"
#include "platform/gui/instanceguard.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    if (!PrepareDisplay(argv[0]))
        return 1;
    QApplication qtApplication(argc, argv);
    TApplication application;
    if (!ClaimSingleInstance("AppMutex")) {
        ShowMessage("すでに起動しています");
        return 0;
    }
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        // Never shown: it animates unseen until the program ends.
        Application->CreateForm(frmAboutMan);
        Application->Run();
    } catch (const Exception& error) {
        Application->ShowException(error);
    }
    return 0;
}
