#include "platform/gui/instanceguard.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock in a folder others can write to could be taken or replaced by them.
bool IsPrivateFolder(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is private; otherwise a folder of our own in the
// user's cache folder. QStandardPaths is not asked for the runtime folder: when
// the variable is missing or unfit it falls back into the shared temporary folder.
QString LockFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString own = cache + QStringLiteral("/velmo_e");
    mkdir(QFile::encodeName(own).constData(), 0700);
    return IsPrivateFolder(own) ? own : QString();
}

} // namespace

bool ClaimSingleInstance(const std::string& name)
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(folder + u'/' + QString::fromStdString(name));
    // Taking the lock is one step, so two copies started together cannot both
    // pass. The descriptor stays open on purpose until the process ends.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return !heldElsewhere;
}
