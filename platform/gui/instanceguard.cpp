#include "platform/gui/instanceguard.h"

#include "platform/core/exceptions.h"
#include "platform/core/userfolders.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The running copy answers this once it has a handed-over path.
constexpr char Taken = '1';

constexpr const char* kNoLock = "ﾛｯｸ ﾌｧｲﾙ %s を作成できません";

// The user's private runtime folder, where nobody else can take or replace
// the lock; empty when there is none.
QString LockFolder()
{
    return QFile::decodeName(
        QByteArray::fromStdString(FindUserFolder(UserFolderKind::Runtime).path));
}

QString SocketPath(const QString& folder, const std::string& name)
{
    return folder + u'/' + QString::fromStdString(name) + QStringLiteral(".socket");
}

// Opens the lock file, replacing whatever else stands under its name in our
// own folder (a link, a FIFO) that would never take the lock.
int OpenLockFile(const std::string& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        if (fd >= 0)
            close(fd);
        else if (errno != ELOOP && errno != ENXIO)
            return -1;
        unlink(path.c_str());
    }
    return -1;
}

} // namespace

InstanceClaim ClaimSingleInstance(const std::string& name)
{
    const UserFolder folder = FindUserFolder(UserFolderKind::Runtime);
    if (!folder)
        return {InstanceClaim::Result::Unavailable, folder.problem};
    const std::string path = folder.path + '/' + name;
    // Taking the lock is one step, so two copies started together cannot both
    // pass. The descriptor stays open on purpose until the process ends.
    const int fd = OpenLockFile(path);
    if (fd < 0)
        return {InstanceClaim::Result::Unavailable, FormatMessage(kNoLock, path)};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return {InstanceClaim::Result::Claimed, {}};
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    if (heldElsewhere)
        return {InstanceClaim::Result::HeldElsewhere, {}};
    return {InstanceClaim::Result::Unavailable, FormatMessage(kNoLock, path)};
}

InstanceMailbox::InstanceMailbox(const std::string& name, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this))
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return;
    const QString path = SocketPath(folder, name);
    // Whoever holds the lock owns the socket, so one found here is stale.
    QLocalServer::removeServer(path);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Receive(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            Receive(socket);
        }
    });
}

InstanceMailbox::~InstanceMailbox() = default;

bool InstanceMailbox::isListening() const
{
    return server_->isListening();
}

void InstanceMailbox::Receive(QLocalSocket* socket)
{
    QDataStream in(socket);
    in.startTransaction();
    QByteArray path;
    in >> path;
    if (!in.commitTransaction())
        return; // the rest is still on its way
    socket->write(&Taken, 1);
    socket->disconnectFromServer();
    emit fileArrived(path.toStdString());
}

bool HandOverToRunningInstance(const std::string& name, const std::string& path)
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return false;
    QLocalSocket socket;
    // The copy holding the lock may not be listening yet.
    const QDeadlineTimer connecting(5000);
    for (;;) {
        socket.connectToServer(SocketPath(folder, name));
        if (socket.waitForConnected(1000))
            break;
        if (connecting.hasExpired())
            return false;
        QThread::msleep(100);
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << QByteArray::fromStdString(path);
    socket.write(message);
    const QDeadlineTimer answering(10000);
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(static_cast<int>(answering.remainingTime())))
            return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == Taken;
}
