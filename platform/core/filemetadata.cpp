/*
 * Makes one open file take on another's owner, mode, ACL, user attributes and inode flags, working
 * on descriptors throughout. GiveMetadata runs the steps in a fixed order and stops at the first
 * failure it can't accept; what earlier steps changed stays changed. The helpers treat metadata
 * that the source's filesystem doesn't support as nothing to copy.
 */
#include "platform/core/filemetadata.h"

#include <cerrno>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The access ACL as the kernel stores it; copying it whole keeps every named
// entry and the mask, with no need to parse it.
constexpr char kAccessAcl[] = "system.posix_acl_access";

enum class Read { Found, Absent, Failed };

Read ReadAttribute(int fd, const char* name, std::vector<char>& value)
{
    // The size and the value come from separate calls, so the value may change in between. One
    // that shrank is trimmed: 40 bytes announced and 28 read leave 28. One that grew gives ERANGE
    // and is measured again.
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return errno == ENODATA || errno == EOPNOTSUPP ? Read::Absent : Read::Failed;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return Read::Found;
        }
        if (errno != ERANGE) // it grew in between
            return Read::Failed;
    }
}

bool CopyAcl(int from, int to)
{
    std::vector<char> acl;
    const Read read = from >= 0 ? ReadAttribute(from, kAccessAcl, acl) : Read::Absent;
    if (read == Read::Failed)
        return false;
    if (read == Read::Found)
        return ::fsetxattr(to, kAccessAcl, acl.data(), acl.size(), 0) == 0;
    // An ACL that was not there to remove counts as success.
    return ::fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
}

std::vector<std::string> UserAttributeNames(int fd, bool& ok)
{
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            // Without attribute support the list is empty and ok is true, so the copy succeeds
            // with nothing done.
            ok = errno == EOPNOTSUPP;
            return {};
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            ok = false;
            return {};
        }
    }
    std::vector<std::string> names;
    // Names lie end to end, each closed by a NUL: for "user.a" and "user.bc", at goes 0, 7, 15.
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (name.rfind("user.", 0) == 0)
            names.push_back(name);
    }
    ok = true;
    return names;
}

bool CopyUserAttributes(int from, int to)
{
    bool ok = false;
    for (const std::string& name : UserAttributeNames(from, ok)) {
        std::vector<char> value;
        // An attribute deleted since the listing reads as Absent and is skipped.
        const Read read = ReadAttribute(from, name.c_str(), value);
        if (read == Read::Failed ||
            (read == Read::Found && ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0)))
            return false;
    }
    return ok;
}

// The flags chattr(1) sets (no-dump, no-atime, synchronous and the like).
bool CopyInodeFlags(int from, int to)
{
    int source = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &source) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
    int made = 0;
    // A target without flags is acceptable only if the source has no modifiable ones to lose.
    if (::ioctl(to, FS_IOC_GETFLAGS, &made) != 0)
        return (source & FS_FL_USER_MODIFIABLE) == 0;
    // Bits outside the modifiable mask describe the new file's own storage, so they stay as made.
    const int wanted = (made & ~FS_FL_USER_MODIFIABLE) | (source & FS_FL_USER_MODIFIABLE);
    return wanted == made || ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

} // namespace

MetadataResult GiveMetadata(int from, int to, const FileOwnership& ownership, OwnerRule rule)
{
    const auto belongs = [&] {
        struct stat made {};
        return ::fstat(to, &made) == 0 && made.st_uid == ownership.uid &&
               made.st_gid == ownership.gid;
    };
    if (!belongs() && ::fchown(to, ownership.uid, ownership.gid) != 0) {
        // Only root may give a file away, and a group only to its members.
        if (errno != EPERM)
            return MetadataResult::Failed;
        if (rule == OwnerRule::MustStay)
            return MetadataResult::OwnerWouldChange;
    }
    if (!CopyAcl(from, to))
        return MetadataResult::NotCopyable;
    // After the owner, which clears set-id bits, and after the ACL, whose mask
    // then follows the group bits.
    if (::fchmod(to, ownership.mode) != 0)
        return MetadataResult::Failed;
    // Inode flags go last, since an immutable flag would block the other changes.
    if (from >= 0 && (!CopyUserAttributes(from, to) || !CopyInodeFlags(from, to)))
        return MetadataResult::NotCopyable;
    return MetadataResult::Done;
}
