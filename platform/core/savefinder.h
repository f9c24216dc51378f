#pragma once

#include "platform/core/launcherfiles.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Finding the player's saves where Wine and Proton keep them.
//
//   SaveSearch search = SaveSearch::OfThisProcess(SizeForAllStats());
//   std::vector<FoundSave> saves = FindSaves(search);      // newest first
//   std::vector<SaveFolder> folders = FoldersHoldingSaves(saves);
//
// Error rules: the search only reads, never throws for anything it meets on
// disk (only std::bad_alloc), and gives what it could find. Every source
// stands alone: a missing or unreadable folder, a broken libraryfolders.vdf,
// Lutris .yml or pga.db, or Heroic .json costs that source (or folder) and
// nothing else.
//
// Where it looks (a prefix is a folder holding drive_c):
//   Steam    the roots ~/.steam/steam, ~/.steam/root, ~/.steam/debian-installation,
//            $XDG_DATA_HOME/Steam and Flatpak Steam's ~/.var/app/com.valvesoftware.Steam/
//            {.local/share,data}/Steam, and every library their
//            steamapps/libraryfolders.vdf names; in each library the Proton
//            prefixes steamapps/compatdata/<app id>/pfx and the game folders
//            steamapps/common/*
//   Lutris   game: prefix: of the *.yml in $XDG_CONFIG_HOME/lutris/games and
//            $XDG_DATA_HOME/lutris/games (Lutris 0.5.13 on), and the Flatpak's
//            config/ and data/ ones; named as $XDG_DATA_HOME/lutris/pga.db
//            names them, else by the file's name: or the file's name
//   Heroic   winePrefix of $XDG_CONFIG_HOME/heroic/GamesConfig/*.json (and the
//            Flatpak's), below pfx/ for a game run with Proton, named by the
//            titles of heroic/store_cache/*_library.json; and the prefixes
//            ~/Games/Heroic/Prefixes/* (or their pfx/)
//   Bottles  $XDG_DATA_HOME/bottles/bottles/*/ and Flatpak's
//   Wine     $WINEPREFIX, ~/.wine, $XDG_DATA_HOME/wineprefixes/*
// A place reached twice (~/.steam/steam is a link to ~/.local/share/Steam)
// is searched once, for the first source that names it.
//
// In a prefix the search walks drive_c (its windows folder excepted: the
// system's own files) and in a game folder the folder, to at most
// MaxSaveDepth levels. Names of the known folders and the extension match
// without regard to case. It follows a link only when the link stays inside
// the prefix or game folder, or when it is one that Wine makes in
// drive_c/users/<user>/ (Documents, Desktop, ...) to a folder inside the home
// folder or to one of the user's XDG folders wherever it lies (UserFolders);
// never any other. Such a link to the home itself is followed only to the
// home's My Games. Each folder is walked once and each file
// listed once (by device and inode), so links can neither loop nor list a
// save twice; every path given is a real path.
//
// A save is a regular file named *.asd of at least `minimumSize` bytes with
// a NUL byte among its first 4 KiB: saves are binary, while a Lisp system
// definition (*.asd in ~/common-lisp) is text.

inline constexpr int MaxSaveDepth = 10;

struct SaveSearch {
    std::string home;
    // The variables the search reads: WINEPREFIX, XDG_CONFIG_HOME, XDG_DATA_HOME.
    std::map<std::string, std::string, std::less<>> environment;
    // The least size of a save; the core does not know the save format.
    std::uint64_t minimumSize = 0;

    // The home folder ($HOME, else the user's passwd entry) and the
    // variables of this process.
    static SaveSearch OfThisProcess(std::uint64_t minimumSize);
    // Another user's home from the passwd entry, without variables.
    static SaveSearch OfUser(uid_t uid, std::uint64_t minimumSize);
};

enum class SaveSourceKind {
    SteamApp,  // name: the app id of compatdata/<app id>/pfx
    SteamGame, // name: the game folder's name under steamapps/common
    Lutris,    // name: the game's name
    Heroic,    // name: the game's (its GamesConfig file's name)
    Bottles,   // name: the bottle's
    Wine,      // name: the prefix's path
};

struct SaveSource {
    SaveSourceKind kind;
    std::string name;
    std::string root; // the prefix or game folder, a real path

    bool operator==(const SaveSource&) const = default;
};

struct FoundSave {
    std::string path;   // real path
    std::string folder; // the folder that holds it
    std::uint64_t size;
    struct timespec modified;
    SaveSource source;
};

// The Steam installations named above that exist, real paths, each once.
std::vector<std::string> SteamRoots(const SaveSearch& search);

// The prefixes and game folders to search, in the order above.
std::vector<SaveSource> FindSaveSources(const SaveSearch& search);

// Every save in them, newest first (then by path).
std::vector<FoundSave> FindSaves(const SaveSearch& search);

struct SaveFolder {
    std::string path;
    SaveSource source;
};

// The folders that hold `saves`, each once, in the order of their newest save.
std::vector<SaveFolder> FoldersHoldingSaves(const std::vector<FoundSave>& saves);
