// The save image against plain POSIX doing the same work, side by side.
#include "components/qorfileio.h"
#include "platform/core/savehistory.h"
#include "savedata/savedata.h"
#include "savewrite/savewrite.h"
#include "tests/support/testfiles.h"
#include "tests/support/writeroads.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// 4 KiB, 1 MiB and 64 MiB. The load and save benchmarks share these sizes with their baselines, so
// that each pair can be compared row by row.
constexpr int64_t kSizes[] = {4 << 10, 1 << 20, 64 << 20};

// A save in a fresh folder, with a fresh history of its own.
struct Fixture {
    explicit Fixture(int64_t size)
    {
        // Set in the constructor, before a benchmark can load or save, so that the versions kept
        // go to the temporary folder and not to the user's own history.
        environment.Set("XDG_STATE_HOME", state.path());
        file = dir.file("save.asd");
        WriteBytes(file, PatternBytes(static_cast<std::size_t>(size)));
    }
    // Members are destroyed in reverse order, so the environment goes before the two folders, one
    // of which it names.
    TempDir dir;
    TempDir state;
    ScopedEnvironment environment;
    std::string file;
};

void BM_LoadFile(benchmark::State& state)
{
    Fixture fixture(state.range(0));
    // One image serves every round, while BM_LoadBaseline makes a new buffer each time.
    TQorFileDump image(nullptr);
    image.FileName = fixture.file;
    for (auto _ : state)
        benchmark::DoNotOptimize(image.LoadFile());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LoadBaseline(benchmark::State& state)
{
    Fixture fixture(state.range(0));
    for (auto _ : state) {
        const int fd = ::open(fixture.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        // The vector fills itself with zeros before the read, and that cost is part of the time
        // measured.
        std::vector<uint8_t> buffer(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // read may return fewer bytes than asked for, so it is repeated from where it stopped. An
        // error or an early end of file leaves the loop, which would otherwise never finish.
        while (done < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SaveFile(benchmark::State& state)
{
    Fixture fixture(state.range(0));
    TQorFileDump image(nullptr);
    image.FileName = fixture.file;
    // Loaded once, outside the timing. The image is not edited between rounds, so each round saves
    // the same bytes; BM_SaveKeepingAVersion times saves whose content changes.
    image.LoadFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(image.SaveFile());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Write, fsync and rename; with `durable` also the folder's fsync, which a
// rename needs to survive a power cut and which SaveFile does.
void SaveBaseline(benchmark::State& state, bool durable)
{
    Fixture fixture(state.range(0));
    const Bytes bytes = ReadBytes(fixture.file);
    // The temporary file lies beside its target because rename cannot cross file systems.
    const std::string temp = fixture.file + ".new";
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may also be short; done counts what has been taken so far, and the next call
            // goes on from there.
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), fixture.file.c_str());
        if (durable) {
            const int dir = ::open(fixture.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
            ::fsync(dir);
            ::close(dir);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SaveBaseline(benchmark::State& state)
{
    SaveBaseline(state, false);
}
void BM_SaveBaselineDurable(benchmark::State& state)
{
    SaveBaseline(state, true);
}

void BM_ReadWord(benchmark::State& state)
{
    TQorFileDump image(nullptr);
    // A two-byte word at 1216 ends at byte 1218, the size that the edit and history benchmarks
    // give their save. No file is involved.
    image.WriteWord(0x1234, 1216);
    int32_t pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.ReadWord(pos));
        // Steps through the even offsets and wraps without a branch: 1022 + 2 = 1024, and 1024 &
        // 1023 = 0. The last word read covers bytes 1022 and 1023, well inside the image.
        pos = (pos + 2) & 1023;
    }
}

void BM_WriteWord(benchmark::State& state)
{
    TQorFileDump image(nullptr);
    image.WriteWord(0, 1216);
    int32_t pos = 0;
    for (auto _ : state) {
        image.WriteWord(static_cast<uint16_t>(pos), pos);
        pos = (pos + 2) & 1023;
    }
    // Reads a word back after the loop, so that the writes have a result that is used.
    benchmark::DoNotOptimize(image.ReadWord(0));
}

// A save whose content changes on every write, so that every write keeps a
// new version; the history starts with range(0) versions of this save.
void BM_SaveKeepingAVersion(benchmark::State& state)
{
    Fixture fixture(1218);
    TQorFileDump image(nullptr);
    image.FileName = fixture.file;
    image.LoadFile();
    uint16_t value = 0;
    // Fills the history before the timing starts. The counter runs on into the timed loop, so no
    // timed save repeats a value: with 1000 versions and 200 rounds it ends at 1200, far below
    // where 16 bits wrap.
    for (int64_t i = 0; i < state.range(0); ++i) {
        image.WriteWord(++value, 0);
        image.SaveFile();
    }
    for (auto _ : state) {
        image.WriteWord(++value, 0);
        benchmark::DoNotOptimize(image.SaveFile());
    }
}

// The same with range(0) other saves in the history, one version each: what
// a keep costs must not grow with them.
void BM_SaveKeepingAVersionAmongSaves(benchmark::State& state)
{
    Fixture fixture(1218);
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string other = fixture.dir.file("other" + std::to_string(i) + ".asd");
        // The seed wraps at 256, so other256 gets the same bytes as other0, but under a path of
        // its own.
        WriteBytes(other, PatternBytes(1218, static_cast<uint8_t>(i)));
        // SkipWithError does not leave the function: the filling goes on, and the timed loop below
        // then runs no rounds.
        if (KeepVersionOf(other).path.empty())
            state.SkipWithError("cannot fill the history");
    }
    TQorFileDump image(nullptr);
    image.FileName = fixture.file;
    image.LoadFile();
    uint16_t value = 0;
    for (auto _ : state) {
        image.WriteWord(++value, 0);
        benchmark::DoNotOptimize(image.SaveFile());
    }
}

// Load, read the ten stats, store them back, save: one edit on a real-sized save.
void BM_WholeEdit(benchmark::State& state)
{
    Fixture fixture(1218);
    TQorFileDump image(nullptr);
    image.FileName = fixture.file;
    for (auto _ : state) {
        image.LoadFile();
        int32_t values[10] = {};
        int n = 0;
        // Both walks index values by a running count, so they must visit the stats in the same
        // order, and no more than ten of them.
        LoadStats(image, [&](const StatBlock&, StatKind, uint16_t value) { values[n++] = value; });
        n = 0;
        // Each value goes back one higher, so that the save is asked to hold something other than
        // what was just loaded.
        StoreStats(image, [&](const StatBlock&, StatKind) { return values[n++] + 1; });
        benchmark::DoNotOptimize(image.SaveFile());
    }
}

// The program's own write of a real-sized save (WriteSave: lock, one open,
// version, .BAK, replace, last look) on each road of kWriteRoads[range(0)].
void BM_WriteSaveOnRoad(benchmark::State& state)
{
    const RoadRow& row = kWriteRoads[state.range(0)];
    state.SetLabel(row.name);
    Fixture fixture(1218);
    // Made after the fixture, because it needs the file's path, and so destroyed before the
    // fixture's folders. It has to live through the whole timed loop.
    const RoadTaken road(row.road, fixture.file);
    // A road that cannot be had here is reported as skipped, with its reason, so the other roads
    // still run.
    if (!road.Unavailable().empty()) {
        state.SkipWithError(road.Unavailable().c_str());
        return;
    }
    uint16_t value = 0;
    for (auto _ : state) {
        // A new value each round, so that no write repeats the content of the one before.
        ++value;
        const SaveWriteOutcome outcome = WriteSave(
            fixture.file, [value](TQorFileDump& image) { image.WriteWord(value, 0); }, {});
        if (outcome.status != SaveWriteStatus::Written) {
            state.SkipWithError("the write failed");
            // SkipWithError does not end a loop already running, so the break is needed.
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_LoadFile)->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}});
BENCHMARK(BM_LoadBaseline)->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}});
// The saves are timed by the wall clock, since time spent waiting for the disk in fsync would not
// show as processor time.
BENCHMARK(BM_SaveFile)->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})->UseRealTime();
BENCHMARK(BM_SaveBaseline)->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})->UseRealTime();
BENCHMARK(BM_SaveBaselineDurable)->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2]}})->UseRealTime();
BENCHMARK(BM_ReadWord);
BENCHMARK(BM_WriteWord);
BENCHMARK(BM_WholeEdit)->UseRealTime();
// The rounds are fixed because each one may add a version: 200 rounds take the history from 0 to
// at most 200, or from 1000 to at most 1200, so the two starting sizes stay apart.
BENCHMARK(BM_SaveKeepingAVersion)->Arg(0)->Arg(1000)->Iterations(200)->UseRealTime();
BENCHMARK(BM_SaveKeepingAVersionAmongSaves)->Arg(0)->Arg(1000)->Iterations(200)->UseRealTime();

// DenseRange includes its upper end, hence the - 1: the argument is an index into kWriteRoads, and
// a row added there is measured without a change here.
BENCHMARK(BM_WriteSaveOnRoad)
    ->DenseRange(0, static_cast<int64_t>(std::size(kWriteRoads)) - 1)
    ->Iterations(200)
    ->UseRealTime();

BENCHMARK_MAIN();
