#pragma once

#include "components/qorfileio.h"
#include "platform/core/problem.h"
#include "platform/core/writejournal.h"
#include "savedata/savedata.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

// Reading saves and their versions for the commands, with failures worded
// in the command line's own language: a reason from the system rather than
// the component's text, which gives none. A problem of the core is worded
// on a line of its own, after one saying what failed.

// Reads the whole of `path` into `image`. Empty when it was read, else one
// line saying what failed and why ("cannot open X: No such file or
// directory").
std::string ReadImage(const std::string& path, TQorFileDump& image);

// The same for a save as it is now: an earlier write of it cut short is
// first undone, and that is told on `err` as is any failure.
bool LoadSave(const std::string& path, TQorFileDump& image, std::ostream& err);

// Says how an earlier write of `path` cut short was settled, if it was.
void TellRecovery(const std::string& path, const JournalRecovery& recovery, std::ostream& err);

// Says that the history of `save` could not be read, and the core's reason.
void TellHistoryProblem(const std::string& save, const Problem& problem, std::ostream& err);

// That the history of `save` holds `count` versions, none numbered `number`.
void TellNoSuchVersion(const std::string& save, int number, std::size_t count, std::ostream& err);

// The file of version `number` of `save` (1 is the newest), or nothing
// after saying on `err` why there is none.
std::optional<std::string> FindVersion(const std::string& save, int number, std::ostream& err);

// One copy of a stat, or nothing where the file ends before it.
std::optional<uint16_t> ReadCopy(TQorFileDump& image, const StatBlock& block, StatKind kind,
                                 StatCopy copy);
