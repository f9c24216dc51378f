#include "platform/core/userfolders.h"

#include "platform/core/filedescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kFolderName = "velmo_e";

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// A base directory variable counts only when it holds an absolute path.
std::string FromVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

std::string UnderHome(const char* variable, const char* fallback)
{
    if (std::string base = FromVariable(variable); !base.empty())
        return base;
    const std::string home = HomeFolder();
    return home.empty() ? "" : home + "/" + fallback;
}

// The session's runtime folder only when it is private to the user, as its
// rules promise; they leave it to the programs to fall back otherwise.
std::string RuntimeBase()
{
    std::string runtime = FromVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.empty() && ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return runtime;
    return UnderHome("XDG_CACHE_HOME", ".cache");
}

std::string BaseOf(UserFolderKind kind)
{
    switch (kind) {
    case UserFolderKind::Config: return UnderHome("XDG_CONFIG_HOME", ".config");
    case UserFolderKind::State: return UnderHome("XDG_STATE_HOME", ".local/state");
    case UserFolderKind::Runtime: return RuntimeBase();
    }
    return {};
}

// Makes the missing folders of `path` with mode 0700, as the base directory
// rules ask for the folders they name. Existing ones are left as they are:
// they are shared with the user's other programs.
bool MakeParents(const std::string& path)
{
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return true;
}

// Why a name that would not open as a folder without following links is
// refused; none when it simply could not be opened.
Problem Refusal(int parent, const std::string& name, const std::string& shown)
{
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return {ProblemKind::FolderIsLink, shown};
    return S_ISDIR(st.st_mode) ? Problem() : Problem{ProblemKind::NotAFolder, shown};
}

// None when the open folder `fd` may hold our files, after mending its rights.
Problem Judge(int fd, const std::string& shown)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return SystemProblem(ProblemKind::CannotMakeFolder, shown, errno);
    if (st.st_uid != ::geteuid())
        return {ProblemKind::OthersFolder, shown};
    // Some tools leave a user's folders open to others; ours hold nothing
    // they may read or plant.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return SystemProblem(ProblemKind::CannotChangeAccess, shown, errno);
    return {};
}

// None when `folder` is usable, else the reason.
Problem MakeOrMend(const std::string& folder)
{
    if (!MakeParents(folder) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
        return SystemProblem(ProblemKind::CannotMakeFolder, folder, errno);
    // Judged and mended through one descriptor, so that nothing swapped in
    // under the name between the look and the change is changed instead.
    const FileDescriptor fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        Problem refusal = Refusal(AT_FDCWD, folder, folder);
        return refusal ? refusal : SystemProblem(ProblemKind::CannotMakeFolder, folder, error);
    }
    return Judge(fd.get(), folder);
}

std::mutex& TellGuard()
{
    static std::mutex guard;
    return guard;
}

std::function<void(const Problem&)>& Teller()
{
    static std::function<void(const Problem&)> tell;
    return tell;
}

void TellOnce(const Problem& problem)
{
    static std::set<std::tuple<ProblemKind, std::string, int>> told;
    const std::lock_guard<std::mutex> lock(TellGuard());
    if (told.emplace(problem.kind, problem.path, problem.error).second && Teller())
        Teller()(problem);
}

} // namespace

UserFolder FindUserFolder(UserFolderKind kind)
{
    const std::string base = BaseOf(kind);
    UserFolder found;
    if (base.empty()) {
        found.problem = {ProblemKind::NoHome, {}};
    } else {
        const std::string folder = base + "/" + kFolderName;
        found.problem = MakeOrMend(folder);
        if (!found.problem)
            found.path = folder;
    }
    if (!found)
        TellOnce(found.problem);
    return found;
}

void SetFolderProblemTeller(std::function<void(const Problem& problem)> tell)
{
    const std::lock_guard<std::mutex> lock(TellGuard());
    Teller() = std::move(tell);
}

PrivateFolder OpenPrivateFolder(int parent, const std::string& name, const std::string& shown,
                                bool make)
{
    PrivateFolder found;
    if (make) {
        found.made = ::mkdirat(parent, name.c_str(), 0700) == 0;
        if (!found.made && errno != EEXIST) {
            found.error = errno;
            return found;
        }
    }
    OpenFolder folder(parent, name);
    if (!folder) {
        found.error = errno;
        found.problem = Refusal(parent, name, shown);
        return found;
    }
    found.problem = Judge(folder.fd(), shown);
    if (!found.problem)
        found.folder.emplace(std::move(folder));
    return found;
}
