#include "platform/core/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

SaveLock::SaveLock(const std::string& path)
{
    // A writer that replaces the save by renaming puts a new file under the
    // name while others wait on the old one: whoever gets the old file's lock
    // then tries again on the file that now holds the name.
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return;
        }
        int locked = 0;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat named {};
        if (locked == 0 && ::stat(path.c_str(), &named) == 0 && SameFile(opened, named)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        if (locked != 0)
            return;
    }
}

SaveLock::~SaveLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
