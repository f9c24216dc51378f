// Listing a save's history as the editor's core does, against listing it and
// checking every version's SHA-256 as history and history --verify do; and
// what keeping and following a save cost a write.
#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"
#include "tests/support/testfiles.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// A save with range(0) versions of range(1) bytes each, in a fresh history.
struct Fixture {
    explicit Fixture(const benchmark::State& state)
    {
        environment.Set("XDG_STATE_HOME", history.path());
        file = dir.file("save.asd");
        for (int64_t i = 0; i < state.range(0); ++i) {
            WriteBytes(file, PatternBytes(static_cast<std::size_t>(state.range(1)),
                                          static_cast<uint8_t>(i)));
            if (KeepVersionOf(file).path.empty())
                ok = false;
        }
    }
    TempDir dir;
    TempDir history;
    ScopedEnvironment environment;
    std::string file;
    bool ok = true;
};

void BM_VersionsOf(benchmark::State& state)
{
    Fixture fixture(state);
    if (!fixture.ok)
        state.SkipWithError("no history could be kept");
    for (auto _ : state)
        benchmark::DoNotOptimize(VersionsOf(fixture.file).newestFirst.size());
}

void BM_VerifiedVersionsOf(benchmark::State& state)
{
    Fixture fixture(state);
    if (!fixture.ok)
        state.SkipWithError("no history could be kept");
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifiedVersionsOf(fixture.file).newestFirst.size());
    state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1));
}

// The cost of keeping one version, its sum included, of a save of range(0)
// bytes, in a history that holds a few already.
void BM_KeepVersion(benchmark::State& state)
{
    TempDir dir;
    TempDir history;
    ScopedEnvironment environment;
    environment.Set("XDG_STATE_HOME", history.path());
    const std::string file = dir.file("save.asd");
    uint8_t seed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WriteBytes(file, PatternBytes(static_cast<std::size_t>(state.range(0)), ++seed));
        state.ResumeTiming();
        benchmark::DoNotOptimize(KeepVersionOf(file).path.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The cost of keeping one version of a 1,218-byte save that has range(0)
// versions already: the same with a thousand as with none.
void BM_KeepVersionAmong(benchmark::State& state)
{
    Fixture fixture(state);
    if (!fixture.ok)
        state.SkipWithError("no history could be kept");
    uint8_t seed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Other bytes than any version's, so that each keep adds one.
        std::vector<uint8_t> bytes = PatternBytes(static_cast<std::size_t>(state.range(1)), 0);
        bytes[0] = ++seed;
        bytes[1] = 0xa5;
        WriteBytes(fixture.file, bytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(KeepVersionOf(fixture.file).path.size());
    }
}

// What a write by rename adds for the history to follow the save's new file,
// in a history of range(0) saves.
void BM_FollowNewFile(benchmark::State& state)
{
    TempDir dir;
    TempDir history;
    ScopedEnvironment environment;
    environment.Set("XDG_STATE_HOME", history.path());
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string other = dir.file("other" + std::to_string(i) + ".asd");
        WriteBytes(other, PatternBytes(1218, static_cast<uint8_t>(i)));
        KeepVersionOf(other);
    }
    const std::string file = dir.file("save.asd");
    const std::string fresh = dir.file("fresh.asd");
    WriteBytes(file, PatternBytes(1218, 1));
    WriteBytes(fresh, PatternBytes(1218, 2));
    if (KeepVersionOf(file).path.empty())
        state.SkipWithError("no history could be kept");
    const FileDescriptor files[2] = {FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC)),
                                     FileDescriptor(::open(fresh.c_str(), O_RDONLY | O_CLOEXEC))};
    struct stat st[2]{};
    ::fstat(files[0].get(), &st[0]);
    ::fstat(files[1].get(), &st[1]);
    const std::string realPath = RealPathOf(files[0].get());
    int was = 0;
    // Each round changes the recorded file, as every write by rename does.
    for (auto _ : state) {
        FollowNewFile(files[was].get(), st[was], realPath, files[1 - was].get());
        was = 1 - was;
    }
}

} // namespace

// 50 versions: the most a save keeps however small the history.
BENCHMARK(BM_VersionsOf)->Args({50, 1218})->Args({50, 1 << 20});
BENCHMARK(BM_VerifiedVersionsOf)->Args({50, 1218})->Args({50, 1 << 20});
BENCHMARK(BM_KeepVersion)->Arg(1218)->Arg(1 << 20)->Iterations(40);
BENCHMARK(BM_KeepVersionAmong)->Args({0, 1218})->Args({1000, 1218})->Iterations(200);
BENCHMARK(BM_FollowNewFile)->Arg(1)->Arg(1000);

BENCHMARK_MAIN();
