/*
 * Answers questions about paths with plain POSIX calls and keeps no state between them. A failed
 * lookup comes back as an empty optional, an empty list or false, without the reason. The
 * subfolder search builds on the other helpers: it tests the exact path, then goes through the
 * sorted listing.
 */
#include "platform/core/folderlookup.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/pathsplit.h"
#include "platform/core/textutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

std::optional<std::string> RealPath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

std::vector<std::string> SortedNamesIn(const std::string& folder,
                                       const std::function<bool(std::string_view)>& keep)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && keep(name))
            names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit)
{
    int opened = -1;
    do
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    const FileDescriptor fd(opened);
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file tested is the file read.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The size now, capped: 10 bytes with a limit of 4 give the first 4, with no sign of the cut.
    std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit), '\0');
    const ssize_t got = ReadUpTo(fd.get(), bytes.data(), bytes.size());
    if (got < 0)
        return std::nullopt;
    // The file may have shrunk since fstat; this drops the unread zeros.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> SubfolderNoCase(const std::string& folder, std::string_view name)
{
    if (const std::string exact = JoinPath(folder, name); IsFolder(exact))
        return exact;
    // With both "SAVES" and "Saves" present, "saves" gives "SAVES", since capitals sort first.
    for (const std::string& candidate : SortedNamesIn(folder))
        if (EqualsNoCase(candidate, name) && IsFolder(JoinPath(folder, candidate)))
            return JoinPath(folder, candidate);
    return std::nullopt;
}
