#pragma once

#include "cli/statname.h"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that asks for something impossible; nothing has been touched.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One "STAT=VALUE" of set, already checked.
struct Assignment {
    StatRef stat;
    int32_t value;
};

// Checks every assignment the way the editor checks a box, before any file is
// read. Raises UsageError for an unknown stat, a stat named twice, or a value
// that the editor would refuse, with the editor's text.
std::vector<Assignment> ParseAssignments(const std::vector<std::string>& texts);

// Has the core's refusals of the editor's own folders told on `err` as the
// commands tell failures: a line in the command line's words, then the
// core's text. Called once, before any command.
void WordFolderProblems(std::ostream& err);

// Each command returns the process's exit status: 0 done, 1 failed or found
// something. Results go to `out`, errors and notes to `err`.
int Show(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// The writers wait for another writer of the save for at most `wait` (no
// limit when empty), saying so once after a second.
// Both writers refuse while the game that owns the save runs, unless `force`.
int Set(const std::string& path, const std::vector<Assignment>& assignments, bool dryRun,
        bool force, std::optional<std::chrono::milliseconds> wait, std::ostream& out,
        std::ostream& err);
int Check(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err);
// The versions kept in the save's history, newest first, numbered from 1.
// Of a save that is gone, or whose folder is, the versions kept under its
// name, with nothing to compare them with.
int History(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// Checks every version of the save's history against the SHA-256 recorded
// when it was kept: 1 when one is damaged, 0 when all are sound or were kept
// without a sum.
int VerifyHistory(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// Every save with versions kept, newest first, whether it is there or gone.
int HistoryOfAll(bool json, std::ostream& out, std::ostream& err);
// From the .BAK, or the history's version `version` (without one, the newest
// when there is no .BAK). A source that cannot be a save (too short, too
// large) is taken only with `force`. With `statsOnly`, only both copies of
// every stat are taken, from a version that holds both blocks, into the
// save as it is now. A save that is gone is made again, with the mode the
// user's umask gives, where its folder is still there. With `to`, the
// version goes there instead of over the save: a new file, or a save that is
// written as restore writes one; never a file of the history.
int Restore(const std::string& path, std::optional<int> version,
            const std::optional<std::string>& to, bool statsOnly, bool force,
            std::optional<std::chrono::milliseconds> wait, std::ostream& err);
// Compares two files, either of which may be "@N", version N of the other's
// save: the stats whose copies differ, then the other bytes that differ.
// 0 the same, 1 they differ, 2 trouble (as diff(1)).
int Diff(const std::string& a, const std::string& b, bool json, std::ostream& out,
         std::ostream& err);
