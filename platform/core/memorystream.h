#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A growable byte buffer with a current position, loaded from and saved to
// whole files. Positions are signed 32-bit; a negative one reads and stores
// nothing.
class TMemoryStream {
public:
    // Moves the current position, counted from the first byte.
    int64_t Seek(int64_t offset) { return position_ = offset; }

    // Inline: a field is read at every stat access.
    // Copies up to `count` bytes from the current position, only those inside
    // the buffer, and returns how many were copied.
    int32_t Read(void* buffer, int32_t count)
    {
        const auto size = static_cast<int64_t>(data_.size());
        if (position_ < 0 || count <= 0 || position_ >= size)
            return 0;
        const auto taken = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
        std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(taken));
        position_ += taken;
        return taken;
    }

    // Stores `count` bytes at the current position, lengthening the buffer to
    // end with them; the gap after an old end is zero. Stores nothing at a
    // negative position or past the largest 32-bit position. Raises
    // EOutOfMemory, leaving the buffer unchanged, when it cannot grow.
    int32_t Write(const void* buffer, int32_t count)
    {
        if (position_ < 0 || count <= 0)
            return 0;
        const int64_t end = position_ + count;
        if (end > static_cast<int64_t>(data_.size()) && !GrowTo(end))
            return 0;
        std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
        position_ = end;
        return count;
    }

    // Replaces the buffer with the whole file. Raises EFOpenError (also for
    // anything that is not a regular file), EOutOfMemory or EReadError, and
    // leaves the buffer unchanged then.
    void LoadFromFile(const std::string& fileName);

    // Replaces the file's content with the buffer (see ReplaceSave). Raises
    // EFCreateError or EWriteError, leaving the file unchanged; only when a
    // write in place failed and the old content could not be put back, the
    // write error's text names where a copy of the old content lies. Where
    // the file could be written only in place and its old content could not
    // be kept, an EStreamError says why.
    void SaveToFile(const std::string& fileName) const;

    // Replaces the buffer with `bytes`, as a load of a file holding them would.
    void Assign(std::vector<uint8_t> bytes)
    {
        data_.swap(bytes);
        position_ = 0;
    }

    int32_t Size() const { return static_cast<int32_t>(data_.size()); }
    const std::vector<uint8_t>& Bytes() const { return data_; }

private:
    // False when `end` lies past the largest position.
    bool GrowTo(int64_t end);

    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};
