#include "platform/core/filecopy.h"

#include "platform/core/filedescriptor.h"
#include "platform/core/safefile.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `source` and hands `copy` its descriptor and status, unless it is no
// regular file or `target` is the same file.
bool WithSource(const std::string& source, const std::string& target,
                const std::function<bool(int, const struct stat&)>& copy)
{
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open.
    const FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat sourceStat {};
    if (from.get() < 0 || ::fstat(from.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode))
        return false;

    // The same file under another name (a link, a hard link, another
    // spelling) is refused: there would be no old copy left.
    struct stat targetStat {};
    if (::stat(target.c_str(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino)
        return false;
    return copy(from.get(), sourceStat);
}

} // namespace

bool CopyFileReplacing(const std::string& source, const std::string& target)
{
    return WithSource(source, target, [&](int from, const struct stat& st) {
        const FileOwnership ownership{static_cast<mode_t>(st.st_mode & 0777), st.st_uid, st.st_gid};
        return ReplaceName(
            target, [from](int to) { return CopyAll(from, to); }, ownership);
    });
}

bool CopyFileOver(const std::string& source, const std::string& target)
{
    return WithSource(source, target, [&](int from, const struct stat&) {
        return ReplaceFile(
                   target, [from](int to) { return CopyAll(from, to); }, InPlaceFallback::Never)
                   .status == ReplaceStatus::Ok;
    });
}

void DeleteFileQuietly(const std::string& path)
{
    ::unlink(path.c_str());
}
