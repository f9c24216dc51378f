// BackUp against the plainest safe copy the kernel offers: copy_file_range
// into a temporary file beside the target, flushed and renamed into place
// (the guarantees BackUp gives, so that the figures compare like with like).
#include "components/qorbkup.h"
#include "tests/support/testfiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

using testing_support::PatternBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void KernelCopyAndRename(const std::string& source, const std::string& target,
                         const std::string& folder)
{
    const std::string temp = target + ".tmp";
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Require(in >= 0 && out >= 0);
    ssize_t copied;
    while ((copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0)) > 0) {
    }
    Require(copied == 0 && ::fsync(out) == 0);
    ::close(out);
    ::close(in);
    Require(::rename(temp.c_str(), target.c_str()) == 0);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
}

void BM_BackUp(benchmark::State& state)
{
    const TempDir dir;
    const auto size = static_cast<std::size_t>(state.range(0));
    WriteBytes(dir.file("SLOT1.asd"), PatternBytes(size));
    TQorBackUpFile component(nullptr);
    component.OrgFileName = dir.file("SLOT1.asd");
    for (auto _ : state)
        Require(component.BackUp());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_KernelCopyAndRename(benchmark::State& state)
{
    const TempDir dir;
    const auto size = static_cast<std::size_t>(state.range(0));
    WriteBytes(dir.file("SLOT1.asd"), PatternBytes(size));
    for (auto _ : state)
        KernelCopyAndRename(dir.file("SLOT1.asd"), dir.file("SLOT1.BAK"), dir.path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The disk is shared and noisy: compare the medians of five runs.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_BackUp)->Apply(Sizes);
BENCHMARK(BM_KernelCopyAndRename)->Apply(Sizes);

BENCHMARK_MAIN();
