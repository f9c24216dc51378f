#include "platform/core/writejournal.h"

#include "platform/core/digests.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/userfolders.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kJournal[] = "journal";
constexpr char kHeading[] = "velmo_e in-place write 2";
constexpr char kRecordSuffix[] = ".rec";

std::string RecordName(const FileIdentity& file)
{
    char text[64];
    std::snprintf(text, sizeof text, "%llx-%llx%s", static_cast<unsigned long long>(file.device),
                  static_cast<unsigned long long>(file.inode), kRecordSuffix);
    return text;
}

struct Content {
    uint64_t size = 0;
    std::string sha256;

    bool Holds(const std::vector<uint8_t>& bytes) const
    {
        // No sum (the digest library could not be opened) matches nothing.
        return !sha256.empty() && bytes.size() == size &&
               Sha256Hex(bytes.data(), bytes.size()) == sha256;
    }
};

Content ContentOf(const std::vector<uint8_t>& bytes)
{
    return {bytes.size(), Sha256Hex(bytes.data(), bytes.size())};
}

struct Record {
    FileIdentity file;
    std::string path;
    std::string version;
    Content old;
    Content fresh;
};

// One line per field; the paths with their length first, as a name may hold
// any byte but NUL.
std::string RecordText(const Record& record)
{
    const auto number = [](auto value) { return std::to_string(value); };
    const auto path = [&number](const std::string& text) {
        return number(text.size()) + " " + text;
    };
    return std::string(kHeading) + "\nfile " + number(record.file.device) + " " +
           number(record.file.inode) + " " + (record.file.hasBirth ? "1 " : "0 ") +
           number(record.file.bornSeconds) + " " + number(record.file.bornNanoseconds) + "\npath " +
           path(record.path) + "\nversion " + path(record.version) + "\nold " +
           number(record.old.size) + " " + record.old.sha256 + "\nnew " +
           number(record.fresh.size) + " " + record.fresh.sha256 + "\n";
}

class RecordReader {
public:
    explicit RecordReader(std::string_view text) : rest_(text) {}

    bool Word(std::string_view word)
    {
        if (rest_.substr(0, word.size()) != word)
            return false;
        rest_.remove_prefix(word.size());
        return true;
    }

    template <typename Number> bool Read(Number& value)
    {
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        if (error != std::errc() || end == rest_.data())
            return false;
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        return true;
    }

    bool Path(std::string& path)
    {
        std::size_t length = 0;
        if (!Read(length) || !Word(" ") || length > rest_.size())
            return false;
        path = std::string(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return true;
    }

    bool Sum(Content& content)
    {
        if (!Read(content.size) || !Word(" ") || rest_.size() < 64)
            return false;
        content.sha256 = std::string(rest_.substr(0, 64));
        rest_.remove_prefix(64);
        return true;
    }

    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

std::optional<Record> ParseRecord(const std::vector<uint8_t>& bytes)
{
    RecordReader in(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Record record;
    int hasBirth = 0;
    if (in.Word(kHeading) && in.Word("\nfile ") && in.Read(record.file.device) && in.Word(" ") &&
        in.Read(record.file.inode) && in.Word(" ") && in.Read(hasBirth) && in.Word(" ") &&
        in.Read(record.file.bornSeconds) && in.Word(" ") && in.Read(record.file.bornNanoseconds) &&
        in.Word("\npath ") && in.Path(record.path) && in.Word("\nversion ") &&
        in.Path(record.version) && in.Word("\nold ") && in.Sum(record.old) && in.Word("\nnew ") &&
        in.Sum(record.fresh) && in.Word("\n") && in.AtEnd() && (hasBirth == 0 || hasBirth == 1)) {
        record.file.hasBirth = hasBirth == 1;
        return record;
    }
    return std::nullopt;
}

struct Journal {
    std::optional<OpenFolder> folder;
    std::string path;
    // When there is no folder: errno of a journal folder that is there but
    // could not be opened; 0 where there is none of ours (none made yet, or
    // the state folder or the journal's name refused, which is told).
    int error = 0;
};

// The journal folder, judged as every private folder of ours; made when
// `make`.
Journal OpenJournal(bool make)
{
    Journal journal;
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    if (!state)
        return journal;
    journal.path = state.path + "/" + kJournal;
    const OpenFolder parent(state.path);
    if (!parent) {
        journal.error = errno;
        return journal;
    }
    PrivateFolder found = OpenPrivateFolder(parent.fd(), kJournal, journal.path, make);
    if (found.folder)
        journal.folder.emplace(std::move(*found.folder));
    else if (!found.problem && found.error != ENOENT)
        journal.error = found.error;
    return journal;
}

// Makes a new or removed name in the journal durable. A file system that
// cannot sync a folder (EINVAL) keeps its names as it keeps them.
bool SyncNames(const OpenFolder& folder)
{
    return folder.Sync() || errno == EINVAL;
}

// A writer killed between naming its new record and renaming it leaves the
// hidden name behind. Taken under the journal's lock, which every maker of a
// record holds, so none of them is still on its way.
void RemoveKilledWritersRecords(int folder)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name.size() > 13 && name.substr(0, 9) == ".velmo_e." &&
            name.substr(name.size() - 4) == ".tmp")
            leftovers.emplace_back(name);
    }
    ::closedir(entries);
    for (const std::string& name : leftovers) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_nlink == 1)
            ::unlinkat(folder, name.c_str(), 0);
    }
}

// The journal's lock, held while a record is made: short, and never while
// anyone is asked anything.
class JournalLock {
public:
    explicit JournalLock(int folder) : folder_(folder)
    {
        int result = 0;
        do
            result = ::flock(folder_, LOCK_EX);
        while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~JournalLock()
    {
        if (held_)
            ::flock(folder_, LOCK_UN);
    }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;
    explicit operator bool() const { return held_; }

private:
    int folder_;
    bool held_ = false;
};

// Moves a record that names no file it could be applied to out of the way,
// under a name of its own: kept for whoever wants to look, never applied.
JournalRecovery SetAside(const Journal& journal, const std::string& name, std::string recorded)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string stem = name.substr(0, name.size() - std::string_view(kRecordSuffix).size());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string aside =
            stem + "." +
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() +
                           attempt) +
            ".set-aside";
        if (::renameat2(journal.folder->fd(), name.c_str(), journal.folder->fd(), aside.c_str(),
                        RENAME_NOREPLACE) == 0) {
            SyncNames(*journal.folder);
            JournalRecovery recovery;
            recovery.result = JournalRecovery::Result::SetAside;
            recovery.record = journal.path + "/" + aside;
            recovery.recorded = std::move(recorded);
            return recovery;
        }
        if (errno != EEXIST)
            break;
    }
    JournalRecovery recovery;
    recovery.result = JournalRecovery::Result::Unreadable;
    recovery.error = errno;
    recovery.record = journal.path + "/" + name;
    return recovery;
}

// The record is settled: it goes.
void Remove(const Journal& journal, const std::string& name)
{
    if (::unlinkat(journal.folder->fd(), name.c_str(), 0) == 0)
        SyncNames(*journal.folder);
}

JournalRecovery WithVersion(JournalRecovery::Result result, const Record& record, int error = 0)
{
    JournalRecovery recovery;
    recovery.result = result;
    recovery.version = record.version;
    recovery.error = error;
    return recovery;
}

// A descriptor of the open file `fd` that may write it: `fd` itself or the
// same file opened anew.
int WritableFile(int fd, std::optional<FileDescriptor>& reopened)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR)
        return fd;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    reopened.emplace(::open(proc.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return reopened->get();
}

bool PutBack(int fd, const std::vector<uint8_t>& bytes)
{
    std::optional<FileDescriptor> reopened;
    const int to = WritableFile(fd, reopened);
    return to >= 0 && ::lseek(to, 0, SEEK_SET) == 0 && WriteAll(to, bytes.data(), bytes.size()) &&
           ::ftruncate(to, static_cast<off_t>(bytes.size())) == 0 && ::fsync(to) == 0;
}

// The version's bytes, when it is a regular file that can be read; none,
// with errno, otherwise.
std::optional<std::vector<uint8_t>> ReadVersion(const std::string& version)
{
    const FileDescriptor kept(
        ::open(version.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (kept.get() < 0 || ::fstat(kept.get(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWhole(kept.get(), bytes))
        return std::nullopt;
    return bytes;
}

} // namespace

InPlaceRecord::InPlaceRecord(int save, const std::string& version,
                             const std::vector<uint8_t>& oldContent,
                             const std::vector<uint8_t>& newContent)
{
    const std::optional<FileIdentity> file = FileIdentityOf(save);
    const std::string path = RealPathOf(save);
    if (!file || path.empty()) {
        error_ = errno != 0 ? errno : ENOENT;
        return;
    }
    Journal journal = OpenJournal(true);
    if (!journal.folder) {
        error_ = journal.error != 0 ? journal.error : EACCES;
        return;
    }
    const Content before = ContentOf(oldContent);
    const Content after = ContentOf(newContent);
    // A record that cannot tell the contents apart could not be applied.
    if (before.sha256.empty() || after.sha256.empty()) {
        error_ = ELIBACC;
        return;
    }
    const std::string name = RecordName(*file);
    const std::string text = RecordText({*file, path, version, before, after});
    const int folder = journal.folder->fd();
    const JournalLock lock(folder);
    if (!lock) {
        error_ = errno;
        return;
    }
    RemoveKilledWritersRecords(folder);
    NewFile record(folder, name);
    if (record.fd() < 0 || ::fchmod(record.fd(), 0600) != 0 ||
        !WriteAll(record.fd(), text.data(), text.size()) || !record.Flush() ||
        !record.ReplaceName(name) || !SyncNames(*journal.folder)) {
        error_ = errno != 0 ? errno : EIO;
        return;
    }
    folder_.emplace(std::move(*journal.folder));
    name_ = name;
}

void InPlaceRecord::Finish()
{
    if (name_.empty())
        return;
    if (::unlinkat(folder_->fd(), name_.c_str(), 0) == 0)
        SyncNames(*folder_);
    name_.clear();
}

JournalRecovery RecoverInPlaceWrite(int fd)
{
    const Journal journal = OpenJournal(false);
    if (!journal.folder) {
        if (journal.error == 0)
            return {};
        JournalRecovery recovery;
        recovery.result = JournalRecovery::Result::Unreadable;
        recovery.error = journal.error;
        recovery.record = journal.path;
        return recovery;
    }
    const std::optional<FileIdentity> file = FileIdentityOf(fd);
    if (!file) {
        JournalRecovery recovery;
        recovery.result = JournalRecovery::Result::Failed;
        recovery.error = errno;
        return recovery;
    }
    const std::string name = RecordName(*file);
    const FileDescriptor recordFile(::openat(journal.folder->fd(), name.c_str(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::vector<uint8_t> bytes;
    struct stat st {};
    if (recordFile.get() < 0 && errno == ENOENT)
        return {};
    // A link in its place, like anything but a regular file, is no record.
    if (recordFile.get() < 0 && errno == ELOOP)
        return SetAside(journal, name, {});
    if (recordFile.get() < 0 || ::fstat(recordFile.get(), &st) != 0 ||
        (S_ISREG(st.st_mode) && !ReadWhole(recordFile.get(), bytes))) {
        // The record stays: it may be there to be read another time.
        JournalRecovery recovery;
        recovery.result = JournalRecovery::Result::Unreadable;
        recovery.error = errno;
        recovery.record = journal.path + "/" + name;
        return recovery;
    }
    // A record is renamed into place whole, so one that does not read as a
    // record was damaged: it names nothing that can be trusted.
    const std::optional<Record> record =
        S_ISREG(st.st_mode) ? ParseRecord(bytes) : std::optional<Record>();
    if (!record)
        return SetAside(journal, name, {});
    const std::optional<FileIdentity> named =
        FileIdentityAt(AT_FDCWD, record->path.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!SameFile(record->file, *file) || !named || !SameFile(record->file, *named))
        return SetAside(journal, name, record->path);

    std::vector<uint8_t> content;
    if (!ReadWhole(fd, content))
        return WithVersion(JournalRecovery::Result::Failed, *record, errno);
    if (record->fresh.Holds(content)) {
        Remove(journal, name);
        JournalRecovery recovery;
        recovery.result = JournalRecovery::Result::Finished;
        return recovery;
    }
    if (record->old.Holds(content)) {
        // Cut short before its first byte went in.
        Remove(journal, name);
        return {};
    }
    const std::optional<std::vector<uint8_t>> old = ReadVersion(record->version);
    if (!old)
        return WithVersion(JournalRecovery::Result::Failed, *record, errno);
    if (!record->old.Holds(*old))
        return WithVersion(JournalRecovery::Result::Damaged, *record);
    if (!PutBack(fd, *old))
        return WithVersion(JournalRecovery::Result::Failed, *record, errno);
    Remove(journal, name);
    return WithVersion(JournalRecovery::Result::Undone, *record);
}

JournalRecovery SetAsideSupersededRecord(const FileIdentity& save)
{
    JournalRecovery recovery;
    recovery.result = JournalRecovery::Result::Superseded;
    const Journal journal = OpenJournal(false);
    if (!journal.folder)
        return recovery;
    // A write in place of the restore itself has already replaced the record
    // with its own and removed that: then nothing is left to set aside.
    const JournalRecovery aside = SetAside(journal, RecordName(save), {});
    if (aside.result == JournalRecovery::Result::SetAside)
        recovery.record = aside.record;
    return recovery;
}
