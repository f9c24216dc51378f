#include "platform/core/safefile.h"

#include "platform/core/filedescriptor.h"
#include "platform/core/userfolders.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxLinkDepth = 40;
constexpr int kNameAttempts = 16;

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

std::string InFolder(const std::string& dir, const std::string& name)
{
    return (dir == "/" ? "" : dir) + "/" + name;
}

uint64_t RandomNumber()
{
    static std::mt19937_64 random{std::random_device{}()};
    return random() % 1000000000ULL;
}

// The hidden name under which a new file waits beside `target` for its rename.
std::string TempNameBeside(const std::string& target)
{
    return InFolder(DirectoryOf(target),
                    "." + BaseNameOf(target) + "." + std::to_string(RandomNumber()) + ".tmp");
}

bool IsTempNameOf(const std::string& name, const std::string& base)
{
    const std::string prefix = "." + base + ".";
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// A kill between naming a new file and renaming it leaves the hidden name
// behind; the next write of the same file clears it away. Writers of one save
// hold its lock, so none of these is still on its way.
void RemoveLeftovers(const std::string& target)
{
    const std::string dir = DirectoryOf(target);
    const std::string base = BaseNameOf(target);
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(folder))
        if (IsTempNameOf(entry->d_name, base))
            leftovers.push_back(InFolder(dir, entry->d_name));
    ::closedir(folder);
    for (const std::string& path : leftovers) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
}

void SyncDirectory(const std::string& dir)
{
    // Makes a rename or a new name durable; some file systems refuse, and
    // the change is made all the same then.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool FolderRefuses(int error)
{
    return error == EACCES || error == EPERM;
}

// A file being made in a folder: unnamed where the file system allows, so
// that it vanishes by itself when anything fails or the process dies, else
// under a hidden temporary name.
class NewFile {
public:
    NewFile(const std::string& dir, const std::string& tempName)
    {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            fd_ = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                name_ = tempName;
        }
        error_ = errno;
    }
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty())
            ::unlink(name_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }

    // Gives the file `name`, which must be free: an unnamed file by linking
    // it there, a named one by renaming. The file then keeps that name.
    bool GiveName(const std::string& name)
    {
        if (!name_.empty()) {
            if (::rename(name_.c_str(), name.c_str()) != 0)
                return false;
            name_.clear();
            return true;
        }
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    bool HasName() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

    // The file keeps its name from now on.
    void Keep() { name_.clear(); }

    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_ = -1;
    int error_ = 0;
    std::string name_;
};

enum class RenameOutcome {
    Done,
    CannotCreate,
    CannotWrite,
    FolderRefuses,    // no new file can be made beside the target
    OwnerWouldChange, // the new file cannot be given the old one's owner or group
    RenameRefused,    // the folder refuses to let the target be replaced
};

// Writes the content into a new file beside `path`, flushes it, gives it
// `ownership` and renames it over `path`.
RenameOutcome WriteAndRename(const std::string& path, const std::function<bool(int)>& write,
                             const FileOwnership* ownership, bool ownerMustStay)
{
    NewFile file(DirectoryOf(path), TempNameBeside(path));
    if (file.fd() < 0)
        return FolderRefuses(file.error()) ? RenameOutcome::FolderRefuses
                                           : RenameOutcome::CannotCreate;
    if (ownership) {
        const auto belongs = [&] {
            struct stat made {};
            return ::fstat(file.fd(), &made) == 0 && made.st_uid == ownership->uid &&
                   made.st_gid == ownership->gid;
        };
        if (!belongs()) {
            [[maybe_unused]] const int ignored =
                ::fchown(file.fd(), ownership->uid, ownership->gid);
        }
        // After the owner: giving a file away clears its set-id bits.
        ::fchmod(file.fd(), ownership->mode);
        if (ownerMustStay && !belongs())
            return RenameOutcome::OwnerWouldChange;
    }
    if (!write(file.fd()) || ::fsync(file.fd()) != 0)
        return RenameOutcome::CannotWrite;

    // rename() needs a name to move; an unnamed file gets a hidden one.
    const std::string tempName = file.HasName() ? file.name() : TempNameBeside(path);
    if (!file.HasName() && !file.GiveName(tempName))
        return RenameOutcome::CannotCreate;
    if (!file.Close()) {
        ::unlink(tempName.c_str());
        return RenameOutcome::CannotWrite;
    }
    file.Keep();
    if (::rename(tempName.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempName.c_str());
        return FolderRefuses(error) ? RenameOutcome::RenameRefused : RenameOutcome::CannotCreate;
    }
    SyncDirectory(DirectoryOf(path));
    return RenameOutcome::Done;
}

ReplaceStatus StatusOf(RenameOutcome outcome)
{
    switch (outcome) {
    case RenameOutcome::Done: return ReplaceStatus::Ok;
    case RenameOutcome::CannotWrite: return ReplaceStatus::CannotWrite;
    default: return ReplaceStatus::CannotCreate;
    }
}

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Copies the whole of `source` into a new file in the user's private state
// folder, flushed and named only once complete. Returns its name.
std::optional<std::string> MakeRollbackCopy(int source, const std::string& baseName)
{
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    if (!state)
        return std::nullopt;
    const std::string& folder = state.path;
    const std::string stamp = baseName + "." + TimeStamp() + "-";
    NewFile file(folder, TempNameBeside(InFolder(folder, stamp + "copy")));
    if (file.fd() < 0 || ::fchmod(file.fd(), 0600) != 0 || !CopyAll(source, file.fd()) ||
        ::fsync(file.fd()) != 0)
        return std::nullopt;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = InFolder(folder, stamp + std::to_string(RandomNumber()) + ".old");
        struct stat taken {};
        if (file.HasName() && ::lstat(name.c_str(), &taken) == 0)
            continue;
        if (file.GiveName(name)) {
            if (!file.Close()) {
                ::unlink(name.c_str());
                return std::nullopt;
            }
            SyncDirectory(folder);
            return name;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// Cuts the file off where its offset stands and flushes it.
bool EndHereAndSync(int fd)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    return end >= 0 && ::ftruncate(fd, end) == 0 && ::fsync(fd) == 0;
}

// Writes the file `path`, open for writing as `fd`, in place. Its old content
// is first copied to the user's private state folder; without that copy
// nothing is written. The new content goes over the old before the file is
// cut to its new length, so no moment leaves it empty. After a failure the
// old content is put back from the copy; the copy is kept, and named, only
// when that fails as well.
ReplaceResult WriteInPlace(const std::string& path, int fd, const std::function<bool(int)>& write)
{
    std::optional<std::string> copy;
    {
        const FileDescriptor source(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (source.get() < 0 || !(copy = MakeRollbackCopy(source.get(), BaseNameOf(path))))
            return {ReplaceStatus::CannotCreate, {}};
    }
    const auto forget = [&] {
        ::unlink(copy->c_str());
        SyncDirectory(DirectoryOf(*copy));
    };
    if (::lseek(fd, 0, SEEK_SET) == 0 && write(fd) && EndHereAndSync(fd)) {
        forget();
        return {ReplaceStatus::Ok, {}};
    }
    const FileDescriptor saved(::open(copy->c_str(), O_RDONLY | O_CLOEXEC));
    if (saved.get() >= 0 && ::lseek(fd, 0, SEEK_SET) == 0 && CopyAll(saved.get(), fd) &&
        EndHereAndSync(fd)) {
        forget();
        return {ReplaceStatus::CannotWrite, {}};
    }
    return {ReplaceStatus::CannotWrite, *copy};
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
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
            return current;
        std::string link(buffer, static_cast<std::size_t>(length));
        if (link.front() != '/' && current.find('/') != std::string::npos)
            link.insert(0, DirectoryOf(current) + "/");
        current = link;
    }
    return current;
}

bool CopyByReadWrite(int from, int to)
{
    std::vector<char> buffer(1 << 17);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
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

// In the kernel where the file systems allow it, else through a buffer from
// where the kernel stopped.
bool CopyAll(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) != 0)
        return false;
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            return CopyByReadWrite(from, to);
        return false;
    }
}

ReplaceResult ReplaceFile(const std::string& target, const std::function<bool(int fd)>& write,
                          InPlaceFallback fallback)
{
    const std::string path = ResolveLinks(target);
    RemoveLeftovers(path);
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) {
        if (errno != ENOENT)
            return {ReplaceStatus::CannotCreate, {}};
        return {StatusOf(WriteAndRename(path, write, nullptr, false)), {}};
    }
    if (!S_ISREG(old.st_mode))
        return {ReplaceStatus::CannotCreate, {}};
    // The plain write that this one stands in for opens the file itself for
    // writing; what that open refuses (mode, read-only mount, immutable or
    // append-only file) is refused here too.
    const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return {ReplaceStatus::CannotCreate, {}};

    // A rename would leave other hard links with the old content.
    if (old.st_nlink <= 1) {
        const FileOwnership kept{static_cast<mode_t>(old.st_mode & 07777), old.st_uid, old.st_gid};
        const RenameOutcome outcome = WriteAndRename(path, write, &kept, true);
        if (outcome != RenameOutcome::FolderRefuses && outcome != RenameOutcome::OwnerWouldChange &&
            outcome != RenameOutcome::RenameRefused)
            return {StatusOf(outcome), {}};
    }
    if (fallback == InPlaceFallback::Never)
        return {ReplaceStatus::CannotCreate, {}};
    return WriteInPlace(path, file.get(), write);
}

bool ReplaceName(const std::string& target, const std::function<bool(int fd)>& write,
                 const FileOwnership& ownership)
{
    RemoveLeftovers(target);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    return WriteAndRename(target, write, &ownership, false) == RenameOutcome::Done;
}
