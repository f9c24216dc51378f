#pragma once

#include "platform/core/problem.h"
#include "platform/core/savehistory.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rules of a restore that every front end shares; the write itself is
// WriteSave's, its source read by ReadRestoreSource (savewrite.h).
//
// Calling sequence:
//
//   RestoreChoice source = RestoreSourceFor(save, number);  // what to put back
//   RestoreSource read = ReadRestoreSource(source.path, ...);
//   MayRestore(source, read.bytes, force)                    // a version in doubt
//   IsGone(target) && CannotMake(target, statsOnly)          // a save made anew
//   WriteSave(target, ...)
//
// Nothing here prints: each answer says why, for the front end to word.

// What a restore of a save puts back: the version asked for; without one,
// the .BAK, else the newest version.
struct RestoreChoice {
    enum class Status {
        Found,
        HistoryUnreadable, // problem says why
        NoSuchVersion,     // the history holds `count` versions
        NothingKept,       // no file `backup` and no version
    };
    Status status = Status::NothingKept;
    std::string path;           // Found: the file to read
    std::optional<int> version; // Found: its number, as the history numbers it (newest 1)
    std::string backup;         // NothingKept: the .BAK looked for
    std::size_t count = 0;      // NoSuchVersion
    Problem problem;            // HistoryUnreadable

    explicit operator bool() const { return status == Status::Found; }
};

RestoreChoice RestoreSourceFor(const std::string& save, std::optional<int> number);

// Whether `bytes`, read from `source`, may be put back: a version that is
// not known to be sound (its bytes differ from its recorded SHA-256, it has
// no sum, or its save's sums cannot be read) only with `force`. `doubt` names
// which, for the front end to say either way.
struct RestoreVerdict {
    bool may = true;
    std::optional<VersionIntegrity> doubt;
};

RestoreVerdict MayRestore(const RestoreChoice& source, const std::vector<uint8_t>& bytes,
                          bool force);

// Whether nothing is under the name, nor perhaps its folder.
bool IsGone(const std::string& path);

// Why a restore cannot make `target` a new file, where nothing stands.
struct CannotMakeReason {
    enum class Why {
        None,         // it can be made
        StatsOnly,    // the stats alone go only into a save that is there
        DanglingLink, // a link stands there that leads nowhere
        FolderGone,   // `folder` is gone
    };
    Why why = Why::None;
    std::string folder;

    explicit operator bool() const { return why != Why::None; }
};

CannotMakeReason CannotMake(const std::string& target, bool statsOnly);
