// The search for saves over a home with 200 prefixes and 50,000 files (the
// budget is 1 s). Half the prefixes are Proton's, half plain Wine's; each
// holds its files in the folders the search walks, a few saves among them.
#include "platform/core/savefinder.h"
#include "tests/support/savehomes.h"
#include "tests/support/testfiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace testing_support;

constexpr int Prefixes = 200;
// Shared out among the ten folders of a prefix, 25 files in each; 200 prefixes of 250 files give
// the 50,000. The real save of each prefix comes on top.
constexpr int FilesPerPrefix = 250;

// Makes a one-byte file. It creates no folder, so the folder must exist, and a failure ends the
// program instead of measuring a smaller home.
void Touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1)
        std::abort();
    ::close(fd);
}

void MakeHome(const std::string& home)
{
    const char* const folders[] = {
        "users/player/AppData/Roaming/Game%d",
        "users/player/AppData/Local/Game%d/Cache",
        "users/player/Documents/My Games/G%d",
        "users/Public/Documents/G%d",
        "Program Files/Game%d/data/textures",
        "Program Files/Game%d/data/sound",
        "Program Files (x86)/Common Files/C%d",
        "ProgramData/Game%d",
        "GOG Games/Game%d/bin",
        "Game%d/logs",
    };
    // Even numbers give Proton prefixes and odd ones plain Wine: 0 becomes compatdata/1000/pfx, 1
    // becomes wineprefixes/p1.
    for (int p = 0; p < Prefixes; ++p) {
        const std::string prefix =
            p % 2 == 0
                ? home + "/.steam/steam/steamapps/compatdata/" + std::to_string(1000 + p) + "/pfx"
                : home + "/.local/share/wineprefixes/p" + std::to_string(p);
        for (const char* pattern : folders) {
            char below[128];
            std::snprintf(below, sizeof below, pattern, p);
            const std::string folder = prefix + "/drive_c/" + below;
            // This first file goes through PutFile so that the folder is there for the Touch calls
            // below.
            PutFile(folder + "/f0.dat", {1});
            // Numbers 8, 16 and 24 get the save's extension but hold one byte. They are decoys
            // that the minimum size of 1218 must turn away.
            for (int i = 1; i < FilesPerPrefix / static_cast<int>(std::size(folders)); ++i)
                Touch(folder + "/f" + std::to_string(i) + (i % 8 == 0 ? ".asd" : ".dat"));
        }
        PutFile(prefix + "/drive_c/users/player/AppData/Roaming/Game" + std::to_string(p) +
                    "/SAVE01.asd",
                SaveLikeBytes());
    }
}

void BM_FindSaves(benchmark::State& state)
{
    static TempDir home;
    // The library may call this function several times while it settles the number of rounds. The
    // static flag builds the home on the first call, and later calls reuse it.
    static const bool made = (MakeHome(home.path()), true);
    (void)made;
    SaveSearch search;
    search.home = home.path();
    search.minimumSize = 1218;
    std::size_t found = 0;
    for (auto _ : state) {
        found = FindSaves(search).size();
        benchmark::DoNotOptimize(found);
    }
    // One real save per prefix, so a correct search finds exactly 200. More would mean that decoys
    // got through.
    if (found != Prefixes)
        state.SkipWithError("the search missed saves");
    state.counters["saves"] = static_cast<double>(found);
}
BENCHMARK(BM_FindSaves)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
