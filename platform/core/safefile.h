#pragma once

#include <functional>
#include <string>

// Replacing a file's content so that a failure or a crash leaves either the
// old content or the new one, never a mix.
enum class ReplaceStatus {
    Ok,
    CannotCreate, // the new file could not be made or put in place
    CannotWrite,  // the content could not all be written or flushed
};

enum class InPlaceFallback {
    // When the folder refuses new files but the target is writable, write
    // the target in place rather than fail.
    Allowed,
    Never,
};

// Writes the new content through `write` (given a descriptor open for
// writing; it returns false on failure) into a file beside `target`, flushes
// it, gives it the target's permission bits and renames it over the target.
// A symbolic link is followed: the file it points to is replaced.
ReplaceStatus ReplaceFile(const std::string& target, const std::function<bool(int fd)>& write,
                          InPlaceFallback fallback);

// Writes all `size` bytes to `fd`, going on after short writes and signals.
bool WriteAll(int fd, const void* data, std::size_t size);
