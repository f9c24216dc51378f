/*
 * Finds the user's state folder, creates what is missing on the way to it and hands it out only
 * after checking the result on disk. The check comes last because a folder that already existed
 * keeps whatever owner and rights it had.
 */
#include "platform/core/privatefolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// Makes every missing folder of `path` with mode 0700, as the base directory
// rules ask for folders they name.
bool MakeFolders(const std::string& path)
{
    // "/a/b" makes "/a" at 2 and "/a/b" at 4, the end of the path. EEXIST also covers a plain file
    // in the way.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

bool IsPrivateFolder(const std::string& path)
{
    // lstat() so that a link is judged as a link; mode 0750 fails because 0750 & 077 is 050.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::optional<std::string> PrivateStateFolder()
{
    // A relative XDG_STATE_HOME is invalid and ignored.
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const std::string home = HomeFolder(); !home.empty())
        base = home + "/.local/state";
    else
        return std::nullopt;
    const std::string folder = base + "/velmo_e";
    if (!MakeFolders(folder) || !IsPrivateFolder(folder))
        return std::nullopt;
    return folder;
}
