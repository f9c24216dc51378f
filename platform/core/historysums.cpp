/*
 * Keeps in each save's folder a text file of SHA-256 sums, by which a whole version is told from a
 * damaged or a missing one. Whatever is read goes through ParseSums, where later lines override
 * earlier ones, so new sums and trim marks are plain synced appends. A trim first calls
 * MarkTrimmed, removes just the versions that it gives back, and then calls ForgetSums, which
 * writes the file anew through SumsText. The checks take a Sums already read and hold a version's
 * bytes, or the folder's listing, against it.
 */
#include "platform/core/historysums.h"

#include "platform/core/digests.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/historyfiles.h"
#include "platform/core/historyversions.h"
#include "platform/core/newfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace savehistory {

namespace {

constexpr char kTrimmed[] = "trimmed";

// Exactly 64 characters of lower-case hex: a line torn inside its sum is too short and fails, and
// so do upper-case digits.
bool IsSum(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The newest is chosen by number, not by place: a line for 000007 followed by one for 000005
// leaves 000007 the newest. Text after the last line break is not parsed, as the loop runs only
// while it finds one.
Sums ParseSums(std::string_view text)
{
    Sums sums;
    long newest = 0;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        const std::string_view line = text.substr(0, end);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string name(line.substr(0, space));
        const std::string_view what = line.substr(space + 1);
        const std::optional<long> number = VersionNumber(name);
        if (!number)
            continue;
        if (what == kTrimmed) {
            // The sum stays in `of`, so a marked version that is still there can be checked;
            // MissingVersions looks at the marks separately.
            sums.trimmed.insert(std::move(name));
        } else if (IsSum(what)) {
            // A number used again is another version.
            sums.trimmed.erase(name);
            if (*number >= newest) {
                newest = *number;
                sums.newest = name;
            }
            sums.of[std::move(name)] = what;
        }
    }
    return sums;
}

// The marks first, so that the file ends with its newest version's line.
std::string SumsText(const Sums& sums)
{
    std::string text;
    for (const std::string& name : sums.trimmed)
        text.append(name).append(1, ' ').append(kTrimmed).append(1, '\n');
    // The map sorts by name, and names padded to the same width sort by number, so the highest
    // comes last, within the tail that NewestSummed reads.
    for (const auto& [name, sum] : sums.of)
        text.append(name).append(1, ' ').append(sum).append(1, '\n');
    return text;
}

// Appends `lines` to the sums in `folder` and syncs them, after a line
// break where a torn line ends the file; `made` tells whether the file is
// new.
bool Append(int folder, const std::string& lines, bool& made)
{
    // O_APPEND puts each write at the current end, and O_RDWR is needed for the read of the last
    // byte. O_NONBLOCK and O_NOFOLLOW keep a FIFO or a symbolic link under this name from stalling
    // or redirecting the open.
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, kSums, kFlags);
    made = false;
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes `made` true only for the call that created the file; if another process
        // creates it in between, this call fails.
        fd = ::openat(folder, kSums, kFlags | O_CREAT | O_EXCL, 0600);
        made = fd >= 0;
    }
    const FileDescriptor file(fd);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    char last = '\n';
    if (st.st_size > 0 && ::pread(file.get(), &last, 1, st.st_size - 1) != 1) {
        // Where the end cannot be read, a line break costs an empty line.
        last = ' ';
    }
    // After a torn "000003.asd 4f" the text starts with a line break, so the new line stands alone
    // and the torn one fails IsSum. Without the break both would be lost as one garbled line.
    const std::string text = (last == '\n' ? "" : "\n") + lines;
    return WriteAll(file.get(), text.data(), text.size()) && ::fsync(file.get()) == 0;
}

// The names of `versions` (paths "<id>/NAME"), by their saves' folders.
std::map<std::string, std::vector<std::string>> BySave(const std::vector<std::string>& versions)
{
    std::map<std::string, std::vector<std::string>> bySave;
    for (const std::string& version : versions)
        bySave[FolderOf(version)].push_back(BaseNameOf(version));
    return bySave;
}

// Whether anything at all stands under `name`.
bool NameTaken(int folder, const std::string& name)
{
    struct stat st {};
    // An error other than ENOENT counts as taken, because absence has not been shown.
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

} // namespace

std::optional<Sums> ReadSums(int folder)
{
    const SmallFile file = ReadSmall(folder, kSums);
    if (file.state == FileState::Failed)
        return std::nullopt;
    // Any state but Read and Failed gives empty Sums, under which each version is Unchecked.
    return file.state == FileState::Read ? ParseSums(file.text) : Sums{};
}

std::optional<long> NewestSummed(int folder)
{
    const FileDescriptor file(
        ::openat(folder, kSums, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // A line with a six-digit name takes 76 bytes (10 of name, a space, 64 of sum, a line break),
    // so the tail holds at least 52 whole ones.
    constexpr off_t kTail = 4096;
    const off_t from = std::max<off_t>(0, st.st_size - kTail);
    std::string tail(static_cast<std::size_t>(st.st_size - from), '\0');
    if (::pread(file.get(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()))
        return std::nullopt;
    std::string_view text(tail);
    // Whole lines only: the first may have begun before the tail.
    const std::size_t start = from == 0 ? 0 : text.find('\n');
    if (start == std::string_view::npos)
        return std::nullopt;
    const Sums sums = ParseSums(text.substr(from == 0 ? 0 : start + 1));
    if (sums.newest.empty())
        return std::nullopt;
    return VersionNumber(sums.newest);
}

bool AppendSum(const OpenFolder& folder, const std::string& name, const std::string& sum)
{
    bool made = false;
    // Append syncs the file's content; the folder needs its own sync only when the file's entry in
    // it is new.
    return Append(folder.fd(), name + " " + sum + "\n", made) && (!made || folder.Sync());
}

std::vector<std::string> MarkTrimmed(int history, const std::vector<std::string>& versions)
{
    std::vector<std::string> marked;
    for (const auto& [id, names] : BySave(versions)) {
        const OpenFolder folder(history, id);
        std::string lines;
        for (const std::string& name : names)
            lines.append(name).append(1, ' ').append(kTrimmed).append(1, '\n');
        bool made = false;
        // All marks of one save go out in one append with one sync, so they are given back
        // together or not at all.
        if (!folder || !Append(folder.fd(), lines, made))
            continue;
        for (const std::string& name : names)
            marked.push_back(std::string(id).append(1, '/').append(name));
    }
    return marked;
}

// To be called once the versions are gone: one still there would lose its sum and become
// Unchecked. Only what ParseSums understood is written back, so garbled lines disappear as well.
void ForgetSums(int history, const std::vector<std::string>& versions)
{
    for (const auto& [id, names] : BySave(versions)) {
        const OpenFolder folder(history, id);
        std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
        if (!sums)
            continue;
        for (const std::string& name : names) {
            sums->of.erase(name);
            sums->trimmed.erase(name);
        }
        WriteSmall(folder.fd(), kSums, SumsText(*sums));
    }
}

VersionIntegrity Against(const Sums& sums, const std::string& name,
                         const std::vector<uint8_t>& bytes)
{
    const auto sum = sums.of.find(name);
    if (sum == sums.of.end())
        return VersionIntegrity::Unchecked;
    return Sha256Hex(bytes.data(), bytes.size()) == sum->second ? VersionIntegrity::Sound
                                                                : VersionIntegrity::Damaged;
}

VersionIntegrity IntegrityOf(int folder, const Sums& sums, const std::string& name)
{
    if (sums.of.find(name) == sums.of.end())
        return VersionIntegrity::Unchecked;
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    std::vector<uint8_t> bytes;
    // With a sum on record, a version that cannot be opened or read, or is no regular file, counts
    // as Damaged rather than Unchecked.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadWhole(file.get(), bytes))
        return VersionIntegrity::Damaged;
    return Against(sums, name, bytes);
}

// With sums for 1, 2 and 3, only 2 present and nothing under the name of 3, the result is 1 alone:
// 3 is the newest and may never have got its name. Had a folder stood under 3, it would be missing
// too.
std::vector<std::string> MissingVersions(int folder, const Sums& sums,
                                         const std::vector<SaveVersion>& present)
{
    std::set<std::string, std::less<>> there;
    for (const SaveVersion& version : present)
        there.insert(BaseNameOf(version.path));
    std::vector<std::string> missing;
    for (const auto& [name, sum] : sums.of)
        if (!there.contains(name) && !sums.trimmed.contains(name) &&
            (name != sums.newest || NameTaken(folder, name)))
            missing.push_back(name);
    return missing;
}

} // namespace savehistory
