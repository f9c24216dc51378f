#pragma once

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
// passed over in silence, one rule at a time (a process whose environment is
// closed to us can still be found by its current folder); a /proc that
// cannot be opened finds nothing.
//
// Only processes of this user (real uid equal to ours) count, and never this
// process itself nor the editor's own programs (velmo_e, velmo_e-stats:
// another writer of the save, waiting for its lock). One belongs to the save
// when
//   HoldsSave       one of its open files (/proc/PID/fd/*) is the save;
//   CurrentFolder   its current folder is the game folder or the prefix that
//                   holds the save (the folder itself, not one below it: a
//                   shell in the save's folder is no game);
//   Environment     the save lies inside its $WINEPREFIX, or inside
//                   $STEAM_COMPAT_DATA_PATH/pfx (Proton's prefix).
// The prefix is the save's nearest ancestor folder holding a drive_c folder;
// the game folder the ancestor .../steamapps/common/<name>, if there is one
// (steamapps and common in any case, as the search for saves takes them).
// Files and folders are compared by device and inode, which is what
// comparing real paths means and holds across links, hard links and bind
// mounts; a variable's path is looked up from the process's own root
// (/proc/PID/root), so a game in another mount namespace counts too.
//
// When several processes belong to the save the one with the strongest
// evidence is given (in the order above), the first in /proc's order among
// equals, however many threads look. Wine's helpers (wineserver,
// services.exe, ...) carry the prefix in their environment too and stay a
// few seconds after the game has quit.
//
// Cost: a few system calls for each process and one for each open file;
// nearly all of it in the kernel, which answers a few threads side by side.

enum class GameEvidence {
    HoldsSave,
    CurrentFolder,
    Environment,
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

// The process that belongs to the save at `savePath` (made a real path
// first), if any.
std::optional<GameProcess> FindGameOf(const std::string& savePath, const ProcessScan& scan = {});
