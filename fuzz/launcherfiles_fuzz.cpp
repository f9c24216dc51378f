// The readers of libraryfolders.vdf, appmanifest .acf, Lutris .yml and Heroic
// .json files take
// whatever a broken or hostile file holds: no crash, no read past the input,
// and every path they give is a piece of it.
#include "platform/core/launcherfiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // An escape never yields more bytes than it is written with.
    for (const std::string& path : SteamLibraryPaths(text))
        if (path.size() > size)
            std::abort();
    const LutrisGame game = ReadLutrisGame(text);
    if (game.name.size() > size || game.prefix.size() > size)
        std::abort();
    for (const HeroicGame& game : ReadHeroicGamesConfig(text))
        if (game.prefix.size() > size)
            std::abort();
    for (const auto& [appName, title] : ReadHeroicTitles(text))
        if (appName.size() + title.size() > size)
            std::abort();
    const SteamAppManifest manifest = ReadSteamAppManifest(text);
    if (manifest.name.size() > size || manifest.installDir.size() > size)
        std::abort();
    return 0;
}
