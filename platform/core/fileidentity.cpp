/*
 * Builds a file's identity from one statx call, whether given a path or an open descriptor.
 */
#include "platform/core/fileidentity.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

std::optional<FileIdentity> FileIdentityAt(int dirfd, const char* path, int flags)
{
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &st) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = ::makedev(st.stx_dev_major, st.stx_dev_minor);
    identity.inode = st.stx_ino;
    // statx can succeed without giving a birth time; only the returned mask tells.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        identity.hasBirth = true;
        identity.bornSeconds = st.stx_btime.tv_sec;
        identity.bornNanoseconds = st.stx_btime.tv_nsec;
    }
    return identity;
}

std::optional<FileIdentity> FileIdentityOf(int fd)
{
    // With AT_EMPTY_PATH the empty path means `fd` itself.
    return FileIdentityAt(fd, "", AT_EMPTY_PATH);
}
