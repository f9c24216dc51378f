#pragma once

#include "platform/core/savefinder.h"
#include "tests/support/testfiles.h"

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Homes laid out as Steam, Proton, Lutris, Heroic, Bottles and Wine leave
// them, for the search of saves. Paths are below the home unless absolute.

// Makes the file with its missing folders.
void PutFile(const std::string& path, const Bytes& bytes);
// Makes a symbolic link at `link` to `target`, with the link's missing folders.
void PutLink(const std::string& target, const std::string& link);
// A Lutris pga.db whose games table lists (name, configpath) pairs.
void PutLutrisDatabase(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& games);
// A Steam root whose cloud (remotecache.vdf of account 87654321) records two
// saves of app 1234560 "Velmora": SteamCloudSynced as it is on disk, synced
// at 1700000001, and SteamCloudChanged, which the game has written since
// its sync at 1690000000.
inline constexpr char SteamCloudSynced[] =
    ".local/share/Steam/steamapps/common/Velmora/save/SLOT1.asd";
inline constexpr char SteamCloudChanged[] = ".local/share/Steam/steamapps/compatdata/1234560/pfx/"
                                            "drive_c/users/steamuser/Documents/Velmora/SLOT2.asd";
void MakeSteamCloudHome(const std::string& home);
// What a save looks like to the search: binary, `size` bytes.
Bytes SaveLikeBytes(std::size_t size = 1218);

// The variables a home's layout sets for the search (WINEPREFIX, ...).
using LayoutEnvironment = std::map<std::string, std::string, std::less<>>;

// One layout: how it is made, and the one save it holds (none: `save` empty).
struct SaveLayout {
    const char* name;
    void (*make)(const std::string& home, LayoutEnvironment& environment);
    const char* save;       // its real path below the home
    SaveSourceKind kind;    // where it is found
    const char* sourceName; // for Wine, the prefix below the home
    const char* label;      // the open dialog's side bar entry
};

const std::vector<SaveLayout>& SaveLayouts();

// Prints a layout as its name in test output.
void PrintTo(const SaveLayout& layout, std::ostream* os);

} // namespace testing_support
