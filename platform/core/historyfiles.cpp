/*
 * Reads, writes and lists small files relative to an open folder descriptor, and turns NUL-ended
 * fields into text and back. Failures come back as a value with errno left to say why, so cleanup
 * has to preserve errno. Text is written in two ways: WriteSmall swaps in a complete new file,
 * while Overwrite reuses the one in place and leaves its reader to notice a torn text.
 */
#include "platform/core/historyfiles.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace savehistory {

std::optional<std::vector<std::string>> EntriesOf(int folder)
{
    // Opening "." gives the listing its own read position, so closedir neither closes `folder` nor
    // moves it.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return std::nullopt;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; an errno cleared beforehand tells
        // them apart.
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int error = errno;
    ::closedir(entries);
    errno = error;
    if (error != 0)
        return std::nullopt;
    return names;
}

SmallFile ReadSmall(int folder, const char* name)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes a
    // symbolic link Failed instead of reading through it.
    const FileDescriptor file(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return {errno == ENOENT ? FileState::Missing : FileState::Failed, {}};
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return {FileState::Failed, {}};
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {FileState::Failed, {}};
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {FileState::Failed, {}};
        if (got == 0)
            return {FileState::Read, text};
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteSmall(int folder, const char* name, const std::string& text)
{
    NewFile file(folder, name);
    if (file.fd() < 0) {
        errno = file.error();
        return false;
    }
    // The rename comes last, so `name` keeps its old text if an earlier step fails.
    return ::fchmod(file.fd(), 0600) == 0 && WriteAll(file.fd(), text.data(), text.size()) &&
           file.Flush() && file.ReplaceName(name);
}

bool Overwrite(int folder, const char* name, const std::string& text)
{
    const FileDescriptor file(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Without O_TRUNC the old tail stays until the cut: 50 bytes written over 80 leave 30 old ones
    // for ftruncate to remove.
    return WriteAll(file.get(), text.data(), text.size()) &&
           ::ftruncate(file.get(), static_cast<off_t>(text.size())) == 0;
}

bool HasLeftovers(const std::vector<std::string>& entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const std::string& name) {
        return name.compare(0, 9, ".velmo_e.") == 0;
    });
}

std::optional<std::vector<std::string>> FieldsOf(const std::string& text)
{
    if (!text.empty() && text.back() != '\0')
        return std::nullopt;
    std::vector<std::string> fields;
    // The check above ensures that find meets a NUL each time. "a" NUL "b" NUL gives two fields,
    // and empty text gives an empty list, not none.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

std::string FieldsText(const std::vector<std::string>& fields)
{
    FieldWriter writer;
    for (const std::string& field : fields)
        writer.Add(field);
    return writer.text;
}

} // namespace savehistory
