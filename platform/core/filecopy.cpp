#include "platform/core/filecopy.h"

#include "platform/core/filedescriptor.h"
#include "platform/core/safefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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

// Copies from the current offsets to the end, in the kernel where the file
// systems allow it, else through a buffer from where the kernel stopped.
bool CopyRest(int from, int to)
{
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

} // namespace

bool CopyFileReplacing(const std::string& source, const std::string& target)
{
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open; only
    // regular files are copied.
    const FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceStat {};
    if (from.get() < 0 || ::fstat(from.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode))
        return false;

    // The same file under another name (a link, a hard link, another
    // spelling) is refused: renaming a copy over a hard link would split the
    // file in two.
    struct stat targetStat {};
    if (::stat(target.c_str(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino)
        return false;

    const auto write = [&](int to) {
        return ::fchmod(to, sourceStat.st_mode & 0777) == 0 && CopyRest(from.get(), to);
    };
    return ReplaceFile(target, write, InPlaceFallback::Never) == ReplaceStatus::Ok;
}

void DeleteFileQuietly(const std::string& path)
{
    ::unlink(path.c_str());
}
