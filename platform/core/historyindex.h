#pragma once

#include "platform/core/fileidentity.h"

#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"
#include "platform/core/problem.h"
#include "platform/core/savehistory.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// Which of the history's folders is a save's: the index of all folders,
// each folder's own names and identity, and the look-up from a save's real
// path or file to its folder, under the history's lock.

namespace savehistory {

// A save's file, as every record kept across runs names it; unknown (no
// inode) in folders of an earlier version.
using Identity = FileIdentity;

inline bool Known(const Identity& file)
{
    return file.inode != 0;
}

// One save's folder and what it records.
struct SaveRecord {
    std::string id;
    Identity file;      // of the save when last kept; unknown in older folders
    uint64_t bytes = 0; // of all its versions
    std::vector<std::string> names;
};

// The history's folders in one file, so that a keep reads one file however
// many saves there are. Each folder holds its own synced names and identity,
// which are what count: the index is made again from them when it is
// missing, damaged or behind them.
struct Index {
    uint64_t folders = 0; // folders in the history, to see ones made without the index
    std::vector<SaveRecord> saves;
};

// Whether a save is still there under one of its recorded names.
bool AnyNameLeadsToAFile(const SaveRecord& save);

struct Fault {
    std::string where;
    int error;
};

// A save's folder's own files, as far as they are whole.
struct FolderFiles {
    std::optional<std::vector<std::string>> names; // none when missing or damaged
    Identity file;
};

// The history folder and its index, for one keep or one look.
class History {
public:
    // Opens the history, made when `make` holds. False with `problem` for a
    // refused folder, with `fault` for a failure, else (not made) there is
    // none.
    bool Open(bool make);

    // Keeps other writers of the history out until the end.
    bool Lock();

    bool LoadIndex();

    // The save `st` at `realPath`: its record, or none. With `write`, a name
    // split off from a save is taken out of that save's names.
    std::optional<std::size_t> Find(const std::string& realPath, const struct stat& st,
                                    const Identity& now, bool write);

    // A save's folder, judged as our own.
    std::optional<OpenFolder> Folder(const std::string& id);

    // A folder for a save not yet kept: named after its real path, or after
    // that with a number where another save took the name.
    std::optional<std::size_t> NewSave(const std::string& realPath);

    // Records `realPath` and `now` in the save's folder, as they are not yet;
    // whether the names were written, for the folder's sync.
    std::optional<bool> Record(std::size_t at, int folder, const std::string& realPath,
                               const Identity& now);

    void Added(std::size_t at, uint64_t bytes);

    // Over the cap, trims down to a sixteenth below it, so that the next
    // keeps need not look at every save again.
    void Trim(const HistoryLimits& limits);

    std::size_t SaveCount() const { return index_.saves.size(); }

    // The save last kept under `path`, whose file is gone: found by that
    // name, or by the folder named after it where its names are lost.
    std::optional<std::size_t> FindGone(const std::string& path);

    // Makes the index again where a folder's own files say otherwise.
    bool CheckAll();

    // Writes the index where it changed. One that cannot be written is
    // removed rather than left behind the folders.
    bool WriteIndex();

    const SaveRecord& Save(std::size_t at) const { return index_.saves[at]; }
    int top() const { return folder_->fd(); }
    const std::string& path() const { return path_; }
    std::string In(const std::string& name) const { return path_ + "/" + name; }

    bool Fail(const std::string& where, int error = errno);

    Problem problem; // a folder of the history refused
    std::optional<Fault> fault;

private:
    bool Recorded(const std::string& id) const;

    // Whether folders came or went without the index (a kill, an earlier
    // version of the editor), where the file system counts them.
    bool FoldersChanged(const Index& index) const;

    bool ReadFolderFiles(const std::string& id, FolderFiles& files);

    // The index made again from the folders: every folder is in it, one
    // whose names are lost with none, to be found by its file or by the
    // hash of its first name.
    bool Rebuild();

    // Whether `realPath` was split off from `save`: it leads to another
    // file than the recorded one, which another of its names still leads to.
    static bool SplitOff(const SaveRecord& save, const std::string& realPath, const Identity& now);

    // Whether the file `now` is the save `save` under a name not recorded:
    // moved, or another hard link. None of its recorded names may lead to
    // another file then: that would be a new file given the number of a
    // deleted one.
    static bool MovedHere(const SaveRecord& save, const struct stat& st, const Identity& now);

    std::optional<std::size_t> Lookup(const std::string& realPath, const struct stat& st,
                                      const Identity& now, bool& stale);

    // Reads the save's folder's own files: the index is behind when they
    // say otherwise; where they are lost, the index's record is what is left.
    bool Check(std::size_t at, bool& stale);

    // Takes a name split off from a save out of its names.
    bool LeaveSave(std::size_t at, const std::string& realPath);

    std::string path_;
    std::optional<OpenFolder> folder_;
    std::optional<FileDescriptor> lock_;
    Index index_;
    std::vector<std::size_t> splitFrom_;
    FolderFiles checked_;
    bool namesLost_ = false;
    bool fileLost_ = false;
    bool namesChanged_ = false;
    bool sizesChanged_ = false;
};

} // namespace savehistory
