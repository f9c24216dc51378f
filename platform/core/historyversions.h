#pragma once

#include "platform/core/savehistory.h"

#include <cstdint>
#include <functional>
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

// The numbers of a save's versions, newest first; none, with errno, when its
// folder cannot be listed. Only names are read, however many there are.
std::optional<std::vector<long>> VersionNumbers(int folder);

// The newest of the versions `newestFirst` that is a regular file, open for
// reading, its name in `name`; -1 with errno ENOENT when there is none, else
// with the errno of a look that failed. One that is no regular file (a FIFO
// in its place) is passed over without being opened for reading, and no
// open waits.
int OpenNewestVersion(int folder, const std::vector<long>& newestFirst, std::string& name);

// A save's versions, oldest first, their paths `prefix` followed by the
// name; none, with errno, when they cannot be listed.
std::optional<std::vector<SaveVersion>> VersionsIn(int folder, const std::string& prefix);

uint64_t BytesOf(const std::vector<SaveVersion>& versions);

struct AddedVersion {
    std::string name;
    std::string sum;
    uint64_t size;
};

// Records a new version's sum under its name, before the version has it;
// false when it cannot.
using Recorder = std::function<bool(const std::string& name, const std::string& sum)>;

// A copy of the save, synced before it has a name, with the time its content
// has, under the first free number after `last`. Its sum is of the bytes
// written, not of a second read, which could see others, and is recorded
// before the version is named: no kill leaves a version without it.
std::optional<AddedVersion> AddVersion(int folder, int save, const struct stat& st, long last,
                                       const Recorder& record);

} // namespace savehistory
