/*
 * Reads, writes, copies and compares whole files through descriptors, built on two loops, ReadUpTo
 * and WriteAll. ReadUpTo comes back short only at the end of the file, and ReadWhole and the
 * comparisons rely on that. Functions that take a whole file seek to its start and leave the
 * offset moved, so the two descriptors of a comparison must not share one offset.
 */
#include "platform/core/filebytes.h"

#include "platform/core/filedescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 17;

// Starts at the current offsets, so it can finish a copy that the kernel began.
bool CopyByReadWrite(int from, int to)
{
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t got = ReadUpTo(from, buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

} // namespace

ssize_t ReadUpTo(int fd, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        // A signal came before any byte of this call; what earlier rounds read is kept.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, since trying again could loop forever.
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// In the kernel where the file systems allow it, else through a buffer from
// where the kernel stopped.
bool CopyAll(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) != 0)
        return false;
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (;;) {
        // The null offsets make the kernel advance the descriptors' own offsets, which is what
        // lets CopyByReadWrite carry on from there.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        // These say that the kernel cannot copy between this pair, such as EXDEV for two file
        // systems. Other errors, such as a full disk, end the copy.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            return CopyByReadWrite(from, to);
        return false;
    }
}

bool ReadWhole(int fd, std::vector<uint8_t>& bytes)
{
    struct stat st {};
    if (::lseek(fd, 0, SEEK_SET) != 0 || ::fstat(fd, &st) != 0)
        return false;
    std::vector<uint8_t> content;
    // One byte more than the status says shows a file that grew meanwhile.
    std::size_t want = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    // A file of 100 bytes is asked for 101: 100 coming back ends the loop, while 101 means it
    // grew, and reading goes on in steps of kBufferSize.
    for (;;) {
        const std::size_t had = content.size();
        content.resize(had + want);
        const ssize_t got = ReadUpTo(fd, reinterpret_cast<char*>(content.data() + had), want);
        if (got < 0)
            return false;
        content.resize(had + static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < want)
            break;
        want = kBufferSize;
    }
    // Swapped in only after the last read, so a failure leaves the caller's bytes as they were.
    bytes.swap(content);
    return true;
}

bool SameContent(int a, int b)
{
    // A failed read counts as different here.
    return CompareContent(a, b).value_or(false);
}

std::optional<bool> CompareContent(int a, int b)
{
    if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0)
        return std::nullopt;
    std::vector<char> left(kBufferSize);
    std::vector<char> right(kBufferSize);
    for (;;) {
        const ssize_t got = ReadUpTo(a, left.data(), left.size());
        if (got < 0)
            return std::nullopt;
        const ssize_t other = ReadUpTo(b, right.data(), right.size());
        if (other < 0)
            return std::nullopt;
        // Both reads fill the buffer unless their file ends, so unequal counts mean unequal
        // lengths.
        if (other != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0)
            return false;
    }
}

bool FileDiffersFrom(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // O_NONBLOCK keeps a FIFO from hanging the open before fstat can show that it is no regular
    // file.
    const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (static_cast<uint64_t>(st.st_size) != bytes.size())
        return true;
    // One byte more than expected shows a file that grew since the status.
    std::vector<char> content(bytes.size() + 1);
    const ssize_t got = ReadUpTo(file.get(), content.data(), content.size());
    // A failed read gives false, as a failed open does: true needs a difference that was seen.
    return got >= 0 && (got != static_cast<ssize_t>(bytes.size()) ||
                        std::memcmp(content.data(), bytes.data(), bytes.size()) != 0);
}
