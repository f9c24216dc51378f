#pragma once

#include <cstddef>
#include <string>

// The SHA-256 of `size` bytes at `data`, as 64 lowercase hex digits; empty
// when OpenSSL's library could not be opened or could not make it.
std::string Sha256Hex(const void* data, std::size_t size);
