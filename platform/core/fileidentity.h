#pragma once

#include <cstdint>
#include <optional>
#include <sys/stat.h>

// What tells one file from every other: its device and inode, and its birth
// time, since a file system gives a freed inode number to the next file it
// makes (ext4 at once). A record kept across runs names its file by this,
// so that a new file that got the number is not taken for the old one.
//
//   std::optional<FileIdentity> now = FileIdentityOf(fd);
//   if (now && SameFile(*now, recorded)) ...
//
// Where the file system keeps no birth time the identity says so, and two
// identities are compared by device and inode alone.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool hasBirth = false;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
};

// The identity of the open file `fd`; none, with errno, when it cannot be had.
std::optional<FileIdentity> FileIdentityOf(int fd);

// The identity of `path` in the folder `dirfd`, as statx(2) with `flags`
// (AT_SYMLINK_NOFOLLOW for the name itself).
std::optional<FileIdentity> FileIdentityAt(int dirfd, const char* path, int flags);

// Whether two identities are of one file: the birth times count where both
// are known.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode &&
           (!a.hasBirth || !b.hasBirth ||
            (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds));
}

// Whether two statuses are of one file. Only for two looks of this moment,
// one of them at a file held open (which keeps its inode from being given
// away); anything kept for longer compares identities.
inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
