#pragma once

#include <cstddef>
#include <string>

// Digests as lowercase hex digits; empty when OpenSSL's library could not be
// opened or could not make one.

// SHA-256 (64 digits), the history's and the journal's sums.
std::string Sha256Hex(const void* data, std::size_t size);

// SHA-1 (40 digits), which Steam Cloud records of its files.
std::string Sha1Hex(const void* data, std::size_t size);
