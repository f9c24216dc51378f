#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

// A write in place is journaled, so that one a kill or a power cut cut short
// is undone when the save is next touched (the hot-journal rule):
//
//   InPlaceRecord record(st, version, newContent);   // synced before the write
//   if (!record) refuse the write in place
//   ... write the save in place and sync it ...
//   record.Finish();                                 // removed, synced
//
// and, by whoever next opens the save, holding its lock:
//
//   JournalRecovery r = RecoverInPlaceWrite(fd, st);
//
// The record lies in STATE/velmo_e/journal/, named by the save's identity,
// and holds the version that has the old content and the new content's size
// and hash. A save that holds the new content or the old one is left as it
// is; anything else is a torn write and is put back from the version.

class InPlaceRecord {
public:
    InPlaceRecord(const struct stat& st, const std::string& version,
                  const std::vector<uint8_t>& newContent);
    ~InPlaceRecord() = default;
    InPlaceRecord(const InPlaceRecord&) = delete;
    InPlaceRecord& operator=(const InPlaceRecord&) = delete;

    // Whether the record is on disk; errno-style cause in error() otherwise.
    explicit operator bool() const { return !path_.empty(); }
    int error() const { return error_; }

    // The write is synced: the record goes.
    void Finish();

private:
    std::string path_;
    int error_ = 0;
};

struct JournalRecovery {
    enum class Result {
        NoRecord, // nothing was cut short
        Finished, // the record was left by a write that had got through
        Undone,   // the save held a mix and now holds its old content again
        Failed,   // the save holds a mix and its version could not be put back
    };
    Result result = Result::NoRecord;
    std::string version; // Undone, Failed: the version that holds the old content
};

// Looks for the record of an in-place write of the open save `fd` (status
// `st`) and settles it. The caller holds the save's lock.
JournalRecovery RecoverInPlaceWrite(int fd, const struct stat& st);

// A hash of a content, the same in every run.
uint64_t ContentHash(const std::vector<uint8_t>& bytes);
