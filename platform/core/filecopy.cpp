#include "platform/core/filecopy.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/fileidentity.h"

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the source, when it is a regular file and not the target by another
// name (a link, a hard link, another spelling): there would be no old copy
// left. Returns the descriptor, or -1.
int OpenSource(const std::string& source, const std::string& target, struct stat& st)
{
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open.
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::optional<FileIdentity> from = FileIdentityOf(fd);
        const std::optional<FileIdentity> to = FileIdentityAt(AT_FDCWD, target.c_str(), 0);
        if (from && !(to && SameFile(*from, *to)))
            return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

bool CopyToOwnName(const std::string& source, const std::string& target)
{
    struct stat st {};
    const FileDescriptor from(OpenSource(source, target, st));
    if (from.get() < 0)
        return false;
    const FileOwnership ownership{static_cast<mode_t>(st.st_mode & 0777), st.st_uid, st.st_gid};
    const int fd = from.get();
    return ReplaceOwnName(
               target, [fd](int to) { return CopyAll(fd, to); }, ownership, fd) ==
           OwnNameResult::Replaced;
}

ReplaceResult CopyOverSave(const std::string& source, const std::string& target)
{
    struct stat st {};
    const FileDescriptor from(OpenSource(source, target, st));
    if (from.get() < 0)
        return {ReplaceStatus::CannotCreate};
    const int fd = from.get();
    return ReplaceSave(
        target, [fd](int to) { return CopyAll(fd, to); }, VersionNeed::Required);
}

void DeleteFileQuietly(const std::string& path)
{
    ::unlink(path.c_str());
}
