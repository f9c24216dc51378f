#include "platform/gui/instanceguard.h"

#include "platform/core/userfolders.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The running copy answers this once it has a handed-over path.
constexpr char Taken = '1';

using Clock = std::chrono::steady_clock;

// A handed-over path travels as a 32-bit big-endian length and its bytes.
constexpr std::size_t kLengthSize = 4;
// No path the system can open is longer; anything longer is no hand-over.
constexpr std::size_t kLongestPath = 4096;

// The address of the socket `name` in `folder`. An address holds at most
// 107 bytes and the folder may lie deeper (a long XDG_RUNTIME_DIR or
// XDG_CACHE_HOME): then it names the folder through a descriptor of it,
// which lives as long as the address.
class SocketAddress {
public:
    SocketAddress(const std::string& folder, const std::string& name)
    {
        const std::string file = name + ".socket";
        if (Fill(folder + '/' + file))
            return;
        folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ >= 0)
            Fill("/proc/self/fd/" + std::to_string(folder_) + '/' + file);
    }
    ~SocketAddress()
    {
        if (folder_ >= 0)
            close(folder_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    explicit operator bool() const { return fits_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }
    const char* path() const { return address_.sun_path; }

private:
    bool Fill(const std::string& path)
    {
        fits_ = path.size() < sizeof address_.sun_path;
        if (fits_) {
            address_.sun_family = AF_UNIX;
            std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        }
        return fits_;
    }

    sockaddr_un address_{};
    int folder_ = -1;
    bool fits_ = false;
};

// Waits up to `until` for `events` on `fd`.
bool WaitFor(int fd, short events, Clock::time_point until)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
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
        return {InstanceClaim::Result::Unavailable,
                SystemProblem(ProblemKind::CannotMakeLock, path, errno)};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return {InstanceClaim::Result::Claimed, {}};
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
        return {InstanceClaim::Result::HeldElsewhere, {}};
    return {InstanceClaim::Result::Unavailable,
            SystemProblem(ProblemKind::CannotMakeLock, path, error)};
}

// One later copy's connection: takes its path, answers and closes.
class MailboxConnection : public QObject {
public:
    MailboxConnection(int fd, InstanceMailbox* mailbox)
        : QObject(mailbox), fd_(fd), notifier_(fd, QSocketNotifier::Read, this)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this, mailbox] {
            if (const std::optional<std::string> path = Read()) {
                emit mailbox->fileArrived(*path);
                Close();
            }
        });
    }
    ~MailboxConnection() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    MailboxConnection(const MailboxConnection&) = delete;
    MailboxConnection& operator=(const MailboxConnection&) = delete;

private:
    // The whole path once it is in and answered; nothing while the rest is
    // still on its way. A connection that ends early or says too much is closed.
    std::optional<std::string> Read()
    {
        bool ended = false;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        std::size_t length = 0;
        for (std::size_t i = 0; i < kLengthSize && i < received_.size(); ++i)
            length = length << 8 | static_cast<unsigned char>(received_[i]);
        const bool complete =
            received_.size() >= kLengthSize && received_.size() == kLengthSize + length;
        const bool tooMuch = received_.size() >= kLengthSize &&
                             (length > kLongestPath || received_.size() > kLengthSize + length);
        if (!complete) {
            if (ended || tooMuch)
                Close();
            return std::nullopt;
        }
        // A copy that gave up waiting must not end this one with SIGPIPE.
        [[maybe_unused]] const ssize_t answered = send(fd_, &Taken, 1, MSG_NOSIGNAL);
        return received_.substr(kLengthSize);
    }

    void Close()
    {
        if (fd_ < 0)
            return;
        notifier_.setEnabled(false);
        close(fd_);
        fd_ = -1;
        deleteLater();
    }

    int fd_;
    QSocketNotifier notifier_;
    std::string received_;
};

InstanceMailbox::InstanceMailbox(const std::string& name, QObject* parent) : QObject(parent)
{
    const UserFolder folder = FindUserFolder(UserFolderKind::Runtime);
    if (!folder)
        return;
    const SocketAddress address(folder.path, name);
    if (!address)
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // Whoever holds the lock owns the socket, so one found here is stale.
    unlink(address.path());
    if (bind(fd, address.get(), address.size()) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    listener_ = fd;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        for (;;) {
            const int connection =
                accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0)
                return;
            new MailboxConnection(connection, this);
        }
    });
}

InstanceMailbox::~InstanceMailbox()
{
    if (listener_ >= 0)
        close(listener_);
}

bool InstanceMailbox::isListening() const
{
    return listener_ >= 0;
}

bool HandOverToRunningInstance(const std::string& name, const std::string& path)
{
    const UserFolder folder = FindUserFolder(UserFolderKind::Runtime);
    if (!folder || path.size() > kLongestPath)
        return false;
    const SocketAddress address(folder.path, name);
    if (!address)
        return false;
    // The copy holding the lock may not be listening yet.
    const Clock::time_point connecting = Clock::now() + std::chrono::seconds(5);
    int fd = -1;
    for (;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, address.get(), address.size()) == 0)
            break;
        close(fd);
        if (Clock::now() >= connecting)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string message(kLengthSize, '\0');
    for (std::size_t i = 0; i < kLengthSize; ++i)
        message[i] = static_cast<char>(path.size() >> (8 * (kLengthSize - 1 - i)) & 0xff);
    message += path;
    const Clock::time_point answering = Clock::now() + std::chrono::seconds(10);
    bool sent = true;
    for (std::size_t done = 0; sent && done < message.size();) {
        const ssize_t wrote = send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else if (wrote < 0 && errno != EINTR)
            sent = false;
    }
    char answer = 0;
    const bool taken =
        sent && WaitFor(fd, POLLIN, answering) && read(fd, &answer, 1) == 1 && answer == Taken;
    close(fd);
    return taken;
}
