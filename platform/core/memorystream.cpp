#include "platform/core/memorystream.h"

#include "platform/core/exceptions.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

// Follows the write error's text when a write in place failed and its old
// content could not be put back.
constexpr const char* kRollbackNote = "元のﾃﾞｰﾀを %s に保存しました";

// When a save could not be written without losing its old content, nothing
// was.
constexpr const char* kNothingWritten = "ﾌｧｲﾙ %s には何も書き込んでいません";

} // namespace

bool TMemoryStream::GrowTo(int64_t end)
{
    if (end > kMaxPosition)
        return false;
    try {
        data_.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    return true;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open; only
    // regular files are taken.
    const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(fileName);
    if (st.st_size > kMaxPosition)
        throw EOutOfMemory();

    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<uint8_t> loaded;
    try {
        loaded.resize(size);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    if (ReadUpTo(file.get(), loaded.data(), size) != static_cast<ssize_t>(size))
        throw EReadError();
    data_.swap(loaded);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const
{
    // An empty name names no file; it never reaches the file code.
    if (fileName.empty())
        throw EFCreateError(fileName);
    const ReplaceResult result = ReplaceSave(
        fileName, [this](int fd) { return WriteAll(fd, data_.data(), data_.size()); },
        VersionNeed::WhereUsed);
    switch (result.status) {
    case ReplaceStatus::Ok: return;
    case ReplaceStatus::CannotCreate:
    case ReplaceStatus::Moved: throw EFCreateError(fileName);
    case ReplaceStatus::NoKeptCopy:
        // Why is the front ends' to word; this stream only says nothing was written.
        throw EStreamError(FormatMessage(kNothingWritten, fileName));
    case ReplaceStatus::NotDurable:
    case ReplaceStatus::CannotWrite:
        // The file may hold anything now; the user must learn where its old
        // content is.
        if (result.onlyInVersion)
            throw EWriteError(FormatMessage(kRollbackNote, result.version));
        throw EWriteError();
    }
}
