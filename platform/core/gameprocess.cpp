#include "platform/core/gameprocess.h"

#include "platform/core/filedescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

using Identity = std::pair<dev_t, ino_t>;

struct CloseFolder {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

// Cached attributes are enough for a device and an inode, and a process's
// open file on a stalled network or FUSE mount must not stall the look.
std::optional<Identity> IdentityAt(int folder, const char* path)
{
    struct statx st {};
    if (::statx(folder, path, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0)
        return std::nullopt;
    return Identity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> RealPath(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

// What a process is compared with.
struct SaveFacts {
    std::optional<Identity> file;    // none when the save is gone
    std::vector<Identity> ancestors; // every folder above the save
    std::optional<Identity> prefix;
    std::optional<Identity> gameFolder;
};

SaveFacts FactsOfRealPath(const std::string& real)
{
    SaveFacts facts;
    facts.file = IdentityAt(AT_FDCWD, real.c_str());

    std::vector<std::string_view> names;
    for (std::size_t start = 0; start < real.size();) {
        const std::size_t end = std::min(real.find('/', start), real.size());
        if (end > start)
            names.emplace_back(real.data() + start, end - start);
        start = end + 1;
    }
    // The folder of names[0..count), from the save's own folder up to "/".
    for (std::size_t count = names.empty() ? 0 : names.size() - 1;; --count) {
        std::string folder;
        for (std::size_t i = 0; i < count; ++i)
            (folder += '/') += names[i];
        if (folder.empty())
            folder = "/";
        if (const std::optional<Identity> id = IdentityAt(AT_FDCWD, folder.c_str())) {
            facts.ancestors.push_back(*id);
            if (!facts.prefix && IsFolder(folder + (count > 0 ? "/drive_c" : "drive_c")))
                facts.prefix = id;
            if (!facts.gameFolder && count >= 3 && EqualsNoCase(names[count - 2], "common") &&
                EqualsNoCase(names[count - 3], "steamapps"))
                facts.gameFolder = id;
        }
        if (count == 0)
            break;
    }
    return facts;
}

SaveFacts FactsOf(const std::string& savePath)
{
    std::optional<std::string> real = RealPath(savePath);
    if (!real) {
        // A save that is gone still has its folders.
        const std::size_t slash = savePath.rfind('/');
        const std::optional<std::string> folder =
            slash == std::string::npos ? std::nullopt : RealPath(savePath.substr(0, slash + 1));
        real = folder ? *folder + savePath.substr(slash) : savePath;
    }
    return FactsOfRealPath(*real);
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

bool HoldsSave(int proc, const std::string& pid, const Identity& save)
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
            if (entry->d_name[0] != '.' && IdentityAt(fd, entry->d_name) == save)
                return true;
        }
        // A listing that left room for another entry was the whole one.
        if (static_cast<std::size_t>(size) + sizeof(dirent64) <= sizeof buffer)
            return false;
    }
}

bool InCurrentFolder(int proc, const std::string& pid, const SaveFacts& facts)
{
    if (!facts.prefix && !facts.gameFolder)
        return false;
    const std::optional<Identity> cwd = IdentityAt(proc, (pid + "/cwd").c_str());
    return cwd && (cwd == facts.prefix || cwd == facts.gameFolder);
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

bool EnvironmentHolds(int proc, const std::string& pid, const SaveFacts& facts, std::string& buffer)
{
    if (!ReadAt(proc, pid + "/environ", MaxEnvironmentBytes, buffer))
        return false;
    const auto holds = [&](std::string_view folder, std::string_view below) {
        // Wine takes no relative prefix; a path means what it means to the process.
        if (!folder.starts_with('/'))
            return false;
        std::string path = pid + "/root";
        (path += folder) += below;
        const std::optional<Identity> id = IdentityAt(proc, path.c_str());
        return id && std::find(facts.ancestors.begin(), facts.ancestors.end(), *id) !=
                         facts.ancestors.end();
    };
    return holds(Variable(buffer, "WINEPREFIX"), "") ||
           holds(Variable(buffer, "STEAM_COMPAT_DATA_PATH"), "/pfx");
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
        const uid_t ourUid = ::getuid();
        for (std::size_t index = next_++; index < pids_.size() && index < firstHolding_;
             index = next_++) {
            const std::string pid = std::to_string(pids_[index]);
            std::optional<GameEvidence> evidence;
            if (facts_.file && HoldsSave(proc_, pid, *facts_.file))
                evidence = GameEvidence::HoldsSave;
            else if (stronger(GameEvidence::CurrentFolder) && InCurrentFolder(proc_, pid, facts_))
                evidence = GameEvidence::CurrentFolder;
            else if (stronger(GameEvidence::Environment) &&
                     EnvironmentHolds(proc_, pid, facts_, buffer))
                evidence = GameEvidence::Environment;
            // The user is asked last: the kernel makes a status file at some
            // cost, and few processes match.
            if (!evidence || RealUidOf(proc_, pid, buffer) != ourUid)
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
    const Folder processes(::opendir(options.root.c_str()));
    if (!processes)
        return std::nullopt;
    const int proc = ::dirfd(processes.get());
    const SaveFacts facts = FactsOf(savePath);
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
