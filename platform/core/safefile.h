#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// Replacing a file's content so that a failure or a kill at any point leaves
// the old content, the new one, or a synced copy of the old one in the user's
// private state folder; never a mix without that copy.
//
// A `write` callback gets a descriptor open for writing at offset 0 of an
// empty or about-to-be-truncated file, writes the whole content and returns
// false on failure. It may be called more than once.

enum class ReplaceStatus {
    Ok,
    CannotCreate, // the file could not be opened, made or put in place; it is as it was
    CannotWrite,  // the content could not all be written or flushed
};

struct ReplaceResult {
    ReplaceStatus status = ReplaceStatus::Ok;
    // After a failed write in place whose old content could not be put back:
    // where a synced copy of that content lies. Empty otherwise.
    std::string rollbackCopy;
};

enum class InPlaceFallback {
    // Where a new file cannot take the old one's place (the folder refuses
    // new files or the rename, the file has other hard links, or its owner
    // or group cannot be given to a new file), write the file in place after
    // copying its old content to the user's private state folder.
    Allowed,
    // Fail with CannotCreate there instead.
    Never,
};

// Replaces the content of a file that the user named. A symbolic link is
// followed: the file it points to is replaced. An existing file is written
// only if it is a regular file that the user could open for writing; it
// keeps its permission bits, owner and group, and its other names.
ReplaceResult ReplaceFile(const std::string& target, const std::function<bool(int fd)>& write,
                          InPlaceFallback fallback);

// Whom a new file belongs to and its permission bits. The owner and group are
// given where the writer may give them (root); anyone else keeps their own.
struct FileOwnership {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// Puts a new file with the content under `target`, a name of the program's
// own making (a backup, a store). Whatever stands under the name is replaced
// by renaming and is never written into: a symbolic link or a hard link in
// its place is replaced itself, its target left alone. An existing regular
// file there must be writable by the user. Returns whether it worked; on
// failure the name holds what it held.
bool ReplaceName(const std::string& target, const std::function<bool(int fd)>& write,
                 const FileOwnership& ownership);

// Writes all `size` bytes to `fd`, going on after short writes and signals.
bool WriteAll(int fd, const void* data, std::size_t size);

// Copies the whole of `from`, from its first byte, to `to` at its offset.
bool CopyAll(int from, int to);
