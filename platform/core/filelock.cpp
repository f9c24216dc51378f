#include "platform/core/filelock.h"
#include "platform/core/fileidentity.h"

#include "platform/core/namehash.h"
#include "platform/core/userfolders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The lock file's name for the file `path` leads to now. The kernel follows
// the links, so every name of one file gives the same key; a file that does
// not exist yet is known by its path alone.
std::string KeyOf(const std::string& path)
{
    // The birth time stays out: the name is looked up afresh by every
    // writer, never kept across files.
    if (const std::optional<FileIdentity> file = FileIdentityAt(AT_FDCWD, path.c_str(), 0))
        return "save-" + Hex(file->device) + "-" + Hex(file->inode) + ".lock";
    return "name-" + Hex(NameHash(AbsolutePath(path))) + ".lock";
}

// Opens the lock file, replacing whatever else stands under its name in our
// own folder (a link, a FIFO) that would never take the lock.
int OpenLockFile(const std::string& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        if (fd >= 0)
            ::close(fd);
        else if (errno != ELOOP && errno != ENXIO)
            return -1;
        ::unlink(path.c_str());
    }
    return -1;
}

// Whether the lock file `fd` is still the one under `path`: a holder removes
// its file when it lets go, and a waiter that then gets the old file's lock
// holds nothing anyone else would meet.
bool StillNamed(int fd, const std::string& path)
{
    const std::optional<FileIdentity> opened = FileIdentityOf(fd);
    const std::optional<FileIdentity> named =
        FileIdentityAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
    return opened && named && SameFile(*opened, *named);
}

bool IsLockFileName(const std::string& name)
{
    const std::string suffix = ".lock";
    return (name.rfind("save-", 0) == 0 || name.rfind("name-", 0) == 0) &&
           name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A writer killed while it held its lock leaves the lock file behind. Each
// that nobody holds now is removed the way its holder would have: taken, then
// unlinked while held, so that a waiter that opened it meanwhile sees it lost
// its name and tries again.
void RemoveAbandonedLocks(const std::string& folder, const std::string& ours)
{
    DIR* entries = ::opendir(folder.c_str());
    if (!entries)
        return;
    const int at = ::dirfd(entries);
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!IsLockFileName(name) || ours == std::string(folder).append("/").append(name))
            continue;
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::optional<FileIdentity> opened = FileIdentityOf(fd);
            const std::optional<FileIdentity> named =
                FileIdentityAt(at, name.c_str(), AT_SYMLINK_NOFOLLOW);
            if (opened && named && SameFile(*opened, *named))
                ::unlinkat(at, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(entries);
}

} // namespace

SaveLock::SaveLock(const std::string& path, std::optional<std::chrono::milliseconds> limit,
                   const std::function<void()>& onWait, std::chrono::milliseconds noticeAfter)
{
    const UserFolder folder = FindUserFolder(UserFolderKind::Runtime);
    if (!folder) {
        problem_ = folder.problem;
        return;
    }
    const Clock::time_point start = Clock::now();
    bool told = false;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const std::string lockPath = folder.path + "/" + KeyOf(path);
        const int fd = OpenLockFile(lockPath);
        if (fd < 0) {
            problem_ = SystemProblem(ProblemKind::CannotLock, path, errno);
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A writer that replaces the save by renaming puts a new file
            // under the name while others wait on the old one's lock: then
            // try again with the file that now holds the name.
            const bool named = StillNamed(fd, lockPath);
            if (named && folder.path + "/" + KeyOf(path) == lockPath) {
                fd_ = fd;
                lockPath_ = lockPath;
                state_ = State::Held;
                RemoveAbandonedLocks(folder.path, lockPath);
                return;
            }
            // This open may have made the file anew after its holder had
            // removed it; held and named, it is ours to remove.
            if (named)
                ::unlink(lockPath.c_str());
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            problem_ = SystemProblem(ProblemKind::CannotLock, path, error);
            return;
        }
        const Clock::duration waited = Clock::now() - start;
        if (limit && waited >= *limit) {
            state_ = State::Busy;
            return;
        }
        if (!told && waited >= noticeAfter && onWait) {
            told = true;
            onWait();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

SaveLock::~SaveLock()
{
    Release();
}

void SaveLock::Release()
{
    if (fd_ < 0)
        return;
    // Removed while still held, so that nobody can take a lock on a file
    // that no longer has the name (they see that and try again).
    ::unlink(lockPath_.c_str());
    ::close(fd_);
    fd_ = -1;
    state_ = State::Released;
}
