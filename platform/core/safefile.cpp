#include "platform/core/safefile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinkDepth = 40;

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempNameBeside(const std::string& target)
{
    static std::mt19937_64 random{std::random_device{}()};
    const std::string dir = DirectoryOf(target);
    return (dir == "/" ? "" : dir) + "/." + BaseNameOf(target) + "." +
           std::to_string(random() % 1000000000ULL) + ".tmp";
}

void SyncDirectory(const std::string& dir)
{
    // Makes the rename itself durable; some file systems refuse, and the new
    // content is already in place then, so a refusal changes nothing.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void CopyOwnership(int fd, const struct stat& old)
{
    ::fchmod(fd, old.st_mode & 07777);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Only root can give a file away; anyone else keeps their own.
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
}

bool FolderRefusesNewFiles(int error)
{
    return error == EACCES || error == EPERM;
}

ReplaceStatus WriteInPlace(const std::string& target, const std::function<bool(int)>& write)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return ReplaceStatus::CannotCreate;
    const bool ok = write(fd) && ::fsync(fd) == 0;
    return (::close(fd) == 0 && ok) ? ReplaceStatus::Ok : ReplaceStatus::CannotWrite;
}

// Gives the unnamed file a temporary name; rename() needs one.
bool LinkUnnamed(int fd, const std::string& name)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Follows symbolic links in the last component, also dangling ones.
std::string ResolveLinks(const std::string& path)
{
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer)
            return current;
        std::string link(buffer, static_cast<std::size_t>(length));
        if (link.front() != '/' && current.find('/') != std::string::npos)
            link.insert(0, DirectoryOf(current) + "/");
        current = link;
    }
    return current;
}

} // namespace

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ReplaceStatus ReplaceFile(const std::string& target, const std::function<bool(int fd)>& write,
                          InPlaceFallback fallback)
{
    const std::string path = ResolveLinks(target);
    const std::string dir = DirectoryOf(path);
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;

    // An unnamed file vanishes by itself when anything below fails or the
    // process dies; a named one is the fallback where O_TMPFILE is missing.
    std::string tempName;
    bool named = false;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        tempName = TempNameBeside(path);
        fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        named = fd >= 0;
    }
    if (fd < 0) {
        if (fallback == InPlaceFallback::Allowed && exists && FolderRefusesNewFiles(errno))
            return WriteInPlace(path, write);
        return ReplaceStatus::CannotCreate;
    }

    const auto discard = [&](ReplaceStatus status) {
        ::close(fd);
        if (named)
            ::unlink(tempName.c_str());
        return status;
    };

    if (exists)
        CopyOwnership(fd, old);
    if (!write(fd) || ::fsync(fd) != 0)
        return discard(ReplaceStatus::CannotWrite);

    if (!named) {
        tempName = TempNameBeside(path);
        if (!LinkUnnamed(fd, tempName))
            return discard(ReplaceStatus::CannotCreate);
        named = true;
    }
    if (::close(fd) != 0) {
        ::unlink(tempName.c_str());
        return ReplaceStatus::CannotWrite;
    }
    if (::rename(tempName.c_str(), path.c_str()) != 0) {
        ::unlink(tempName.c_str());
        return ReplaceStatus::CannotCreate;
    }
    SyncDirectory(dir);
    return ReplaceStatus::Ok;
}
