#pragma once

#include "platform/core/fileidentity.h"
#include "platform/core/newfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A write in place is journaled, so that one a kill or a power cut cut short
// is undone when the save is next touched (the hot-journal rule):
//
//   InPlaceRecord record(fd, version, oldContent, newContent); // synced first
//   if (!record) refuse the write in place
//   ... write the save in place and sync it ...
//   record.Finish();                                           // removed, synced
//
// and, by whoever next opens the save, holding its lock:
//
//   JournalRecovery r = RecoverInPlaceWrite(fd);
//
// The record lies in STATE/velmo_e/journal/ under the save's device and
// inode, and names its save exactly: its identity (birth time included) and
// path, the version that holds the old content, and the old and the new
// content's size and SHA-256. It is applied only to the file it names, found
// under the path it names, when that file holds neither the old content nor
// the new; and only from a version whose SHA-256 is the old content's. A
// record of another file (an inode number given to a new file, a save moved
// away) is set aside beside it, never applied, and told once. Only a record
// that is not there ends: one that cannot be read stays, and the save may be
// torn.

class InPlaceRecord {
public:
    // For the open save `save`, about to be written in place from
    // `oldContent` to `newContent`, its old content kept in `version`.
    InPlaceRecord(int save, const std::string& version, const std::vector<uint8_t>& oldContent,
                  const std::vector<uint8_t>& newContent);
    ~InPlaceRecord() = default;
    InPlaceRecord(const InPlaceRecord&) = delete;
    InPlaceRecord& operator=(const InPlaceRecord&) = delete;

    // Whether the record is on disk; errno-style cause in error() otherwise.
    explicit operator bool() const { return !name_.empty(); }
    int error() const { return error_; }

    // The write is synced: the record goes.
    void Finish();

private:
    std::optional<OpenFolder> folder_;
    std::string name_;
    int error_ = 0;
};

struct JournalRecovery {
    enum class Result {
        NoRecord,   // nothing was cut short
        Finished,   // the record was left by a write that had got through
        Undone,     // the save held a mix and now holds its old content again
        Failed,     // the save holds a mix and its version could not be put back
        Damaged,    // the save holds a mix; its version is not the old content
                    // (its SHA-256 differs) and was not put back
        Unreadable, // a record is there but could not be read: the save may be torn
        SetAside,   // the record named another file and was moved out of the way
        Superseded, // a whole file was put back over what the record's write left;
                    // the record, where it was still there, was set aside
    };
    Result result = Result::NoRecord;
    std::string version;  // Undone, Failed, Damaged: the version named for the old content
    int error = 0;        // Failed, Unreadable: errno of the failed call
    std::string record;   // Unreadable: the record; SetAside, Superseded: where it lies now
    std::string recorded; // SetAside: the path the record names, where it could be read
};

// Looks for the record of an in-place write of the open save `fd` and
// settles it. The caller holds the save's lock. `fd` may be open for reading
// only: the one case that writes (putting the old content back) opens the
// file anew for writing.
JournalRecovery RecoverInPlaceWrite(int fd);

// After a whole file was put back over a save that a write cut short left
// torn: that write's record, named by the save's identity before, no longer
// tells of it and is set aside. The caller holds the save's lock.
JournalRecovery SetAsideSupersededRecord(const FileIdentity& save);
