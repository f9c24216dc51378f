#pragma once

#include "platform/core/savehistory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The sums of a save's versions: its folder's file `sums`, a line
// "NNNNNN.asd <SHA-256 in hex>" per version, of the very bytes written.

namespace savehistory {

// Each version's file name and the SHA-256 of its content, in hex.
using Sums = std::map<std::string, std::string, std::less<>>;

// None, with errno, when the file is there but cannot be read.
std::optional<Sums> ReadSums(int folder);

// Records the sum of the version `name`, in place of the line of any
// earlier version of that name.
bool RecordSum(int folder, const std::string& name, const std::string& sum);

// Takes the lines of versions removed from the history (paths "<id>/NAME"
// in the folder `history`) out of their saves' sums. A line that stays
// through a failure speaks of no version that is there.
void ForgetSums(int history, const std::vector<std::string>& versions);

VersionIntegrity Against(const Sums& sums, const std::string& name,
                         const std::vector<uint8_t>& bytes);

// Reads the version `name` only when it has a sum to be checked against.
VersionIntegrity IntegrityOf(int folder, const Sums& sums, const std::string& name);

} // namespace savehistory
