#pragma once

#include "platform/core/savehistory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// A save's versions in its folder: "000001.asd", "000002.asd" …, oldest
// first, each a synced copy of the save with the modification time its
// content had.

namespace savehistory {

// "000012.asd" is version 12.
std::optional<long> VersionNumber(const std::string& name);

std::string VersionName(long number);

// The number of a save's newest version, 0 for none; none, with errno, when
// its folder cannot be listed. Only names are read, however many there are.
std::optional<long> NewestNumber(int folder);

// A save's versions, oldest first, their paths `prefix` followed by the
// name; none, with errno, when they cannot be listed.
std::optional<std::vector<SaveVersion>> VersionsIn(int folder, const std::string& prefix);

uint64_t BytesOf(const std::vector<SaveVersion>& versions);

struct AddedVersion {
    std::string name;
    std::string sum;
    uint64_t size;
};

// A copy of the save, synced before it has a name, with the time its content
// has, under the number after `last`. Its sum is of the bytes written, not
// of a second read, which could see others.
std::optional<AddedVersion> AddVersion(int folder, int save, const struct stat& st, long last);

} // namespace savehistory
