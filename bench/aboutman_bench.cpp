// One tick of the About dialog's animation. Shown, the tick recomposes the
// whole 300 x 200 surface (background copy, shadow and text of every line) and
// hands it to the view; hidden, as the instance made at start-up always is, it
// only moves the credits on.

#include "app/Aboutman.h"
#include "platform/gui/application.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

static void Ticks(benchmark::State& state, bool shown)
{
    TApplication application;
    application.Initialize();
    const std::unique_ptr<TfrmAboutMan> dialog(MakeForm<TfrmAboutMan>(Application, &frmAboutMan));
    dialog->Timer1->stop(); // the benchmark is the clock
    if (shown)
        dialog->show();
    for (auto _ : state)
        dialog->Timer1Timer(dialog->Timer1);
}

static void BM_AboutFrame(benchmark::State& state)
{
    Ticks(state, true);
}
BENCHMARK(BM_AboutFrame)->Unit(benchmark::kMicrosecond);

static void BM_HiddenAboutTick(benchmark::State& state)
{
    Ticks(state, false);
}
BENCHMARK(BM_HiddenAboutTick)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
