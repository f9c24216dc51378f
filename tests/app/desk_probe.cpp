// Both windows on one monitor of a desk of several, as a player uses them:
// first they open with nothing stored, are moved there and closed, then the
// program starts and closes CYCLES times more. The desk is the platform's (QT_QPA_PLATFORM with its
// screens, QT_SCREEN_SCALE_FACTORS); the store lies in HOME. Reports, one
// line each, in logical pixels:
//   screen INDEX LEFT TOP WIDTH HEIGHT SCALE           (its available area)
//   CYCLE main|about shown LEFT TOP WIDTH HEIGHT       (the frame on show,
//                                                      before cycle 0's move)
//   CYCLE main|about record LEFT TOP WIDTH HEIGHT      (the record after closing)
//   credits INDEX SCALE        (the device pixel ratio of the About credits'
//                              frame on screen INDEX: first on the monitor,
//                              then moved to the other screen)
// Usage: desk_probe MONITOR CYCLES
#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "platform/gui/application.h"
#include "platform/gui/registry.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

const char* const Keys[] = {"SOFTWARE\\QOR\\VELMO_E\\UNIT1", "SOFTWARE\\QOR\\VELMO_E\\Aboutman"};
const char* const Names[] = {"main", "about"};

void Report(int cycle, const char* window, const char* what, const QRect& frame)
{
    std::cout << cycle << ' ' << window << ' ' << what << ' ' << frame.left() << ' ' << frame.top()
              << ' ' << frame.width() << ' ' << frame.height() << std::endl;
}

QRect FrameOf(const TForm& form)
{
    return {form.Left(), form.Top(), form.Width(), form.Height()};
}

void ReportRecords(int cycle)
{
    for (int i = 0; i < 2; ++i) {
        TRegistry registry;
        registry.OpenKey(Keys[i], false);
        try {
            Report(cycle, Names[i], "record",
                   {registry.ReadInteger("Left"), registry.ReadInteger("Top"),
                    registry.ReadInteger("Width"), registry.ReadInteger("Height")});
        } catch (const Exception&) {
            std::cout << cycle << ' ' << Names[i] << " record none" << std::endl;
        }
    }
}

bool Show(TForm& form)
{
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

// One start: both windows made (each restores), shown, closed (each stores).
// On the first, the player moves them onto the monitor before closing.
bool Start(int cycle, const QScreen* monitor)
{
    const std::unique_ptr<TForm1> main(MakeForm<TForm1>(nullptr, &Form1));
    if (!Show(*main))
        return false;
    const QRect area = monitor->availableGeometry();
    Report(cycle, "main", "shown", FrameOf(*main));
    if (cycle == 0) {
        main->SetLeft(area.left() + 40);
        main->SetTop(area.top() + 60);
    }
    const std::unique_ptr<TfrmAboutMan> about(MakeForm<TfrmAboutMan>(main.get(), &frmAboutMan));
    if (!Show(*about))
        return false;
    Report(cycle, "about", "shown", FrameOf(*about));
    if (cycle == 0) {
        about->SetLeft(area.left() + 100);
        about->SetTop(area.top() + 120);
    }
    about->close();
    main->close();
    frmAboutMan = nullptr;
    Form1 = nullptr;
    ReportRecords(cycle);
    return true;
}

// An About dialog shown on `monitor`, then moved to the other screen, a tick
// of its credits each time. Never closed, it stores nothing.
bool ReportCreditsScale(const QList<QScreen*>& screens, int monitor)
{
    const std::unique_ptr<TfrmAboutMan> about(MakeForm<TfrmAboutMan>(nullptr, &frmAboutMan));
    about->Timer1->stop();
    for (const int screen : {monitor, 1 - monitor}) {
        const QRect area = screens[screen]->availableGeometry();
        about->SetLeft(area.left() + 100);
        about->SetTop(area.top() + 120);
        if (!Show(*about) || about->screen() != screens[screen])
            return false;
        about->Timer1Timer(about->Timer1);
        std::cout << "credits " << screen << ' ' << about->pbxView->pixmap().devicePixelRatio()
                  << std::endl;
    }
    frmAboutMan = nullptr;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication qtApplication(argc, argv);
    if (argc != 3)
        return 2;
    const int monitor = std::atoi(argv[1]);
    const int cycles = std::atoi(argv[2]);
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QRect area = screens[i]->availableGeometry();
        std::cout << "screen " << i << ' ' << area.left() << ' ' << area.top() << ' '
                  << area.width() << ' ' << area.height() << ' ' << screens[i]->devicePixelRatio()
                  << std::endl;
    }
    if (monitor < 0 || monitor >= screens.size())
        return 2;
    TApplication application;
    Application->Initialize();
    for (int cycle = 0; cycle <= cycles; ++cycle)
        if (!Start(cycle, screens[monitor]))
            return 1;
    return screens.size() == 2 && ReportCreditsScale(screens, monitor) ? 0 : 1;
}
