#pragma once

#include "platform/core/problem.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// The history of the saves the editor writes. Before every write of a save
// its content is kept as a version, synced before the save is touched, in
// the user's private state folder:
//
//   STATE/velmo_e/history/        STATE is $XDG_STATE_HOME or ~/.local/state
//     index                       every save's folder, names, file and size:
//                                 a quick way in, made again from the folders
//     lock                        held by whoever changes the history
//     <16 hex digits>/            one folder per save
//       names                     the save's real paths, each ended by a NUL
//       identity                  its file (device, inode, birth time)
//       000001.asd, 000002.asd …  its versions, oldest first; each has the
//                                 modification time its content had
//       sums                      a line "NNNNNN.asd <SHA-256, 64 hex digits>"
//                                 per version, of the very bytes written,
//                                 appended and synced before the version
//                                 has its name (historysums.h)
//
// A save's folder is found from any of its names: by its real path (links
// followed), or by its file for a save that was moved or has other hard
// links. A recorded name that leads to another file while another recorded
// name still leads to the recorded one was split off (the game replaced one
// of two hard links): it gets a history of its own. The version a write in
// place starts from is also the copy its old content is put back from.
//
// Versions are kept until all saves' together hold more than 64 MiB. Then
// the oldest go, but never a save's oldest version nor its newest 50, and
// the newest version of each of the last 30 days and 12 months goes only
// after all others (HistoryLimits). A save's history outlives the save.
//
// A version counts once its sum is written, so only a sound version is
// trusted: one without a line in `sums` (kept by an earlier version of the
// editor, or whose line was lost or garbled) cannot be checked, nor can any
// where `sums` cannot be read. A line whose version is not there names a
// missing version, but for a trimmed one and the newest line, which a keep
// killed before naming its version leaves; a number used again takes the
// newest line of that name. A version that is no regular file is passed
// over, never opened for reading.

// What a version's bytes say against the sum recorded when it was kept.
enum class VersionIntegrity {
    NotVerified, // not looked at: VersionsOf reads no version
    Unchecked,   // cannot be checked: no sum of it can be read
    Sound,
    Damaged, // other bytes than its sum, or none that can be read
    Unknown, // cannot be checked: its save's sums cannot be read
};

// For test failures: the enumerator's name.
void PrintTo(VersionIntegrity integrity, std::ostream* os);

struct SaveVersion {
    std::string path;
    int64_t time; // when its content was written, in seconds since 1970
    int64_t size;
    VersionIntegrity integrity = VersionIntegrity::NotVerified;
};

// What a trim keeps. Nothing is trimmed while all saves' versions together
// hold at most `totalBytes`. Over it, a trim goes down to a sixteenth below
// it, taking first the versions that no rule below keeps, oldest first, then
// those kept only by their age, oldest first. A save's oldest version and its
// newest `keepNewest` are never trimmed. By age, a save keeps the newest
// version of each of the last `keepDays` days and of each of the last
// `keepMonths` months: days and months in local time, today and this month
// the first of them, counted back from `now`.
struct HistoryLimits {
    std::size_t keepNewest = 50;              // of each save, never trimmed
    uint64_t totalBytes = uint64_t{64} << 20; // of all saves, trimmed from the middle
    int keepDays = 30;
    int keepMonths = 12;
    std::optional<int64_t> now; // seconds since 1970; the clock when empty
};

struct KeptVersion {
    std::string path; // the version that holds the save's current content
    Problem problem;  // why none could be kept, when path is empty
};

// Keeps the content of the open save `save` (status `st`, real path
// `realPath`) as its newest version, unless that version already holds it.
KeptVersion KeepVersion(int save, const struct stat& st, const std::string& realPath,
                        const HistoryLimits& limits = {});

// The same for the save that `name` leads to, opened for reading.
KeptVersion KeepVersionOf(const std::string& name);

// Tells the history that the save at `realPath`, open as `was` (status
// `st`), has just been given the new file `now` by a rename, so that a save
// moved before its next keep is still found by its file. A history that
// cannot be changed is left as it is: that costs a moved save no more than
// its way back to its versions.
void FollowNewFile(int was, const struct stat& st, const std::string& realPath, int now);

struct SaveVersions {
    std::vector<SaveVersion> newestFirst;
    Problem problem;                    // why the history could not be read
    bool gone = false;                  // no file is under the name; its versions were found by it
    std::string folder{};               // the save's folder in the history, if it has one
    std::vector<std::string> missing{}; // versions its sums list that are not there (verified only)
    Problem sums{}; // why its sums cannot be read (verified only): no version is checked
};

// The versions kept of the save that `name` leads to; none, and no problem,
// when it has no history. Where no file is under `name` (nor its folder),
// those of the save last kept under it, with `gone`; a problem when there
// are none.
SaveVersions VersionsOf(const std::string& name);

// The copies that earlier versions of the editor left in the state folder
// when a write in place of a save named `baseName` was killed
// (BASE.DATE-TIME-NUMBER.old), so that they are listed rather than forgotten.
std::vector<std::string> EarlierRollbackCopies(const std::string& baseName);

// Which versions to remove when all saves' versions (each save's oldest
// first, their times the versions' modification times) together hold more
// than `limits.totalBytes`: as HistoryLimits tells, down to the limit itself.
std::vector<std::string> VersionsToTrim(const std::vector<std::vector<SaveVersion>>& saves,
                                        const HistoryLimits& limits);

// --- histories that outlive their saves ----------------------------------------------
//
// A save's versions stay when the save itself, or its folder (a removed
// Wine prefix), is gone: VersionsOf finds them by the name the save was
// kept under, the name given made absolute (its folders made real as far
// as they are there, the rest taken as written).

// One save with versions in the history.
struct KeptSave {
    std::vector<std::string> names; // its real paths when kept, first kept first
    std::string folder;             // its folder in the history
    std::size_t versions = 0;
    int64_t newest = 0;  // when the newest version's content was written
    bool exists = false; // whether one of its names still leads to a regular file
};

struct KeptSaves {
    std::vector<KeptSave> saves; // the newest first
    Problem problem;             // why the history could not be read
};

// Every save with at least one version; none, and no problem, when there is
// no history.
KeptSaves AllKeptSaves();

// Whether `name` leads into the history's folder, where nothing but the
// history writes.
bool IsInHistory(const std::string& name);

// --- the versions' sums ---------------------------------------------------------------

// The versions of the save that `name` leads to, as VersionsOf gives them,
// each read and checked against its sum, and those missing. Where the sums
// file cannot be read, every version is unknown, and `sums` says why; a
// version that cannot be read is damaged.
SaveVersions VerifiedVersionsOf(const std::string& name);

// One version (a path VersionsOf gave) checked against its sum; unknown
// when its save's sums cannot be read.
VersionIntegrity VerifyVersion(const std::string& versionPath);

// The same for `bytes` read from it, so that what is checked is what a
// caller goes on to use.
VersionIntegrity VerifyVersionBytes(const std::string& versionPath,
                                    const std::vector<uint8_t>& bytes);
