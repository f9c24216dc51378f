#pragma once

#include "platform/core/savelocation.h"

#include <optional>
#include <string>
#include <sys/types.h>

// Whether the game that owns a save is running. A game keeps its save in
// memory and writes it back when it saves or quits, so an edit made while
// it runs is lost: a writer asks first.
//
//   std::optional<GameProcess> game = FindGameOf(saveRealPath);
//   if (game)
//       ... // tell the player that game->name (game->pid) is running
//
// Error rules: the look only reads, never throws (only std::bad_alloc) and
// never prints. A process that ends or cannot be read during the look is
// passed over in silence, one rule at a time; a /proc that cannot be opened
// finds nothing.
//
// Where the save lives (its prefixes, game folder and Steam app) comes from
// LocateSave, with the launchers of the save's owner. Only processes of this
// user and of the save's owner count (root editing a player's save looks at
// the player's games), and never this process itself nor the editor's own
// programs (velmo_e, velmo_e-stats: another writer of the save, waiting for
// its lock). One belongs to the save when
//   HoldsSave      one of its open files (/proc/PID/fd/*) is the save;
// or, for a process of Wine, when
//   InGameFolder   its current folder or its Windows program (argv[0]) lies
//                  in the save's game folder;
//   Prefix         its $WINEPREFIX (unset: ~/.wine), or $STEAM_COMPAT_DATA_PATH/pfx
//                  (Proton's), is one of the save's prefixes;
//   SteamApp       its $SteamAppId or $SteamGameId is the game folder's app.
// A process of Wine runs one of Wine's programs (/proc/PID/exe is wine,
// wine64, wine*-preloader or wineserver*): Wine's loader runs every Windows
// program, which is known by its name (comm "Velmora.exe") and argv[0] but
// never by its program file. A process that merely has the variables (a
// shell whose profile exports WINEPREFIX), or that is merely named like a
// Windows program, is no game; / or the home is never a prefix.
// Files and folders are compared by device and inode, which holds across
// links, hard links and bind mounts; a path of the process is looked up from
// its own root (/proc/PID/root), so a game in another mount namespace counts.
//
// When several processes belong to the save the one with the strongest
// evidence is given (in the order above), the first in /proc's order among
// equals, however many threads look. Wine's helpers (wineserver,
// services.exe, ...) carry the prefix in their environment too and stay a
// few seconds after the game has quit.
//
// Cost: one look at each process's program file (a readlinkat), in a few
// threads that start before the save is located and take /proc's listing a
// part at a time; only Wine's processes are read further. Open files are
// read only when the kernel will not grant a write lease on the save, that
// is when some file of it is open somewhere.

enum class GameEvidence {
    HoldsSave,
    InGameFolder,
    Prefix,
    SteamApp,
};

struct GameProcess {
    pid_t pid;
    std::string name; // /proc/PID/comm, without its line end
    GameEvidence evidence;
};

// Where the processes are listed and how many threads look at them.
struct ProcessScan {
    // Tests give a folder laid out like /proc.
    std::string root = "/proc";
    // 0: as many as help (a few, fewer for few processes); else this many,
    // at most one for each process. The answer is the same for any number.
    unsigned threads = 0;
};

// The process that belongs to the save at `savePath`, if any.
std::optional<GameProcess> FindGameOf(const std::string& savePath, const ProcessScan& scan = {});
// The same for a save already located.
std::optional<GameProcess> FindGameOf(const SaveLocation& where, const ProcessScan& scan = {});
