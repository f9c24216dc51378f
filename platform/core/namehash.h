#pragma once

#include <cstdint>
#include <string_view>

// 64-bit FNV-1a: the same in every program of ours and in every run, unlike
// std::hash, so that a name made from it (a lock file, a history folder, a
// hidden temporary name) is found again by the next writer.
inline uint64_t NameHash(std::string_view text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}
