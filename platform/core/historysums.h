#pragma once

#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The sums of a save's versions: its folder's file `sums`, one line
// "NNNNNN.asd <SHA-256 in hex>" per version, of the very bytes written.
// A keep appends its version's line, synced, before the version has its
// name, so that no version is there without one; a later line of a name
// counts over an earlier. A trim appends "NNNNNN.asd trimmed" for each
// version it is about to remove, then writes the file again without them:
// a kill anywhere in a trim leaves no version that looks lost.

namespace savehistory {

// What a save's sums file says, line by line, the later over the earlier.
struct Sums {
    std::map<std::string, std::string, std::less<>> of; // version name to sum
    std::set<std::string, std::less<>> trimmed;         // on their way out
    std::string newest;                                 // the highest-numbered name with a sum
};

// None, with errno, when the file is there but cannot be read. Lines that
// are not whole (a garbled file, a torn last line) are passed over.
std::optional<Sums> ReadSums(int folder);

// The number of the newest line at the end of the sums, which is the
// newest version's unless a kill or a hand came between; none where the
// end holds no whole line with a sum (no sums, garbage, a trim's marks).
// Reads only the end, however many versions there are.
std::optional<long> NewestSummed(int folder);

// Appends and syncs the line of the version `name`; a sums file made by it
// has its name synced too. False, with errno, when it cannot.
bool AppendSum(const OpenFolder& folder, const std::string& name, const std::string& sum);

// Marks the versions a trim is about to remove (paths "<id>/NAME" in the
// folder `history`) in their saves' sums; those whose mark could not be
// synced are left out of what it gives back, and stay.
std::vector<std::string> MarkTrimmed(int history, const std::vector<std::string>& versions);

// Writes the sums of the saves of the removed `versions` again without
// their lines, so that a save's sums grow with its versions alone. One that
// cannot be written keeps the marks, which say the same.
void ForgetSums(int history, const std::vector<std::string>& versions);

// Cannot be checked (Unchecked) without a line of its own.
VersionIntegrity Against(const Sums& sums, const std::string& name,
                         const std::vector<uint8_t>& bytes);

// Reads the version `name` only when it is a regular file with a sum to be
// checked against.
VersionIntegrity IntegrityOf(int folder, const Sums& sums, const std::string& name);

// The names in `folder` that have a sum but no version among `present` (its
// regular versions): removed, or replaced by something else. The newest line
// is not among them when nothing is under its name: a keep killed before it
// gave the version its name leaves that line, and the next keep writes it
// again.
std::vector<std::string> MissingVersions(int folder, const Sums& sums,
                                         const std::vector<SaveVersion>& present);

} // namespace savehistory
