// One frame of the About dialog's credits: the whole 300 x 200 surface
// recomposed (background copy, shadow and text of every line) and handed to
// the view, as every 100 ms tick does.

#include "app/Aboutman.h"
#include "platform/gui/application.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

static void BM_AboutFrame(benchmark::State& state)
{
    TApplication application;
    application.Initialize();
    const std::unique_ptr<TfrmAboutMan> dialog(MakeForm<TfrmAboutMan>(Application, &frmAboutMan));
    dialog->Timer1->stop(); // the benchmark is the clock
    for (auto _ : state)
        dialog->Timer1Timer(dialog->Timer1);
}
BENCHMARK(BM_AboutFrame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
