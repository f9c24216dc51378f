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
#include <memory>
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

struct CloseFolder {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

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

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// What a process is compared with.
struct SaveFacts {
    std::optional<FileIdentity> file; // none when the save is gone
    // Whether another open file of the save may exist; when the kernel says
    // none does, no process's open files need be looked at.
    bool mayBeOpen = true;
    std::vector<FileIdentity> prefixes;
    std::optional<FileIdentity> gameFolder;
    std::string steamAppId;
    std::vector<uid_t> users; // ours and the save owner's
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

SaveFacts FactsOf(const SaveLocation& where, const std::string& processes)
{
    SaveFacts facts;
    facts.file = IdentityAt(AT_FDCWD, where.realPath.c_str());
    // The kernel's answer is of the processes of the real /proc.
    facts.mayBeOpen = facts.file && (processes != "/proc" || MayBeOpenElsewhere(where.realPath));
    for (const std::string& prefix : where.prefixes)
        if (const std::optional<FileIdentity> id = IdentityAt(AT_FDCWD, prefix.c_str()))
            facts.prefixes.push_back(*id);
    if (!where.gameFolder.empty())
        facts.gameFolder = IdentityAt(AT_FDCWD, where.gameFolder.c_str());
    facts.steamAppId = where.steamAppId;
    facts.users.push_back(::getuid());
    struct stat st {};
    if (::stat(where.realPath.c_str(), &st) == 0 && st.st_uid != ::getuid())
        facts.users.push_back(st.st_uid);
    return facts;
}

// Wine's programs and the Windows programs it runs: wine, wine64,
// wine*-preloader, wineserver, and whatever argv[0] ends in .exe (Wine
// gives a Windows program its Windows path there).
bool IsWineProgram(std::string_view argv0)
{
    const std::size_t slash = argv0.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    return name == "wine" || name == "wine64" || name == "wineserver" ||
           (name.starts_with("wine") && name.ends_with("-preloader")) ||
           (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".exe"));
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

bool InGameFolder(int proc, const std::string& pid, const SaveFacts& facts, std::string_view argv0)
{
    if (!facts.gameFolder)
        return false;
    std::array<char, PATH_MAX> cwd{};
    const ssize_t size = ::readlinkat(proc, (pid + "/cwd").c_str(), cwd.data(), cwd.size());
    if (size > 0 && static_cast<std::size_t>(size) < cwd.size() &&
        LiesIn(proc, pid, std::string_view(cwd.data(), static_cast<std::size_t>(size)),
               *facts.gameFolder))
        return true;
    const std::string program = UnixPathOfProgram(argv0);
    return !program.empty() && LiesIn(proc, pid, program, *facts.gameFolder);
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

// Whether the process's name (/proc/PID/comm, cheap where its command line
// costs a look into its memory) can be a Wine program's: the name is its
// program's file name, cut to 15 bytes, or what Wine names a Windows
// program's thread.
bool MayBeWines(int proc, const std::string& pid, std::string& buffer)
{
    if (!ReadAt(proc, pid + "/comm", 64, buffer))
        return false;
    if (!buffer.empty() && buffer.back() == '\n')
        buffer.pop_back();
    constexpr std::size_t CutAt = 15;
    return buffer.size() >= CutAt || buffer.starts_with("wine") || IsWineProgram(buffer);
}

// What a Wine process's environment says of the save: its prefix, or its
// Steam app.
std::optional<GameEvidence> EnvironmentSays(int proc, const std::string& pid,
                                            const SaveFacts& facts, std::string& buffer)
{
    if (facts.prefixes.empty() && facts.steamAppId.empty())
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
        return std::any_of(facts.prefixes.begin(), facts.prefixes.end(),
                           [&](const FileIdentity& prefix) { return Is(id, prefix); });
    };
    const std::string_view winePrefix = Variable(buffer, "WINEPREFIX");
    // Wine's own default, for a process that names none.
    if (winePrefix.empty() ? isPrefix(Variable(buffer, "HOME"), "/.wine")
                           : isPrefix(winePrefix, ""))
        return GameEvidence::Prefix;
    if (isPrefix(Variable(buffer, "STEAM_COMPAT_DATA_PATH"), "/pfx"))
        return GameEvidence::Prefix;
    if (!facts.steamAppId.empty() && (Variable(buffer, "SteamAppId") == facts.steamAppId ||
                                      Variable(buffer, "SteamGameId") == facts.steamAppId))
        return GameEvidence::SteamApp;
    return std::nullopt;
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

// Processes are looked at by a few threads: nearly all the time goes to
// the kernel, and /proc answers threads side by side.
constexpr std::size_t MaxWorkers = 4;
constexpr std::size_t ProcessesPerWorker = 128;

// One look over the listed processes, shared by the workers. Each claims
// the next process in /proc's order, so every process before one that
// holds the save open has been claimed when it is found.
class SharedScan {
public:
    SharedScan(int proc, const SaveFacts& facts, const std::vector<pid_t>& pids)
        : proc_(proc), facts_(facts), pids_(pids)
    {
    }

    struct Found {
        std::size_t index;
        GameProcess process;
    };

    // The strongest match among the processes this worker claims, the first
    // claimed among equals.
    std::optional<Found> Work()
    {
        std::optional<Found> best;
        std::string buffer;
        const auto stronger = [&](GameEvidence evidence) {
            return !best || evidence < best->process.evidence;
        };
        std::string argv0;
        for (std::size_t index = next_++; index < pids_.size() && index < firstHolding_;
             index = next_++) {
            const std::string pid = std::to_string(pids_[index]);
            std::optional<GameEvidence> evidence;
            if (facts_.mayBeOpen && HoldsSave(proc_, pid, *facts_.file))
                evidence = GameEvidence::HoldsSave;
            // Only Wine's processes are looked at further: one short read
            // for each of the others.
            else if (stronger(GameEvidence::InGameFolder) && MayBeWines(proc_, pid, buffer) &&
                     ReadAt(proc_, pid + "/cmdline", CommandLineBytes, argv0) &&
                     IsWineProgram(argv0.c_str())) {
                if (InGameFolder(proc_, pid, facts_, argv0.c_str()))
                    evidence = GameEvidence::InGameFolder;
                else if (std::optional<GameEvidence> said =
                             EnvironmentSays(proc_, pid, facts_, buffer);
                         said && stronger(*said))
                    evidence = said;
            }
            // The user is asked last: the kernel makes a status file at some
            // cost, and few processes match.
            if (!evidence)
                continue;
            const std::optional<uid_t> uid = RealUidOf(proc_, pid, buffer);
            if (!uid ||
                std::find(facts_.users.begin(), facts_.users.end(), *uid) == facts_.users.end())
                continue;
            // The editor's own programs (another writer of the save, waiting
            // for its lock) are no game.
            std::optional<std::string> comm = NameOf(proc_, pid, buffer);
            if (!comm || *comm == "velmo_e" || *comm == "velmo_e-stats")
                continue;
            best = Found{index, {pids_[index], std::move(*comm), *evidence}};
            if (*evidence == GameEvidence::HoldsSave) {
                // Nothing is stronger: what comes after it cannot win, so no
                // worker claims it (this one included).
                std::size_t first = firstHolding_;
                while (index < first && !firstHolding_.compare_exchange_weak(first, index)) {
                }
            }
        }
        return best;
    }

private:
    int proc_;
    const SaveFacts& facts_;
    const std::vector<pid_t>& pids_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> firstHolding_{SIZE_MAX};
};

} // namespace

std::optional<GameProcess> FindGameOf(const std::string& savePath, const ProcessScan& options)
{
    // The save's owner's launchers decide where it lives: root editing a
    // player's save looks in the player's home.
    struct stat st {};
    const std::string real = RealPathOfSave(savePath);
    SaveSearch search = SaveSearch::OfThisProcess(0);
    if (::stat(real.c_str(), &st) == 0 && st.st_uid != ::getuid())
        search = SaveSearch::OfUser(st.st_uid, 0);
    return FindGameOf(LocateSave(savePath, search), options);
}

std::optional<GameProcess> FindGameOf(const SaveLocation& where, const ProcessScan& options)
{
    const Folder processes(::opendir(options.root.c_str()));
    if (!processes)
        return std::nullopt;
    const int proc = ::dirfd(processes.get());
    const SaveFacts facts = FactsOf(where, options.root);
    const pid_t ourPid = ::getpid();
    std::vector<pid_t> pids;
    while (const dirent* entry = ::readdir(processes.get())) {
        const std::optional<pid_t> pid = PidOf(entry->d_name);
        if (pid && *pid != ourPid)
            pids.push_back(*pid);
    }

    SharedScan scan(proc, facts, pids);
    const std::size_t workers =
        options.threads > 0
            ? std::max(std::size_t{1}, std::min(std::size_t{options.threads}, pids.size()))
            : std::min({MaxWorkers,
                        std::max(std::size_t{1}, std::size_t{std::thread::hardware_concurrency()}),
                        1 + pids.size() / ProcessesPerWorker});
    std::vector<std::future<std::optional<SharedScan::Found>>> helpers;
    helpers.reserve(workers);
    for (std::size_t i = 1; i < workers; ++i) {
        try {
            helpers.push_back(std::async(std::launch::async, [&scan] { return scan.Work(); }));
        } catch (const std::system_error&) {
            break; // fewer threads claim more each
        }
    }
    std::vector<std::optional<SharedScan::Found>> found;
    found.push_back(scan.Work());
    for (auto& helper : helpers)
        found.push_back(helper.get());

    std::optional<SharedScan::Found> best;
    for (std::optional<SharedScan::Found>& candidate : found) {
        if (candidate && (!best || std::pair(candidate->process.evidence, candidate->index) <
                                       std::pair(best->process.evidence, best->index)))
            best = std::move(candidate);
    }
    if (!best)
        return std::nullopt;
    return std::move(best->process);
}
