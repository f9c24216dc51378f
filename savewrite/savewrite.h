#pragma once

#include "platform/core/filedescriptor.h"
#include "platform/core/gameprocess.h"
#include "platform/core/problem.h"
#include "platform/core/writejournal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TQorFileDump;

// The one write of a save, for the window and the command line alike.
//
// Calling sequence:
//
//   SaveWriteOptions options;                 // how long to wait, what was loaded
//   SaveWriteOutcome outcome = WriteSave(path, edit, options);
//   if (outcome.status == SaveWriteStatus::GameRunning && user says yes)
//       options.whileGameRuns = true, outcome = WriteSave(path, edit, options);
//   if (outcome.status == SaveWriteStatus::ChangedSinceLoad && user says yes)
//       options.overwriteChanged = true, outcome = WriteSave(path, edit, options);
//   show the outcome
//
// WriteSave takes the save's lock, opens the file once, and reads, checks,
// keeps and writes through that one descriptor: its content is kept as a
// version in the history and copied to the .BAK, `edit` changes an image of
// that content, and the image replaces the save (see ReplaceOpenSave). The
// lock is let go before it returns, so a caller may ask the user anything
// without making other writers wait.
//
// Error rules: nothing is printed and no text is shown here; the outcome
// says what happened and the front ends word it. Every status but Written
// leaves the save as it was (or, with onlyInVersion, names the version that
// holds its old content), and a status before the copies (Busy to TooShort)
// leaves the older .BAK alone too. An exception from `edit` goes through
// after the copies are made and before anything is written.

enum class SaveWriteStatus {
    Written,
    Busy,             // another writer held the save's lock through the whole wait
    NoLock,           // no lock can be had (problem says why); no lock, no write
    OwnBackUpName,    // the save bears its own backup's name: the copy would be itself
    GameRunning,      // the game that owns the save runs (see `game`) and would write
                      // its own copy back over the edit
    ForeignLink,      // the path goes through a symbolic link (`link`) owned by neither
                      // the writer nor the owner of what it leads to (pathlinks.h)
    NameIsALink,      // options.followLink is off and the name is a link (`link`)
    CannotOpen,       // not a regular file the user may open for reading and writing
    CannotRead,       // opened, but reading it failed
    ChangedSinceLoad, // it no longer holds what options.loaded says was loaded
    TooShort,         // fewer bytes than both stat blocks need
    NoCopy,           // neither a version nor the .BAK could be made
    CannotReplace,    // the new content could not be made or put in place; nothing changed
    Moved,            // replaced or written by another program during the write
    CannotWrite,      // the write failed; the save holds its old content
    NotDurable,       // the save holds the new content, but its folder could not be
                      // synced (problem says why): it may not outlast a power cut
    Torn,             // an earlier write in place was cut short and was not undone, or
                      // its record cannot be read (see `recovery`); nothing written
                      // unless options.mayMendTorn
};

struct SaveWriteOptions {
    // How long to wait for another writer of the save (no limit when empty),
    // and what to call once when the wait has taken a second.
    std::optional<std::chrono::milliseconds> wait;
    std::function<void()> onWait;
    // The content the caller loaded and built its edit on. When the save
    // holds other bytes now (or is gone), the write is ChangedSinceLoad,
    // unless overwriteChanged; then a save that is gone is made anew.
    std::optional<std::vector<uint8_t>> loaded;
    bool overwriteChanged = false;
    // Whether to write while the game that owns the save runs (the user was
    // told and said so).
    bool whileGameRuns = false;
    // Off for a path the user gave for a copy (a restore elsewhere): a link
    // under that name is refused, never written through.
    bool followLink = true;
    // The window may write a save it could not load, making it.
    bool makeIfMissing = false;
    // Off for a restore, which puts back a whole file of any length: the
    // source was checked instead.
    bool needsBothBlocks = true;
    // Off for a restore, whose source the .BAK may be: then the history's
    // version is needed, and without it nothing is written.
    bool makeBackUp = true;
    // A restore of a source larger than any save (RestoreSource::file): its
    // whole content is copied in from this descriptor, never held in memory,
    // and `edit` is not called. Only by a new file renamed into place.
    int contentFrom = -1;
    // On for a restore of a whole file, which builds on nothing the save
    // holds: it may put right a save that an earlier write cut short left
    // torn (Torn otherwise), and that write's record is then set aside.
    bool mayMendTorn = false;
};

struct SaveWriteOutcome {
    SaveWriteStatus status = SaveWriteStatus::CannotOpen;
    // Why the status is what it is (NoLock, CannotOpen, CannotRead, NoCopy);
    // after the copies, why no version was kept, the .BAK then being the only
    // copy of the old content.
    Problem problem;
    // Why no .BAK was made: never a cause on its own, since the history's
    // version stands in for it, but said beside the outcome.
    Problem backupProblem;
    // NotDurable: why the save's folder could not be synced.
    Problem syncProblem;
    int64_t size = 0;                // TooShort: how many bytes the save holds
    std::string backup;              // the .BAK made of the old content
    std::string version;             // the history version that holds the old content
    std::optional<GameProcess> game; // GameRunning: which process
    std::string link;                // ForeignLink, NameIsALink: the link, as the path meets it
    bool onlyInVersion = false;      // a write in place failed and was not undone
    JournalRecovery recovery;        // how an earlier write cut short was settled
    std::vector<uint8_t> written;    // Written, NotDurable: the save's new content (none
                                     // when contentFrom)
};

// Changes the image of the save's current content into the new content.
using SaveEdit = std::function<void(TQorFileDump& image)>;

SaveWriteOutcome WriteSave(const std::string& path, const SaveEdit& edit,
                           const SaveWriteOptions& options);

// A seam for tests: while one lives, every write calls `hook` once its
// copies are made, just before the new content goes in, so that another
// program's write can be put exactly there.
class ScopedBeforeReplace {
public:
    explicit ScopedBeforeReplace(std::function<void()> hook);
    ~ScopedBeforeReplace();
    ScopedBeforeReplace(const ScopedBeforeReplace&) = delete;
    ScopedBeforeReplace& operator=(const ScopedBeforeReplace&) = delete;
};

// Before a save is read: an earlier write in place of it that was cut short
// is undone from its version (see writejournal.h). Done under the save's
// lock, and not at all while another writer holds it (that one's write is
// not cut short). Putting the old content back is the only write a read
// makes.
JournalRecovery RecoverSave(const std::string& path);

// The backup name a write of `path` copies the save to; empty when none can
// be made of the name (a wildcard).
std::string BackUpNameFor(const std::string& path);

// A whole file, read to be put back over a save.
struct RestoreSource {
    enum class Status {
        Read,
        Missing,    // nothing stands under the name
        NotPlain,   // a link, a folder or anything but a regular file
        NotYours,   // owned by neither the user nor the save's owner
        CannotRead, // error says why
        TooShort,   // cannot hold both stat blocks
        TooLarge,   // larger than any save
        IsTheSave,  // the save itself under another name
    };
    Status status = Status::CannotRead;
    int error = 0;
    int64_t size = 0;
    // Read: the whole file; of one larger than kLargestRestoreSource only
    // its first bytes, as far as the stats go, and `file` holds it open to
    // be copied in whole (SaveWriteOptions::contentFrom).
    std::vector<uint8_t> bytes;
    std::optional<FileDescriptor> file;
};

// The largest file taken as a save to restore.
inline constexpr int64_t kLargestRestoreSource = int64_t{64} << 20;

// Reads `source` to restore `save` from: never through a link, and only a
// regular file owned by the save's owner, or by the user where the user is
// no administrator or the file is in the user's own history (root restoring
// another user's save reads nothing that user could not have put there).
// Unless `force`, only a file between both blocks' size and
// kLargestRestoreSource; a larger one is not read whole.
RestoreSource ReadRestoreSource(const std::string& source, const std::string& save,
                                bool fromOwnHistory, bool force);
