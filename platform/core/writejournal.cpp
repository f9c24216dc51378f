/*
 * Keeps one small file for each save that is overwritten in place, and uses it to settle a write
 * that did not reach its end. InPlaceRecord puts that file on disk before the write and Finish
 * takes it away afterwards; RecoverInPlaceWrite works out the same name from the save's device and
 * inode, reads the file back and compares the save with it. The two sides meet only through that
 * name and a three-line text, so a change to either has to be made in the writing and the reading
 * alike.
 */
#include "platform/core/writejournal.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"
#include "platform/core/userfolders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace {

constexpr char kJournal[] = "journal";
constexpr char kHeading[] = "velmo_e in-place write";

// The name follows the file and not its path: device 0x803 and inode 0x1a2b give "803-1a2b.rec".
// Two 64-bit values need at most 38 characters with the ending null.
std::string RecordName(const struct stat& st)
{
    char text[64];
    std::snprintf(text, sizeof text, "%llx-%llx.rec", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

// The journal folder, made when `make`; empty when it cannot be had.
std::string JournalFolder(bool make)
{
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    if (!state)
        return {};
    std::string path = state.path + "/" + kJournal;
    if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name is turned down, as is a
    // folder that another user owns.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return path;
}

// Syncing a file does not make its name durable; a new or removed name outlasts a power cut only
// once its folder is synced too.
bool SyncFolder(const std::string& path)
{
    const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && ::fsync(folder.get()) == 0;
}

struct Record {
    std::string version;
    uint64_t size = 0;
    uint64_t hash = 0;
};

std::optional<Record> ReadRecord(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<uint8_t> bytes;
    if (file.get() < 0 || !ReadWhole(file.get(), bytes))
        return std::nullopt;
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::string heading;
    Record record;
    // Reads in the order the constructor writes: heading, version, size in decimal, hash in hex. A
    // missing or unreadable part makes the whole record count as absent.
    if (!std::getline(text, heading) || heading != kHeading ||
        !std::getline(text, record.version) || !(text >> record.size >> std::hex >> record.hash))
        return std::nullopt;
    return record;
}

bool PutBack(int fd, const std::string& version)
{
    const FileDescriptor kept(::open(version.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (kept.get() < 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !CopyAll(kept.get(), fd))
        return false;
    // The offset now equals the version's length, and cutting there drops what a longer write left
    // behind: 100 old bytes over a save of 150 leave 100.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    return end >= 0 && ::ftruncate(fd, end) == 0 && ::fsync(fd) == 0;
}

bool SameAsVersion(const std::vector<uint8_t>& content, const std::string& version)
{
    const FileDescriptor kept(::open(version.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<uint8_t> old;
    return kept.get() >= 0 && ReadWhole(kept.get(), old) && old == content;
}

} // namespace

uint64_t ContentHash(const std::vector<uint8_t>& bytes)
{
    // 64-bit FNV-1a. The result is stored on disk, so other constants would make existing records
    // fail to match.
    uint64_t hash = 14695981039346656037ULL;
    for (const uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

InPlaceRecord::InPlaceRecord(const struct stat& st, const std::string& version,
                             const std::vector<uint8_t>& newContent)
{
    const std::string folder = JournalFolder(true);
    if (folder.empty()) {
        error_ = errno != 0 ? errno : EACCES;
        return;
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%llu %llx\n",
                  static_cast<unsigned long long>(newContent.size()),
                  static_cast<unsigned long long>(ContentHash(newContent)));
    // For an empty new content the last line is "0 cbf29ce484222325".
    const std::string text = std::string(kHeading) + "\n" + version + "\n" + numbers;
    const OpenFolder open(folder);
    NewFile file(open.fd(), RecordName(st));
    if (!open || file.fd() < 0 || ::fchmod(file.fd(), 0600) != 0 ||
        !WriteAll(file.fd(), text.data(), text.size()) || !file.Flush() ||
        !file.ReplaceName(RecordName(st)) || !SyncFolder(folder)) {
        error_ = errno != 0 ? errno : EIO;
        return;
    }
    // Set only after every step above succeeded, as a non-empty path is what makes the object
    // true.
    path_ = folder + "/" + RecordName(st);
}

// Does nothing on a record that failed or is already finished. Destroying the object without this
// call leaves the file for RecoverInPlaceWrite to find.
void InPlaceRecord::Finish()
{
    if (path_.empty())
        return;
    ::unlink(path_.c_str());
    SyncFolder(FolderOf(path_));
    path_.clear();
}

JournalRecovery RecoverInPlaceWrite(int fd, const struct stat& st)
{
    const std::string folder = JournalFolder(false);
    if (folder.empty())
        return {};
    const std::string path = folder + "/" + RecordName(st);
    const std::optional<Record> record = ReadRecord(path);
    if (!record) {
        // A record cut short by a kill was written before its write began:
        // nothing was written in place then.
        ::unlink(path.c_str());
        return {};
    }
    std::vector<uint8_t> content;
    if (!ReadWhole(fd, content))
        return {JournalRecovery::Result::Failed, record->version};
    JournalRecovery recovery;
    // The cheap size test comes first, so the hash is computed only for a save of the right
    // length.
    if (content.size() == record->size && ContentHash(content) == record->hash) {
        recovery.result = JournalRecovery::Result::Finished;
    } else if (SameAsVersion(content, record->version)) {
        recovery.result = JournalRecovery::Result::NoRecord;
    } else if (PutBack(fd, record->version)) {
        recovery = {JournalRecovery::Result::Undone, record->version};
    } else {
        // The record stays on disk here, so a later call can try again.
        return {JournalRecovery::Result::Failed, record->version};
    }
    ::unlink(path.c_str());
    SyncFolder(folder);
    return recovery;
}
