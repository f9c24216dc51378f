#include "app/Unit1.h"
#include "platform/gui/application.h"
#include "platform/gui/registry.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using testing_support::TempDir;

// A close request for the main window, whenever it is handled, runs FormClose
// and ends the message loop, also when it is handled before the loop runs.
struct CloseMoment {
    const char* name;
    // Arranges the close; runs after the window was made, before Run.
    std::function<void()> arrange;
};

void PrintTo(const CloseMoment& c, std::ostream* out)
{
    *out << c.name;
}

// What the window manager's close button sends.
void RequestClose()
{
    Form1->windowHandle()->close();
}

class CloseRequestTest : public testing::TestWithParam<CloseMoment> {
protected:
    void SetUp() override
    {
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        Application->Initialize();
    }
    void TearDown() override
    {
        delete Form1;
        Form1 = nullptr;
    }

    TempDir home_;
    testing_support::ScriptedDialogs dialogs_;
    TApplication application_;
};

TEST_P(CloseRequestTest, EndsTheProgramAndStoresThePlacement)
{
    Application->CreateForm(Form1);
    GetParam().arrange();

    // A lost close would leave the loop running; this ends it as a failure.
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        hung = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    Application->Run();
    EXPECT_FALSE(hung) << "the close request was lost: the message loop kept running";
    EXPECT_FALSE(Form1->isVisible());
    TRegistry registry;
    EXPECT_TRUE(registry.OpenKey("SOFTWARE\\QOR\\VELMO_E\\UNIT1", false))
        << "FormClose did not store the placement";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CloseRequestTest,
    testing::Values(CloseMoment{"AsSoonAsTheLoopRuns",
                                [] { QTimer::singleShot(0, Form1, [] { RequestClose(); }); }},
                    CloseMoment{"AFewTicksIntoTheLoop",
                                [] { QTimer::singleShot(300, Form1, [] { RequestClose(); }); }},
                    // Start-up work that spins a loop of its own (a message shown before
                    // the window) can hand the close over before the main loop runs.
                    CloseMoment{"BeforeTheLoopRuns",
                                [] {
                                    Form1->show();
                                    QTimer::singleShot(0, Form1, [] { RequestClose(); });
                                    QEventLoop early;
                                    QTimer::singleShot(50, &early, &QEventLoop::quit);
                                    early.exec();
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
