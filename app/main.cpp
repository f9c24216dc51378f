#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "app/commandline.h"
#include "app/problemtext.h"
#include "platform/core/userfolders.h"
#include "platform/gui/application.h"
#include "platform/gui/display.h"
#include "platform/gui/instanceguard.h"
#include "platform/gui/opendialog.h"
#include "platform/gui/qtoptions.h"
#include "savedata/savedata.h"

#include <QApplication>

#include <cstdio>

namespace {

// stdio rather than iostreams: the window's start makes no stream, whose
// set-up costs half a megabyte.
void Write(std::FILE* to, const std::string& text)
{
    std::fputs(text.c_str(), to);
}

// Writes what the command line had to say; the status to end with, if any.
std::optional<int> Said(const CommandLine& commandLine)
{
    Write(stdout, commandLine.output);
    Write(stderr, commandLine.errors);
    return commandLine.exitStatus;
}

} // namespace

int main(int argc, char* argv[])
{
    // A folder of the editor's own that cannot be used is said once, on stderr.
    SetFolderProblemTeller([](const Problem& problem) {
        Write(stderr, "velmo_e: " + ProblemWindowText(problem) + '\n');
    });
    const std::vector<std::string> arguments(argv, argv + argc);
    const DisplayChoice display = ChooseDisplay(arguments);
    if (display.unreachable) {
        // Help, the version and a wrong command line need no window.
        if (const std::optional<int> status = Said(ParseCommandLine(WithoutQtOptions(arguments))))
            return *status;
        Write(stderr, *display.unreachable + '\n');
        return 1;
    }
    // Docks and task bars match the windows to the desktop entry by this,
    // Wayland's app id included.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMO_APP_ID));
    QtArguments qtArguments(arguments, display.platform);
    const std::unique_ptr<QApplication> qtApplication = OpenApplication(qtArguments);
    const CommandLine commandLine = ParseCommandLine(qtArguments.Remaining());
    if (const std::optional<int> status = Said(commandLine))
        return *status;
    TApplication application;
    const InstanceClaim claim = ClaimSingleInstance("AppMutex");
    if (claim.result == InstanceClaim::Result::Unavailable) {
        // Two windows on one save would each write their own stale copy.
        Write(stderr, ProblemWindowText(claim.problem) + '\n');
        return 1;
    }
    if (claim.result == InstanceClaim::Result::HeldElsewhere) {
        if (commandLine.file && HandOverToRunningInstance("AppMutex", *commandLine.file))
            return 0;
        ShowMessage("すでに起動しています");
        return 0;
    }
    InstanceMailbox mailbox("AppMutex");
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        // The load button's dialog offers the folders of the saves it finds
        // in Wine and Proton prefixes; files too short for the stats are none.
        Form1->OpenDialog1->SaveMinimumSize = static_cast<std::uint64_t>(SizeForAllStats());
        QObject::connect(&mailbox, &InstanceMailbox::fileArrived, Form1,
                         [](const std::string& path) { Form1->OpenHandedOver(path); });
        // Never shown: it animates unseen until the program ends.
        Application->CreateForm(frmAboutMan);
        if (commandLine.file)
            Form1->QueueLoad(*commandLine.file); // once the window is up
        Application->Run();
    } catch (const Exception& error) {
        Application->ShowException(error);
    }
    return 0;
}
