#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Moving whole contents between descriptors, going on after short transfers
// and signals.

// Reads from the offset of `fd` until `size` bytes are in or the file ends;
// how many came, or -1 on an error.
ssize_t ReadUpTo(int fd, void* buffer, std::size_t size);

// Writes all `size` bytes to `fd`.
bool WriteAll(int fd, const void* data, std::size_t size);

// Copies the whole of `from`, from its first byte, to `to` at its offset.
bool CopyAll(int from, int to);

// Reads the whole file from its first byte into `bytes`, however long it has
// grown since its status was taken. False with errno on a read error.
bool ReadWhole(int fd, std::vector<uint8_t>& bytes);

// Whether two files hold the same bytes, each read from its first byte.
bool SameContent(int a, int b);

// The same, but none, with errno, when either could not be read: a failed
// read is no answer.
std::optional<bool> CompareContent(int a, int b);

// Whether the regular file `name` can be read and holds other bytes than
// `bytes`.
bool FileDiffersFrom(const std::string& name, const std::vector<uint8_t>& bytes);
