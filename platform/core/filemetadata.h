#pragma once

#include <sys/types.h>

// Giving a new file the metadata of the file it stands in for, so that a
// file replaced by renaming looks as if it had been written in place.

// Whom a file belongs to and its permission bits.
struct FileOwnership {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

enum class OwnerRule {
    MustStay,      // the new file must end with exactly this owner and group
    WherePossible, // given where the writer may give them (root); others keep their own
};

enum class MetadataResult {
    Done,
    OwnerWouldChange, // MustStay, and the owner or group cannot be given
    NotCopyable,      // an ACL, extended attribute or inode flag could not be given
    Failed,           // fchmod or fchown failed
};

// Gives the new file `to` the owner, group and mode of `ownership`, and, from
// the file `from` (none when -1), its access ACL, its user.* extended
// attributes and its inode flags. A default ACL that `to` took from its
// folder is removed where `from` has no ACL of its own.
MetadataResult GiveMetadata(int from, int to, const FileOwnership& ownership, OwnerRule rule);
