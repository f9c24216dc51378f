#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The readers of the launchers' files, one for each kind, each taking only
// the keys it needs with their types, and ignoring whatever else a file holds.
//
// Error rules: never throw for what a file holds (only std::bad_alloc); a
// broken file gives what could be read of it, for JSON and SQLite nothing.

// The library folders a libraryfolders.vdf names (the current form and the
// older one, which numbered paths right under "libraryfolders").
std::vector<std::string> SteamLibraryPaths(std::string_view vdf);

// What an appmanifest_<id>.acf says of its app; an installdir that is no
// plain folder name is left empty.
struct SteamAppManifest {
    std::string appId;
    std::string name;
    std::string installDir;
};
SteamAppManifest ReadSteamAppManifest(std::string_view acf);

// The game's name (top-level name:) and its prefix (prefix: under game:) of
// a Lutris game's .yml; empty when missing.
struct LutrisGame {
    std::string name;
    std::string prefix;
};
LutrisGame ReadLutrisGame(std::string_view yml);

// The games Lutris's pga.db lists with a game file: the name the player gave,
// the game file's name without .yml, the game's folder.
struct LutrisDatabaseGame {
    std::string name;
    std::string configPath;
    std::string directory;
};
std::vector<LutrisDatabaseGame> ReadLutrisDatabase(const std::string& path);

// The games of a Heroic GamesConfig/<app>.json that name a winePrefix; a
// prefix run with Proton ("wineVersion": {"type": "proton"}) keeps its
// drive_c in <winePrefix>/pfx.
struct HeroicGame {
    std::string appName;
    std::string prefix;
    bool proton = false;
};
std::vector<HeroicGame> ReadHeroicGamesConfig(std::string_view json);

// App name to title, from a Heroic store_cache/*_library.json.
std::map<std::string, std::string> ReadHeroicTitles(std::string_view json);

// The XDG folders a user-dirs.dirs names, $HOME expanded; relative ones and
// the home itself are left out.
std::vector<std::string> XdgUserFolders(std::string_view userDirs, const std::string& home);
