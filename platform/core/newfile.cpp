/*
 * Makes a file in a folder before it has its final name, then gives it that name in a single
 * system call. A NewFile starts unnamed or under a hidden name; the caller writes to its
 * descriptor, calls Flush, then one of ReplaceName, ExchangeName or TakeFreeName, which also close
 * it. hiddenName_ records which state the object is in, and the destructor unlinks whatever it
 * still names. The folder descriptor is only borrowed, so it must stay open longer than the
 * NewFile.
 */
#include "platform/core/newfile.h"

#include "platform/core/namehash.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kNameAttempts = 16;

// Hidden names are ".velmo_e.<hash of the base name>.<digits>.tmp": short
// whatever the base's length, ours by their look, and tied to one base name.
std::string HiddenStem(const std::string& base)
{
    // Nine characters, eight hex digits and a dot make 18, so 24 bytes hold the stem and its final
    // zero. The cast keeps the low 32 bits of the hash, so two base names can, rarely, share a
    // stem.
    char text[24];
    std::snprintf(text, sizeof text, ".velmo_e.%08x.", static_cast<uint32_t>(NameHash(base)));
    return text;
}

constexpr char kHiddenSuffix[] = ".tmp";

std::string RandomDigits()
{
    static std::mt19937_64 random{std::random_device{}()};
    return std::to_string(random() % 1000000000ULL);
}

bool IsHiddenNameOf(const std::string& name, const std::string& stem)
{
    const std::string suffix = kHiddenSuffix;
    // The <= demands at least one digit: with an 18-byte stem and a 4-byte suffix, the shortest
    // match has 23 bytes.
    if (name.size() <= stem.size() + suffix.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = stem.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "/a/b" gives "b", while "/a/" gives an empty name, for which RemoveOurLeftovers does
    // nothing.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPathOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0)
        return {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(proc.c_str(), path.data(), path.size());
    // readlink cuts a long path without an error, so a completely filled buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/')
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

OpenFolder::OpenFolder(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

OpenFolder::OpenFolder(int parent, const std::string& name)
    : fd_(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFolder::~OpenFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OpenFolder::Sync() const
{
    return ::fsync(fd_) == 0;
}

NewFile::NewFile(int folder, const std::string& base) : folder_(folder), base_(base)
{
    // O_EXCL is left out here because with O_TMPFILE it would forbid the later linkat.
    fd_ = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
            const std::string name = HiddenStem(base) + RandomDigits() + kHiddenSuffix;
            // O_EXCL turns a taken name into EEXIST, which earns new digits; any other error ends
            // the tries.
            fd_ = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                hiddenName_ = name;
            else if (errno != EEXIST)
                break;
        }
    }
    error_ = fd_ < 0 ? errno : 0;
}

NewFile::~NewFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!hiddenName_.empty())
        ::unlinkat(folder_, hiddenName_.c_str(), 0);
}

// Closes the file; close() reports what a network file system could not
// store.
bool NewFile::Close()
{
    const int fd = fd_;
    // Cleared before close() so that the destructor cannot close the same number again, even when
    // close() fails.
    fd_ = -1;
    return ::close(fd) == 0;
}

// Gives the still open file `name`: an unnamed one by linking, a hidden one
// by renaming without replacing.
bool NewFile::Link(const std::string& name)
{
    if (!hiddenName_.empty()) {
        if (::renameat2(folder_, hiddenName_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) != 0)
            return false;
        hiddenName_.clear();
        return true;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, proc.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool NewFile::Flush() const
{
    return ::fsync(fd_) == 0;
}

// rename() needs a name to move: an unnamed file gets a hidden one first.
bool NewFile::NameAndClose()
{
    // After a first ExchangeName the hidden name is set and fd_ is -1, so a second call passes
    // straight through to the swap back.
    if (hiddenName_.empty()) {
        const std::string name = HiddenStem(base_) + RandomDigits() + kHiddenSuffix;
        if (!Link(name))
            return false;
        hiddenName_ = name;
    }
    return fd_ < 0 || Close();
}

bool NewFile::ReplaceName(const std::string& base)
{
    if (!NameAndClose())
        return false;
    if (::renameat(folder_, hiddenName_.c_str(), folder_, base.c_str()) != 0)
        return false;
    // The hidden name is gone after the rename; forgetting it keeps the destructor from unlinking
    // it.
    hiddenName_.clear();
    return true;
}

bool NewFile::ExchangeName(const std::string& base)
{
    return NameAndClose() &&
           ::renameat2(folder_, hiddenName_.c_str(), folder_, base.c_str(), RENAME_EXCHANGE) == 0;
}

bool NewFile::TakeFreeName(const std::string& name)
{
    if (!Link(name))
        return false;
    if (!Close()) {
        // unlinkat may overwrite errno, and the caller needs the reason close() gave.
        const int error = errno;
        ::unlinkat(folder_, name.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

void RemoveOurLeftovers(int folder, const std::string& base)
{
    if (base.empty())
        return;
    // A descriptor of its own, since closedir closes it while the caller's `folder` must stay
    // open.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const std::string stem = HiddenStem(base);
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(entries))
        if (IsHiddenNameOf(entry->d_name, stem))
            leftovers.emplace_back(entry->d_name);
    ::closedir(entries);
    // Deleting waits until the listing is finished, so the folder does not change under readdir by
    // our own hand.
    for (const std::string& name : leftovers) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_nlink == 1)
            ::unlinkat(folder, name.c_str(), 0);
    }
}
