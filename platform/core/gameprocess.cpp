#include "platform/core/gameprocess.h"

#include "platform/core/filedescriptor.h"
#include "platform/core/fileidentity.h"
#include "platform/core/savelocation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// An environment larger than this is read this far: the kernel allows a few
// MiB, real ones hold a few KiB.
constexpr std::size_t MaxEnvironmentBytes = std::size_t{16} << 20;
constexpr std::size_t StatusBytes = 4096;
// Enough of a command line for its argv[0].
constexpr std::size_t CommandLineBytes = 4096;

// Cached attributes are enough for an identity, and a process's open file
// on a stalled network or FUSE mount must not stall the look.
std::optional<FileIdentity> IdentityAt(int folder, const char* path)
{
    return FileIdentityAt(folder, path, AT_STATX_DONT_SYNC);
}

// Whether what is at a path is `file`: by its birth time too, since the
// save's inode may be given to another file while the look goes on.
bool Is(const std::optional<FileIdentity>& found, const FileIdentity& file)
{
    return found && SameFile(*found, file);
}

// What every process is compared with, known before the save is located.
struct SaveFile {
    std::optional<FileIdentity> identity; // none when the save is gone
    // Whether another open file of the save may exist; when the kernel says
    // none does, no process's open files need be looked at.
    bool mayBeOpen = true;
    std::vector<uid_t> users; // ours and the save owner's
};

// What Wine's processes are compared with: where the save lives.
struct SavePlace {
    std::vector<FileIdentity> prefixes;
    std::optional<FileIdentity> gameFolder;
    std::string steamAppId;
};

// A write lease is granted only while no other open file of the save exists
// anywhere: one call in place of every process's descriptors. Where leases
// are not to be had (another user's file, NFS, FUSE) the descriptors are read.
bool MayBeOpenElsewhere(const std::string& real)
{
    const FileDescriptor fd(
        ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    // A lease broken while it is held signals its holder: SIGURG is ignored
    // unless caught, where the default SIGIO would end the program.
    if (::fcntl(fd.get(), F_SETSIG, SIGURG) != 0 || ::fcntl(fd.get(), F_SETLEASE, F_WRLCK) != 0)
        return true;
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
}

SaveFile FileFacts(const std::string& real, const std::string& processes)
{
    SaveFile file;
    file.identity = IdentityAt(AT_FDCWD, real.c_str());
    // The kernel's answer is of the processes of the real /proc.
    file.mayBeOpen = file.identity && (processes != "/proc" || MayBeOpenElsewhere(real));
    file.users.push_back(::getuid());
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0 && st.st_uid != ::getuid())
        file.users.push_back(st.st_uid);
    return file;
}

SavePlace PlaceFacts(const SaveLocation& where)
{
    SavePlace place;
    for (const std::string& prefix : where.prefixes)
        if (const std::optional<FileIdentity> id = IdentityAt(AT_FDCWD, prefix.c_str()))
            place.prefixes.push_back(*id);
    if (!where.gameFolder.empty())
        place.gameFolder = IdentityAt(AT_FDCWD, where.gameFolder.c_str());
    place.steamAppId = where.steamAppId;
    return place;
}

// Wine's programs, by the name of a process's program file: the loader
// (wine, wine64, wine*-preloader) that runs every Windows program, whatever
// it is called, and wineserver (Debian's wineserver32 and wineserver64).
bool IsWines(std::string_view program)
{
    // A program file removed or replaced while it runs (Wine updated).
    constexpr std::string_view Deleted = " (deleted)";
    if (program.ends_with(Deleted))
        program.remove_suffix(Deleted.size());
    const std::string_view name = program.substr(program.find_last_of('/') + 1);
    return name == "wine" || name == "wine64" || name.starts_with("wineserver") ||
           (name.starts_with("wine") && name.ends_with("-preloader"));
}

// Whether the process runs one of Wine's programs: one call, where its name
// would cost an open, a read and a close, and its command line a look into
// its memory. A process of another user that may not be looked at is none;
// no more could be read of it either.
bool RunsWine(int proc, const std::string& pid)
{
    std::array<char, PATH_MAX> program{};
    const ssize_t size = ::readlinkat(proc, (pid + "/exe").c_str(), program.data(), program.size());
    return size > 0 && static_cast<std::size_t>(size) < program.size() &&
           IsWines(std::string_view(program.data(), static_cast<std::size_t>(size)));
}

// A Windows program's path as its process sees it: a Unix path, or a path
// on Wine's drive Z:, which is /.
std::string UnixPathOfProgram(std::string_view argv0)
{
    if (argv0.starts_with('/'))
        return std::string(argv0);
    if (argv0.size() > 2 && (argv0[0] == 'Z' || argv0[0] == 'z') && argv0[1] == ':' &&
        argv0[2] == '\\') {
        std::string path(argv0.substr(2));
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }
    return {};
}

// Reads at most `limit` bytes of `path` below `folder` into `text`.
bool ReadAt(int folder, const std::string& path, std::size_t limit, std::string& text)
{
    text.clear();
    int fd = -1;
    do
        fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const FileDescriptor file(fd);
    // Straight into the text, in steps that take a whole environment at once.
    constexpr std::size_t Step = 64 * 1024;
    while (text.size() < limit) {
        const std::size_t done = text.size();
        const std::size_t asked = std::min(Step, limit - done);
        text.resize(done + asked);
        const ssize_t n = ::read(fd, text.data() + done, asked);
        text.resize(done + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // /proc gives all it has while there is room: a short read is the
        // end, and asking again would only cost a call.
        if (static_cast<std::size_t>(n) < asked)
            break;
    }
    return true;
}

std::optional<uid_t> RealUidOf(int proc, const std::string& pid, std::string& buffer)
{
    if (!ReadAt(proc, pid + "/status", StatusBytes, buffer))
        return std::nullopt;
    const std::size_t line = buffer.find("\nUid:");
    if (line == std::string::npos)
        return std::nullopt;
    const char* start = buffer.c_str() + line + 5;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(start, &end, 10);
    if (end == start || errno != 0)
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

bool HoldsSave(int proc, const std::string& pid, const FileIdentity& save)
{
    int fd = -1;
    do
        fd = ::openat(proc, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const FileDescriptor fds(fd);
    // getdents64 itself: a DIR would cost a stat and two fcntl calls more
    // for each process.
    alignas(dirent64) char buffer[8192];
    while (true) {
        const ssize_t size = ::getdents64(fd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            return false;
        for (ssize_t at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.' && Is(IdentityAt(fd, entry->d_name), save))
                return true;
        }
        // A listing that left room for another entry was the whole one.
        if (static_cast<std::size_t>(size) + sizeof(dirent64) <= sizeof buffer)
            return false;
    }
}

// Whether `path` (in the process's view) or a folder above it is `folder`.
bool LiesIn(int proc, const std::string& pid, std::string_view path, const FileIdentity& folder)
{
    std::string root = pid + "/root";
    while (path.starts_with('/')) {
        if (Is(IdentityAt(proc, (root + std::string(path)).c_str()), folder))
            return true;
        const std::size_t slash = path.find_last_of('/');
        if (slash == 0)
            break;
        path = path.substr(0, slash);
    }
    return false;
}

bool InGameFolder(int proc, const std::string& pid, const SavePlace& place, std::string_view argv0)
{
    if (!place.gameFolder)
        return false;
    std::array<char, PATH_MAX> cwd{};
    const ssize_t size = ::readlinkat(proc, (pid + "/cwd").c_str(), cwd.data(), cwd.size());
    if (size > 0 && static_cast<std::size_t>(size) < cwd.size() &&
        LiesIn(proc, pid, std::string_view(cwd.data(), static_cast<std::size_t>(size)),
               *place.gameFolder))
        return true;
    // Wine gives a Windows program its own path as argv[0].
    const std::string program = UnixPathOfProgram(argv0);
    return !program.empty() && LiesIn(proc, pid, program, *place.gameFolder);
}

// The value of the first `name=` in a NUL-separated environment.
std::string_view Variable(std::string_view environment, std::string_view name)
{
    while (!environment.empty()) {
        const std::size_t end = std::min(environment.find('\0'), environment.size());
        const std::string_view entry = environment.substr(0, end);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
        environment.remove_prefix(std::min(end + 1, environment.size()));
    }
    return {};
}

// What a Wine process's environment says of the save: its prefix, or its
// Steam app.
std::optional<GameEvidence> EnvironmentSays(int proc, const std::string& pid,
                                            const SavePlace& place, std::string& buffer)
{
    if (place.prefixes.empty() && place.steamAppId.empty())
        return std::nullopt;
    if (!ReadAt(proc, pid + "/environ", MaxEnvironmentBytes, buffer))
        return std::nullopt;
    const auto isPrefix = [&](std::string_view folder, std::string_view below) {
        // Wine takes no relative prefix; a path means what it means to the process.
        if (!folder.starts_with('/'))
            return false;
        std::string path = pid + "/root";
        (path += folder) += below;
        const std::optional<FileIdentity> id = IdentityAt(proc, path.c_str());
        return std::any_of(place.prefixes.begin(), place.prefixes.end(),
                           [&](const FileIdentity& prefix) { return Is(id, prefix); });
    };
    const std::string_view winePrefix = Variable(buffer, "WINEPREFIX");
    // Wine's own default, for a process that names none.
    if (winePrefix.empty() ? isPrefix(Variable(buffer, "HOME"), "/.wine")
                           : isPrefix(winePrefix, ""))
        return GameEvidence::Prefix;
    if (isPrefix(Variable(buffer, "STEAM_COMPAT_DATA_PATH"), "/pfx"))
        return GameEvidence::Prefix;
    if (!place.steamAppId.empty() && (Variable(buffer, "SteamAppId") == place.steamAppId ||
                                      Variable(buffer, "SteamGameId") == place.steamAppId))
        return GameEvidence::SteamApp;
    return std::nullopt;
}

// What one of Wine's processes says of the save: its folders, else its
// environment.
std::optional<GameEvidence> WineProcessSays(int proc, const std::string& pid,
                                            const SavePlace& place, std::string& buffer)
{
    if (!ReadAt(proc, pid + "/cmdline", CommandLineBytes, buffer))
        return std::nullopt;
    if (InGameFolder(proc, pid, place, buffer.c_str()))
        return GameEvidence::InGameFolder;
    return EnvironmentSays(proc, pid, place, buffer);
}

std::optional<std::string> NameOf(int proc, const std::string& pid, std::string& buffer)
{
    if (!ReadAt(proc, pid + "/comm", 256, buffer))
        return std::nullopt;
    if (!buffer.empty() && buffer.back() == '\n')
        buffer.pop_back();
    return buffer;
}

std::optional<pid_t> PidOf(const char* name)
{
    pid_t pid = 0;
    if (*name == '\0')
        return std::nullopt;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || pid > 100'000'000)
            return std::nullopt;
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

// /proc's listing, read a buffer at a time by whichever worker wants more
// processes: the first ones are looked at while the rest is still listed.
class ProcessListing {
public:
    struct Part {
        std::size_t first; // the index of its first process in /proc's order
        std::vector<pid_t> pids;
    };

    ProcessListing(int proc, pid_t skip) : proc_(proc), skip_(skip) {}

    // The next processes, given to one worker only; none at the end.
    std::optional<Part> Claim()
    {
        // Read under the lock: a worker that wants more waits for the read
        // either way, and the parts stay in /proc's order.
        const std::lock_guard lock(mutex_);
        std::vector<pid_t> pids;
        while (!ended_ && pids.empty())
            ended_ = !ReadInto(pids);
        if (pids.empty())
            return std::nullopt;
        Part part{listed_, std::move(pids)};
        listed_ += part.pids.size();
        return part;
    }

private:
    // One getdents64; false at the end (or when /proc cannot be read).
    bool ReadInto(std::vector<pid_t>& pids)
    {
        ssize_t size = 0;
        do
            size = ::getdents64(proc_, buffer_.data(), buffer_.size());
        while (size < 0 && errno == EINTR);
        if (size <= 0)
            return false;
        for (ssize_t at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + at);
            at += entry->d_reclen;
            const std::optional<pid_t> pid = PidOf(entry->d_name);
            if (pid && *pid != skip_)
                pids.push_back(*pid);
        }
        return true;
    }

    int proc_;
    pid_t skip_;
    std::mutex mutex_;
    bool ended_ = false;
    std::size_t listed_ = 0;
    // A small buffer hands the first processes out soon.
    alignas(dirent64) std::array<char, 4096> buffer_{};
};

// Processes are looked at by a few threads: nearly all the time goes to
// the kernel, and /proc answers threads side by side.
constexpr std::size_t MaxWorkers = 4;
constexpr std::size_t ProcessesPerWorker = 128;

// A process that may belong to the save, of one of the users that count.
struct Candidate {
    std::size_t index; // in /proc's order
    pid_t pid;
    std::string name;
    bool holdsSave; // else it is one of Wine's, and where the save lives decides
};

// One look over the processes. It starts at once, in threads of its own,
// with what needs only the save's file: which processes hold the save, and
// which are Wine's. Where the save lives (found meanwhile by the caller)
// then decides among Wine's few.
class ProcessLook {
public:
    ProcessLook(const std::string& realPath, const ProcessScan& options)
        : proc_(::open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          file_(FileFacts(realPath, options.root)), listing_(proc_.get(), ::getpid())
    {
        if (proc_.get() < 0)
            return;
        for (std::size_t i = 1; i < WorkersFor(options); ++i) {
            try {
                helpers_.push_back(std::async(std::launch::async, [this] { return Work(); }));
            } catch (const std::system_error&) {
                break; // fewer threads claim more each
            }
        }
    }

    ProcessLook(const ProcessLook&) = delete;
    ProcessLook& operator=(const ProcessLook&) = delete;

    std::optional<GameProcess> Finish(const SaveLocation& where)
    {
        if (proc_.get() < 0)
            return std::nullopt;
        std::vector<Candidate> candidates = Work();
        for (auto& helper : helpers_)
            for (Candidate& candidate : helper.get())
                candidates.push_back(std::move(candidate));
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
        // Nothing is stronger than holding the save.
        for (Candidate& candidate : candidates)
            if (candidate.holdsSave)
                return GameProcess{candidate.pid, std::move(candidate.name),
                                   GameEvidence::HoldsSave};
        const SavePlace place = PlaceFacts(where);
        std::optional<GameProcess> best;
        std::string buffer;
        for (Candidate& candidate : candidates) {
            const std::optional<GameEvidence> evidence =
                WineProcessSays(proc_.get(), std::to_string(candidate.pid), place, buffer);
            if (evidence && (!best || *evidence < best->evidence))
                best = GameProcess{candidate.pid, std::move(candidate.name), *evidence};
            if (best && best->evidence == GameEvidence::InGameFolder)
                break; // the strongest a Wine process can give
        }
        return best;
    }

private:
    // As many as help: a few, fewer for few processes. /proc's link count is
    // the number of processes and a few; a folder laid out like it has one
    // link for each process's folder.
    std::size_t WorkersFor(const ProcessScan& options) const
    {
        struct stat st {};
        const std::size_t processes =
            ::fstat(proc_.get(), &st) == 0 ? static_cast<std::size_t>(st.st_nlink) : 1;
        if (options.threads > 0)
            return std::max(std::size_t{1}, std::min(std::size_t{options.threads}, processes));
        return std::min({MaxWorkers,
                         std::max(std::size_t{1}, std::size_t{std::thread::hardware_concurrency()}),
                         1 + processes / ProcessesPerWorker});
    }

    // The candidates among the processes this worker claims.
    std::vector<Candidate> Work()
    {
        std::vector<Candidate> found;
        std::string buffer;
        while (const std::optional<ProcessListing::Part> part = listing_.Claim()) {
            for (std::size_t i = 0; i < part->pids.size(); ++i) {
                const std::size_t index = part->first + i;
                // What comes after a process that holds the save cannot win.
                if (index > firstHolding_)
                    return found;
                const std::string pid = std::to_string(part->pids[i]);
                const bool holds = file_.mayBeOpen && HoldsSave(proc_.get(), pid, *file_.identity);
                if (!holds && !RunsWine(proc_.get(), pid))
                    continue;
                std::optional<std::string> name = Admitted(pid, buffer);
                if (!name)
                    continue;
                found.push_back({index, part->pids[i], std::move(*name), holds});
                if (holds) {
                    std::size_t first = firstHolding_;
                    while (index < first && !firstHolding_.compare_exchange_weak(first, index)) {
                    }
                }
            }
        }
        return found;
    }

    // The process's name, when it is of a user that counts and no program of
    // the editor's own (another writer of the save, waiting for its lock).
    std::optional<std::string> Admitted(const std::string& pid, std::string& buffer) const
    {
        const std::optional<uid_t> uid = RealUidOf(proc_.get(), pid, buffer);
        if (!uid || std::find(file_.users.begin(), file_.users.end(), *uid) == file_.users.end())
            return std::nullopt;
        std::optional<std::string> name = NameOf(proc_.get(), pid, buffer);
        if (!name || *name == "velmo_e" || *name == "velmo_e-stats")
            return std::nullopt;
        return name;
    }

    const FileDescriptor proc_;
    const SaveFile file_;
    ProcessListing listing_;
    std::atomic<std::size_t> firstHolding_{SIZE_MAX};
    // Last: destroyed first, so that every helper has ended before what it uses goes.
    std::vector<std::future<std::vector<Candidate>>> helpers_;
};

} // namespace

std::optional<GameProcess> FindGameOf(const std::string& savePath, const ProcessScan& options)
{
    const std::string real = RealPathOfSave(savePath);
    ProcessLook look(real, options);
    // Located while the processes are looked at. The save's owner's
    // launchers decide where it lives: root editing a player's save looks in
    // the player's home.
    struct stat st {};
    SaveSearch search = SaveSearch::OfThisProcess(0);
    if (::stat(real.c_str(), &st) == 0 && st.st_uid != ::getuid())
        search = SaveSearch::OfUser(st.st_uid, 0);
    return look.Finish(LocateSave(savePath, search));
}

std::optional<GameProcess> FindGameOf(const SaveLocation& where, const ProcessScan& options)
{
    ProcessLook look(where.realPath, options);
    return look.Finish(where);
}
