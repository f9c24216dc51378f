#pragma once

#include "platform/core/filemetadata.h"
#include "platform/core/problem.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Replacing a file's content so that a failure or a kill at any point leaves
// the old content, the new one, or a synced copy of the old one in the
// user's history; never a mix without that copy.
//
// A `write` callback gets a descriptor open for writing at offset 0 of an
// empty or about-to-be-truncated file, writes the whole content and returns
// false on failure. It may be called more than once.

enum class ReplaceStatus {
    Ok,
    CannotCreate, // the file could not be opened, made or put in place; it is as it was
    CannotWrite,  // the content could not all be written or flushed
    NoKeptCopy,   // no version of the old content could be kept; nothing written
    Moved,        // the name no longer led to the file read, or it no longer held what
                  // was read: nothing renamed, a write in place undone from its version
    NotDurable,   // the new content is in place, but its folder could not be synced:
                  // it may not outlast a power cut (problem says where and why)
};

struct ReplaceResult {
    ReplaceResult(ReplaceStatus status, std::string version = {}, Problem problem = {},
                  bool onlyInVersion = false)
        : status(status), version(std::move(version)), problem(std::move(problem)),
          onlyInVersion(onlyInVersion)
    {
    }

    ReplaceStatus status;
    std::string version; // the history version holding the old content, if one was kept
    Problem problem;     // NoKeptCopy, NotDurable: why
    bool onlyInVersion;  // a write in place failed; the old content is only in `version`
};

enum class VersionNeed {
    Required,  // no version, no write
    WhereUsed, // needed only where the save is written in place
};

// Replaces the content of the save that the user named. The name is opened
// once, the kernel following its links, and that descriptor is what is
// read, kept, checked and written. An existing file is written only if it is
// a regular file that the user could open for reading and writing; it keeps
// its permission bits, owner, group, ACL, user.* attributes and inode flags,
// and its other names. Its current content is first kept as a version in the
// history. A new file beside it is renamed over it; where that cannot keep
// all of the above, or the folder takes no new file, the file is written in
// place from that version. A missing file is made, never through a link.
ReplaceResult ReplaceSave(const std::string& name, const std::function<bool(int fd)>& write,
                          VersionNeed need);

// The same for a save the caller has already opened for reading and writing
// as `save` (status `st`, real path `realPath`) and read whole as `read`, its
// old content kept in `version` (empty: none could be kept, so only the
// rename road is open). The new file is swapped in for the save in one
// exchange, after which what was swapped out must be `save` still holding
// `read`; a write in place looks just before its first byte (after its
// journal record, writejournal.h) and after its last that the name still
// leads to `save`, and before, that `save` still holds `read`. Otherwise the
// other program's file stands as it left it (swapped back, or put back from
// `version`) and the status is Moved.
ReplaceResult ReplaceOpenSave(int save, const struct stat& st, const std::string& realPath,
                              const std::vector<uint8_t>& read, const std::string& version,
                              const std::vector<uint8_t>& content);

// The same with the new content copied from the open file `source`, never
// held in memory: for a content larger than any save. Only by the rename
// road, since a write in place is journaled with its new content;
// CannotCreate where the save can only be written in place.
ReplaceResult ReplaceOpenSaveFrom(int save, const struct stat& st, const std::string& realPath,
                                  const std::vector<uint8_t>& read, int source);

// A seam for tests: while one lives, a replacement of an open save calls
// `hook` at `step`, so that another program's write or rename can be put
// exactly there.
enum class ReplaceStep {
    Renaming,  // the last look is made; the new file is about to take the name
    Journaled, // the record of a write in place is synced; the first byte is next
};

class ScopedReplaceStep {
public:
    ScopedReplaceStep(ReplaceStep step, std::function<void()> hook);
    ~ScopedReplaceStep();
    ScopedReplaceStep(const ScopedReplaceStep&) = delete;
    ScopedReplaceStep& operator=(const ScopedReplaceStep&) = delete;

private:
    ReplaceStep step_;
};

// Puts a new file with the content under `target`, a name of the program's
// own making (a backup, a store). Whatever stands under the name is replaced
// by renaming and is never written into: a symbolic link or a hard link in
// its place is replaced itself, its target left alone. An existing regular
// file there must be writable by the user. The new file gets `ownership`
// (its owner and group where the writer may give them) and the ACL,
// attributes and flags of `metadataFrom` (none when -1).
enum class OwnNameResult {
    Replaced,
    Failed,     // the name holds what it held
    NotDurable, // replaced, but the folder could not be synced (errno says why): the
                // new file may not outlast a power cut
};
OwnNameResult ReplaceOwnName(const std::string& target, const std::function<bool(int fd)>& write,
                             const FileOwnership& ownership, int metadataFrom = -1);
