#include "platform/gui/instanceguard.h"

#include "platform/core/privatefolder.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The running copy answers this once it has a handed-over path.
constexpr char Taken = '1';

// A lock in a folder others can write to could be taken or replaced by them.
bool IsPrivateFolder(const QString& path)
{
    return ::IsPrivateFolder(QFile::encodeName(path).toStdString());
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

QString SocketPath(const QString& folder, const std::string& name)
{
    return folder + u'/' + QString::fromStdString(name) + QStringLiteral(".socket");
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
