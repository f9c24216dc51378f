/*
 * Names, lists, opens and adds the numbered copies of a save in its folder. The number in the name
 * decides the order, not the file's time, and VersionNumber filters out whatever else lies in the
 * folder. Listings may be out of date by the time they are used, so a version that vanished since
 * is passed over while other errors are reported through errno. AddVersion finishes and syncs the
 * copy under a temporary name, has its sum recorded, and only then gives it a number.
 */
#include "platform/core/historyversions.h"

#include "platform/core/digests.h"
#include "platform/core/filebytes.h"
#include "platform/core/historyfiles.h"
#include "platform/core/newfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace savehistory {

namespace {

struct NumberedVersion {
    long number;
    SaveVersion version;
};

} // namespace

// The name must be longer than the suffix and have digits alone before it, so std::stol gets at
// least one digit. At most nine digits fit a 32-bit long, so it cannot overflow either. Padding is
// not required: "12.asd" is 12 as well.
std::optional<long> VersionNumber(const std::string& name)
{
    const std::string suffix = kVersionSuffix;
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(0, name.size() - suffix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stol(digits);
}

std::string VersionName(long number)
{
    char text[32];
    // Pads to six digits at least; a larger number simply makes a longer name.
    std::snprintf(text, sizeof text, "%06ld%s", number, kVersionSuffix);
    return text;
}

std::optional<std::vector<long>> VersionNumbers(int folder)
{
    const std::optional<std::vector<std::string>> entries = EntriesOf(folder);
    if (!entries)
        return std::nullopt;
    // The listing already made tells whether there is anything to clean up, so a folder without
    // leftovers costs no further work.
    if (HasLeftovers(*entries))
        for (const char* base : {kVersionStem, kNames, kIdentity, kSums})
            RemoveOurLeftovers(folder, base);
    std::vector<long> numbers;
    for (const std::string& name : *entries)
        if (const std::optional<long> number = VersionNumber(name))
            numbers.push_back(*number);
    // Sorting through reverse iterators puts the highest number first.
    std::sort(numbers.rbegin(), numbers.rend());
    return numbers;
}

// The caller owns the descriptor it gets. When a look fails, `name` keeps the version that failed;
// when no version is left, it is empty.
int OpenNewestVersion(int folder, const std::vector<long>& newestFirst, std::string& name)
{
    for (const long number : newestFirst) {
        name = VersionName(number);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // trimmed since the listing
                continue;
            return -1;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        // Never waits, though a FIFO may have come in its place since.
        const int file = ::openat(folder, name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            return -1;
        // Looks again through the descriptor, since the file may have been replaced between the
        // first look and the open. What is open now can no longer be exchanged.
        const bool looked = ::fstat(file, &st) == 0;
        // Saved because close may overwrite errno.
        const int error = errno;
        if (looked && S_ISREG(st.st_mode))
            return file;
        ::close(file);
        if (!looked) {
            errno = error;
            return -1;
        }
    }
    name.clear();
    errno = ENOENT;
    return -1;
}

// A failure other than a vanished file gives up the whole list, so that a caller does not take a
// partial one for complete. Times are kept in whole seconds.
std::optional<std::vector<SaveVersion>> VersionsIn(int folder, const std::string& prefix)
{
    const std::optional<std::vector<std::string>> entries = EntriesOf(folder);
    if (!entries)
        return std::nullopt;
    std::vector<NumberedVersion> found;
    for (const std::string& name : *entries) {
        const std::optional<long> number = VersionNumber(name);
        struct stat st {};
        if (!number)
            continue;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // trimmed since the listing
                continue;
            return std::nullopt;
        }
        if (S_ISREG(st.st_mode))
            found.push_back({*number, {prefix + name, st.st_mtim.tv_sec, st.st_size}});
    }
    std::sort(found.begin(), found.end(), [](const NumberedVersion& a, const NumberedVersion& b) {
        return a.number < b.number;
    });
    std::vector<SaveVersion> versions;
    versions.reserve(found.size());
    for (const NumberedVersion& v : found)
        versions.push_back(v.version);
    return versions;
}

uint64_t BytesOf(const std::vector<SaveVersion>& versions)
{
    // The start value's type is the type of the sum: a plain 0 would add up in int.
    return std::accumulate(
        versions.begin(), versions.end(), uint64_t{0},
        [](uint64_t sum, const SaveVersion& v) { return sum + static_cast<uint64_t>(v.size); });
}

std::optional<AddedVersion> AddVersion(int folder, int save, const struct stat& st, long last,
                                       const Recorder& record)
{
    NewFile file(folder, kVersionStem);
    // The access time is left alone, and the modification time is the one the caller saw in `st`.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (file.fd() < 0) {
        errno = file.error();
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    // The order matters: writing changes the modification time, so it is set after the write, and
    // the flush comes last to cover content, mode and time.
    if (::fchmod(file.fd(), 0600) != 0 || !ReadWhole(save, bytes) ||
        !WriteAll(file.fd(), bytes.data(), bytes.size()) || ::futimens(file.fd(), times) != 0 ||
        !file.Flush())
        return std::nullopt;
    std::string sum = Sha256Hex(bytes.data(), bytes.size());
    // The digest library could not be opened.
    if (sum.empty()) {
        errno = ELIBACC;
        return std::nullopt;
    }
    // With `last` 7 and 000008.asd taken by anything at all, the version becomes 000009.asd.
    // Looking first avoids recording a sum for a taken name.
    for (long number = last + 1;; ++number) {
        std::string name = VersionName(number);
        struct stat taken {};
        if (::fstatat(folder, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT || !record(name, sum))
            return std::nullopt;
        if (file.TakeFreeName(name))
            return AddedVersion{std::move(name), std::move(sum), bytes.size()};
        // Another file took the name after the look, so the next number is tried and the sum is
        // recorded again under that name.
        if (errno != EEXIST)
            return std::nullopt;
    }
}

} // namespace savehistory
