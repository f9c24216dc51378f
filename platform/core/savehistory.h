#pragma once

#include <cstdint>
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
//                                 per version, of the very bytes written
//                                 and synced; replaced whole in one rename
//
// A save's folder is found from any of its names: by its real path (links
// followed), or by its file for a save that was moved or has other hard
// links. A recorded name that leads to another file while another recorded
// name still leads to the recorded one was split off (the game replaced one
// of two hard links): it gets a history of its own. The version a write in
// place starts from is also the copy its old content is put back from.
//
// A version without a line in `sums` (kept by an earlier version of the
// editor, or when a kill came between its name and the sums) is unchecked,
// not damaged. A line whose version is gone is ignored, and replaced when
// the number is used again; trimmed versions lose theirs.

// What a version's bytes say against the sum recorded when it was kept.
enum class VersionIntegrity {
    NotVerified, // not looked at: VersionsOf reads no version
    Unchecked,   // no sum was recorded
    Sound,
    Damaged, // other bytes than its sum, or none that can be read
};

struct SaveVersion {
    std::string path;
    int64_t time; // when its content was written, in seconds since 1970
    int64_t size;
    VersionIntegrity integrity = VersionIntegrity::NotVerified;
};

struct HistoryLimits {
    std::size_t keepNewest = 50;              // of each save, never trimmed
    uint64_t totalBytes = uint64_t{64} << 20; // of all saves, trimmed from the middle
};

struct KeptVersion {
    std::string path;    // the version that holds the save's current content
    std::string problem; // why none could be kept, when path is empty
    int error = 0;       // errno of the failure, when there was one
};

// Keeps the content of the open save `save` (status `st`, real path
// `realPath`) as its newest version, unless that version already holds it.
KeptVersion KeepVersion(int save, const struct stat& st, const std::string& realPath,
                        const HistoryLimits& limits = {});

// The same for the save that `name` leads to, opened for reading.
KeptVersion KeepVersionOf(const std::string& name);

struct SaveVersions {
    std::vector<SaveVersion> newestFirst;
    std::string problem; // why the history could not be read
    int error = 0;       // errno of the failure, when there was one
};

// The versions kept of the save that `name` leads to; none, and no problem,
// when it has no history.
SaveVersions VersionsOf(const std::string& name);

// The copies that earlier versions of the editor left in the state folder
// when a write in place of a save named `baseName` was killed
// (BASE.DATE-TIME-NUMBER.old), so that they are listed rather than forgotten.
std::vector<std::string> EarlierRollbackCopies(const std::string& baseName);

// Which versions to remove when all saves' versions (each save's oldest
// first) together hold more than the limit: never a save's oldest one nor
// its newest `keepNewest`; of the rest the oldest go first.
std::vector<std::string> VersionsToTrim(const std::vector<std::vector<SaveVersion>>& saves,
                                        const HistoryLimits& limits);

// --- the versions' sums ---------------------------------------------------------------

// The versions of the save that `name` leads to, as VersionsOf gives them,
// each read and checked against its sum. A sums file that cannot be read is
// a problem; a version that cannot be read is damaged.
SaveVersions VerifiedVersionsOf(const std::string& name);

// One version (a path VersionsOf gave) checked against its sum; unchecked
// also when its save's sums cannot be read.
VersionIntegrity VerifyVersion(const std::string& versionPath);

// The same for `bytes` read from it, so that what is checked is what a
// caller goes on to use.
VersionIntegrity VerifyVersionBytes(const std::string& versionPath,
                                    const std::vector<uint8_t>& bytes);
