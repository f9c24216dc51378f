// The look for a save's running game, with no more processes than the
// desktop's and with 2,000 more of the user's own (the budget: within 1.2x),
// with as many threads as help (0) and with one. The sleepers belong to no
// save and are no Wine programs, so each costs one look at its program file.
// bench/set_processes_bench.sh times the same for a whole set.
#include "platform/core/gameprocess.h"
#include "tests/support/childprocesses.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <string>

namespace {

using namespace testing_support;

int ProcessCount()
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* entry = ::readdir(proc))
        count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9' ? 1 : 0;
    ::closedir(proc);
    return count;
}

void BM_FindGameOf(benchmark::State& state)
{
    static TempDir home;
    const std::string save = home.file("pfx/drive_c/users/player/Documents/Velmora/SLOT1.asd");
    PutFile(save, SaveLikeBytes());
    ChildProcesses sleepers;
    for (int i = 0; i < state.range(1); ++i) {
        if (sleepers.Start({"sleep", "600"}) < 0) {
            state.SkipWithError("cannot start the sleepers");
            return;
        }
    }
    bool found = false;
    for (auto _ : state) {
        found = FindGameOf(save, {.threads = static_cast<unsigned>(state.range(0))}).has_value();
        benchmark::DoNotOptimize(found);
    }
    if (found)
        state.SkipWithError("a game was found for a save nothing belongs to");
    state.counters["processes"] = static_cast<double>(ProcessCount());
    // Bounded: SIGTERM, a grace period, then SIGKILL.
    sleepers.StopAll();
}
BENCHMARK(BM_FindGameOf)
    ->ArgNames({"threads", "more"})
    ->ArgsProduct({{0, 1}, {0, 2000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
