#include "platform/core/savehistory.h"

#include "platform/core/exceptions.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/namehash.h"
#include "platform/core/newfile.h"
#include "platform/core/userfolders.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <optional>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char kHistory[] = "history";
constexpr char kIndex[] = "index";
constexpr char kLock[] = "lock";
constexpr char kNames[] = "names";
constexpr char kIdentity[] = "identity";
constexpr char kVersionSuffix[] = ".asd";
constexpr char kVersionStem[] = "version"; // the name a version is made under
constexpr char kIndexHeader[] = "velmo_e history index 1";
constexpr int kSameIdAttempts = 100;

constexpr char kCannotOpen[] = "ﾌｧｲﾙ %s は開けません";
constexpr char kCannotKeep[] = "元のﾃﾞｰﾀを %s に保存できません";
constexpr char kCannotRead[] = "履歴 %s を読み込めません";

// --- small files ------------------------------------------------------------------

// The entries of a folder; none, with errno, when it cannot be listed whole.
std::optional<std::vector<std::string>> EntriesOf(int folder)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return std::nullopt;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int error = errno;
    ::closedir(entries);
    errno = error;
    if (error != 0)
        return std::nullopt;
    return names;
}

enum class FileState { Read, Missing, Failed };

struct SmallFile {
    FileState state;
    std::string text;
};

// A file of ours in `folder`; Failed, with errno, when it is there but cannot
// be read (nor is a plain file).
SmallFile ReadSmall(int folder, const char* name)
{
    const FileDescriptor file(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return {errno == ENOENT ? FileState::Missing : FileState::Failed, {}};
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return {FileState::Failed, {}};
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {FileState::Failed, {}};
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {FileState::Failed, {}};
        if (got == 0)
            return {FileState::Read, text};
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Replaces `name` in `folder` whole; synced when `durable`.
bool WriteSmall(int folder, const char* name, const std::string& text, bool durable)
{
    RemoveOurLeftovers(folder, name);
    NewFile file(folder, name);
    if (file.fd() < 0) {
        errno = file.error();
        return false;
    }
    return ::fchmod(file.fd(), 0600) == 0 && WriteAll(file.fd(), text.data(), text.size()) &&
           (!durable || file.Flush()) && file.ReplaceName(name);
}

// Fields each ended by a NUL; none when the text does not end with one, as
// a file cut short does not.
std::optional<std::vector<std::string>> FieldsOf(const std::string& text)
{
    if (!text.empty() && text.back() != '\0')
        return std::nullopt;
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

std::string FieldsText(const std::vector<std::string>& fields)
{
    std::string text;
    for (const std::string& field : fields)
        text += field + '\0';
    return text;
}

std::optional<uint64_t> NumberOf(const std::string& text)
{
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// A save's names: real paths, so each begins with a slash.
std::optional<std::vector<std::string>> NamesOf(const std::string& text)
{
    std::optional<std::vector<std::string>> names = FieldsOf(text);
    if (!names || names->empty() ||
        std::any_of(names->begin(), names->end(),
                    [](const std::string& name) { return name.empty() || name[0] != '/'; }))
        return std::nullopt;
    return names;
}

// --- a save's file ------------------------------------------------------------------

// What stays of a file through renames and moves within a file system, and
// changes when its inode number is given to a new file: the birth time,
// where the file system keeps one.
struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;

    bool Known() const { return ino != 0; }
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> IdentityAt(int dirfd, const char* path, int flags)
{
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &st) != 0)
        return std::nullopt;
    Identity identity{::makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, 0, 0};
    if ((st.stx_mask & STATX_BTIME) != 0) {
        identity.bornSeconds = st.stx_btime.tv_sec;
        identity.bornNanoseconds = st.stx_btime.tv_nsec;
    }
    return identity;
}

// Whether `name` leads to the file `file` now.
bool LeadsTo(const std::string& name, const Identity& file)
{
    const std::optional<Identity> now = IdentityAt(AT_FDCWD, name.c_str(), 0);
    return now && *now == file;
}

std::vector<std::string> IdentityFields(const Identity& file)
{
    return {std::to_string(file.dev), std::to_string(file.ino), std::to_string(file.bornSeconds),
            std::to_string(file.bornNanoseconds)};
}

// Unknown when the fields are not those of a file.
Identity IdentityFrom(const std::vector<std::string>& fields, std::size_t at)
{
    if (at + 4 > fields.size())
        return {};
    const std::optional<uint64_t> dev = NumberOf(fields[at]);
    const std::optional<uint64_t> ino = NumberOf(fields[at + 1]);
    const std::optional<uint64_t> seconds = NumberOf(fields[at + 2]);
    const std::optional<uint64_t> nanoseconds = NumberOf(fields[at + 3]);
    if (!dev || !ino || !seconds || !nanoseconds || *nanoseconds >= 1000000000)
        return {};
    return {*dev, *ino, static_cast<int64_t>(*seconds), static_cast<uint32_t>(*nanoseconds)};
}

// --- versions -----------------------------------------------------------------------

// "000012.asd" is version 12.
std::optional<long> VersionNumber(const std::string& name)
{
    const std::string suffix = kVersionSuffix;
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(0, name.size() - suffix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stol(digits);
}

std::string VersionName(long number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%06ld%s", number, kVersionSuffix);
    return text;
}

// The number of a save's newest version, 0 for none; none, with errno, when
// its folder cannot be listed. Only names are read, however many there are.
std::optional<long> NewestNumber(int folder)
{
    const std::optional<std::vector<std::string>> entries = EntriesOf(folder);
    if (!entries)
        return std::nullopt;
    long newest = 0;
    for (const std::string& name : *entries)
        newest = std::max(newest, VersionNumber(name).value_or(0));
    return newest;
}

struct NumberedVersion {
    long number;
    SaveVersion version;
};

// A save's versions, oldest first, their paths `prefix` followed by the
// name; none, with errno, when they cannot be listed.
std::optional<std::vector<SaveVersion>> VersionsIn(int folder, const std::string& prefix)
{
    const std::optional<std::vector<std::string>> entries = EntriesOf(folder);
    if (!entries)
        return std::nullopt;
    std::vector<NumberedVersion> found;
    for (const std::string& name : *entries) {
        const std::optional<long> number = VersionNumber(name);
        struct stat st {};
        if (!number)
            continue;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // trimmed since the listing
                continue;
            return std::nullopt;
        }
        if (S_ISREG(st.st_mode))
            found.push_back({*number, {prefix + name, st.st_mtim.tv_sec, st.st_size}});
    }
    std::sort(found.begin(), found.end(), [](const NumberedVersion& a, const NumberedVersion& b) {
        return a.number < b.number;
    });
    std::vector<SaveVersion> versions;
    for (const NumberedVersion& v : found)
        versions.push_back(v.version);
    return versions;
}

uint64_t BytesOf(const std::vector<SaveVersion>& versions)
{
    return std::accumulate(
        versions.begin(), versions.end(), uint64_t{0},
        [](uint64_t sum, const SaveVersion& v) { return sum + static_cast<uint64_t>(v.size); });
}

// A copy of the save, synced before it has a name, with the time its content
// has, under the number after `last`.
std::optional<std::string> AddVersion(int folder, int save, const struct stat& st, long last)
{
    NewFile file(folder, kVersionStem);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (file.fd() < 0) {
        errno = file.error();
        return std::nullopt;
    }
    if (::fchmod(file.fd(), 0600) != 0 || !CopyAll(save, file.fd()) ||
        ::futimens(file.fd(), times) != 0 || !file.Flush())
        return std::nullopt;
    for (long number = last + 1;; ++number) {
        const std::string name = VersionName(number);
        if (file.TakeFreeName(name))
            return name;
        if (errno != EEXIST)
            return std::nullopt;
    }
}

// --- the index ----------------------------------------------------------------------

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

std::string HashText(uint64_t hash)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Fields ended by NULs, the last of them the hash of all before it.
std::string IndexText(const Index& index)
{
    std::vector<std::string> fields = {kIndexHeader, std::to_string(index.folders),
                                       std::to_string(index.saves.size())};
    for (const SaveRecord& save : index.saves) {
        fields.push_back(save.id);
        for (std::string& field : IdentityFields(save.file))
            fields.push_back(std::move(field));
        fields.push_back(std::to_string(save.bytes));
        fields.push_back(std::to_string(save.names.size()));
        fields.insert(fields.end(), save.names.begin(), save.names.end());
    }
    const std::string text = FieldsText(fields);
    return text + HashText(NameHash(text)) + '\0';
}

std::optional<Index> ParseIndex(const std::string& text)
{
    const std::size_t hashAt = text.size() < 2 ? 0 : text.rfind('\0', text.size() - 2) + 1;
    const std::optional<std::vector<std::string>> fields = FieldsOf(text);
    if (!fields || fields->size() < 4 || fields->front() != kIndexHeader ||
        fields->back() != HashText(NameHash(std::string_view(text).substr(0, hashAt))))
        return std::nullopt;
    const std::optional<uint64_t> folders = NumberOf((*fields)[1]);
    const std::optional<uint64_t> count = NumberOf((*fields)[2]);
    if (!folders || !count)
        return std::nullopt;
    Index index{*folders, {}};
    std::size_t at = 3;
    const std::size_t end = fields->size() - 1;
    for (uint64_t s = 0; s < *count; ++s) {
        if (at + 7 > end)
            return std::nullopt;
        SaveRecord save{(*fields)[at], IdentityFrom(*fields, at + 1), 0, {}};
        const std::optional<uint64_t> bytes = NumberOf((*fields)[at + 5]);
        const std::optional<uint64_t> names = NumberOf((*fields)[at + 6]);
        at += 7;
        if (save.id.empty() || !bytes || !names || *names > end - at)
            return std::nullopt;
        save.bytes = *bytes;
        save.names.assign(fields->begin() + static_cast<std::ptrdiff_t>(at),
                          fields->begin() + static_cast<std::ptrdiff_t>(at + *names));
        at += *names;
        index.saves.push_back(std::move(save));
    }
    if (at != end)
        return std::nullopt;
    return index;
}

std::string IdOf(const std::string& realPath)
{
    return HashText(NameHash(realPath));
}

// --- the history --------------------------------------------------------------------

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
    bool Open(bool make)
    {
        const UserFolder state = FindUserFolder(UserFolderKind::State);
        if (!state) {
            problem = state.problem;
            return false;
        }
        path_ = state.path + "/" + kHistory;
        const OpenFolder stateFolder(state.path);
        if (!stateFolder)
            return Fail(state.path);
        PrivateFolder history = OpenPrivateFolder(stateFolder.fd(), kHistory, path_, make);
        if (!history.problem.empty()) {
            problem = history.problem;
            return false;
        }
        if (!history.folder)
            return history.error == ENOENT && !make ? false : Fail(path_, history.error);
        // A new folder's name is durable only once its parent is synced.
        if (history.made && !stateFolder.Sync())
            return Fail(state.path);
        folder_.emplace(std::move(*history.folder));
        return true;
    }

    // Keeps other writers of the history out until the end.
    bool Lock()
    {
        lock_.emplace(::openat(top(), kLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock_->get() < 0)
            return Fail(In(kLock));
        while (::flock(lock_->get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return Fail(In(kLock));
        return true;
    }

    bool LoadIndex()
    {
        const SmallFile file = ReadSmall(top(), kIndex);
        if (file.state == FileState::Failed)
            return Fail(In(kIndex));
        std::optional<Index> index =
            file.state == FileState::Read ? ParseIndex(file.text) : std::nullopt;
        if (!index || FoldersChanged(*index))
            return Rebuild();
        index_ = std::move(*index);
        return true;
    }

    // The save `st` at `realPath`: its record, or none. With `write`, a name
    // split off from a save is taken out of that save's names.
    std::optional<std::size_t> Find(const std::string& realPath, const struct stat& st,
                                    const Identity& now, bool write)
    {
        for (int round = 0; round < 2; ++round) {
            bool stale = false;
            const std::optional<std::size_t> found = Lookup(realPath, st, now, stale);
            if (fault)
                return std::nullopt;
            if (stale && round == 0) {
                if (!Rebuild())
                    return std::nullopt;
                continue;
            }
            if (write)
                for (std::size_t at : splitFrom_)
                    if (!LeaveSave(at, realPath))
                        return std::nullopt;
            return found;
        }
        return std::nullopt;
    }

    // A save's folder, judged as our own.
    std::optional<OpenFolder> Folder(const std::string& id)
    {
        PrivateFolder folder = OpenPrivateFolder(top(), id, In(id), false);
        if (!folder.problem.empty())
            problem = folder.problem;
        else if (!folder.folder)
            Fail(In(id), folder.error);
        return std::move(folder.folder);
    }

    // A folder for a save not yet kept: named after its real path, or after
    // that with a number where another save took the name.
    std::optional<std::size_t> NewSave(const std::string& realPath)
    {
        const std::string stem = IdOf(realPath);
        for (int attempt = 1; attempt <= kSameIdAttempts; ++attempt) {
            const std::string id = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
            if (Recorded(id))
                continue;
            if (::mkdirat(top(), id.c_str(), 0700) != 0) {
                // Not ours to take; one in our way that is no folder of
                // ours stops the keep rather than pass unsaid.
                if (errno != EEXIST || !Folder(id)) {
                    Fail(In(id));
                    return std::nullopt;
                }
                continue;
            }
            ++index_.folders;
            indexChanged_ = true;
            if (!folder_->Sync()) {
                Fail(path_);
                return std::nullopt;
            }
            index_.saves.push_back({id, {}, 0, {}});
            return index_.saves.size() - 1;
        }
        errno = EEXIST;
        Fail(In(stem));
        return std::nullopt;
    }

    // Records `realPath` and `now` in the save's folder, as they are not yet;
    // whether anything was written, for the folder's sync.
    std::optional<bool> Record(std::size_t at, int folder, const std::string& realPath,
                               const Identity& now)
    {
        SaveRecord& save = index_.saves[at];
        bool wrote = false;
        if (std::find(save.names.begin(), save.names.end(), realPath) == save.names.end() ||
            namesLost_) {
            if (std::find(save.names.begin(), save.names.end(), realPath) == save.names.end())
                save.names.push_back(realPath);
            if (!WriteSmall(folder, kNames, FieldsText(save.names), true)) {
                Fail(In(save.id + "/" + kNames));
                return std::nullopt;
            }
            wrote = indexChanged_ = true;
        }
        if (save.file != now || fileLost_) {
            save.file = now;
            if (!WriteSmall(folder, kIdentity, FieldsText(IdentityFields(now)), true)) {
                Fail(In(save.id + "/" + kIdentity));
                return std::nullopt;
            }
            wrote = indexChanged_ = true;
        }
        return wrote;
    }

    void Added(std::size_t at, uint64_t bytes)
    {
        index_.saves[at].bytes += bytes;
        bytesChanged_ = true;
    }

    // Over the cap, trims down to a sixteenth below it, so that the next
    // keeps need not look at every save again.
    void Trim(const HistoryLimits& limits)
    {
        uint64_t total = 0;
        for (const SaveRecord& save : index_.saves)
            total += save.bytes;
        if (total <= limits.totalBytes)
            return;
        std::vector<std::vector<SaveVersion>> saves;
        std::vector<std::size_t> of;
        for (std::size_t at = 0; at < index_.saves.size(); ++at) {
            const OpenFolder folder(top(), index_.saves[at].id);
            if (!folder)
                continue;
            if (std::optional<std::vector<SaveVersion>> versions =
                    VersionsIn(folder.fd(), index_.saves[at].id + "/")) {
                saves.push_back(std::move(*versions));
                of.push_back(at);
            }
        }
        HistoryLimits below = limits;
        below.totalBytes -= limits.totalBytes / 16;
        const std::vector<std::string> trimmed = VersionsToTrim(saves, below);
        for (const std::string& version : trimmed)
            ::unlinkat(top(), version.c_str(), 0);
        for (std::size_t s = 0; s < saves.size(); ++s) {
            std::erase_if(saves[s], [&](const SaveVersion& v) {
                return std::find(trimmed.begin(), trimmed.end(), v.path) != trimmed.end();
            });
            index_.saves[of[s]].bytes = BytesOf(saves[s]);
        }
        bytesChanged_ = true;
    }

    // Writes the index where it changed. One that cannot be written is
    // removed rather than left behind the folders.
    bool WriteIndex()
    {
        if (!indexChanged_ && !bytesChanged_)
            return true;
        // Only what a look-up needs is synced; sizes can lag behind.
        if (WriteSmall(top(), kIndex, IndexText(index_), indexChanged_) &&
            (!indexChanged_ || folder_->Sync()))
            return true;
        const int error = errno;
        if (::unlinkat(top(), kIndex, 0) == 0 || errno == ENOENT)
            return true;
        return Fail(In(kIndex), error);
    }

    const SaveRecord& Save(std::size_t at) const { return index_.saves[at]; }
    int top() const { return folder_->fd(); }
    const std::string& path() const { return path_; }
    std::string In(const std::string& name) const { return path_ + "/" + name; }

    bool Fail(const std::string& where, int error = errno)
    {
        if (!fault)
            fault = Fault{where, error != 0 ? error : EIO};
        return false;
    }

    std::string problem;
    std::optional<Fault> fault;

private:
    bool Recorded(const std::string& id) const
    {
        return std::any_of(index_.saves.begin(), index_.saves.end(),
                           [&](const SaveRecord& save) { return save.id == id; });
    }

    // Whether folders came or went without the index (a kill, an earlier
    // version of the editor), where the file system counts them.
    bool FoldersChanged(const Index& index) const
    {
        struct stat st {};
        return ::fstat(top(), &st) != 0 || (st.st_nlink > 1 && st.st_nlink - 2 != index.folders);
    }

    bool ReadFolderFiles(const std::string& id, FolderFiles& files)
    {
        const std::optional<OpenFolder> folder = Folder(id);
        if (!folder)
            return false;
        const SmallFile names = ReadSmall(folder->fd(), kNames);
        if (names.state == FileState::Failed)
            return Fail(In(id + "/" + kNames));
        const SmallFile identity = ReadSmall(folder->fd(), kIdentity);
        if (identity.state == FileState::Failed)
            return Fail(In(id + "/" + kIdentity));
        files.names = names.state == FileState::Read ? NamesOf(names.text) : std::nullopt;
        if (identity.state == FileState::Read)
            if (const std::optional<std::vector<std::string>> fields = FieldsOf(identity.text);
                fields && fields->size() == 4)
                files.file = IdentityFrom(*fields, 0);
        return true;
    }

    // The index made again from the folders: every folder is in it, one
    // whose names are lost with none, to be found by its file or by the
    // hash of its first name.
    bool Rebuild()
    {
        const std::optional<std::vector<std::string>> entries = EntriesOf(top());
        if (!entries)
            return Fail(path_);
        Index index;
        for (const std::string& id : *entries) {
            struct stat st {};
            if (::fstatat(top(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Fail(In(id));
            if (!S_ISDIR(st.st_mode))
                continue;
            ++index.folders;
            FolderFiles files;
            if (!ReadFolderFiles(id, files))
                return false;
            const OpenFolder folder(top(), id);
            const std::optional<std::vector<SaveVersion>> versions =
                folder ? VersionsIn(folder.fd(), {}) : std::nullopt;
            if (!versions)
                return Fail(In(id));
            index.saves.push_back({id, files.file, BytesOf(*versions),
                                   files.names.value_or(std::vector<std::string>{})});
        }
        index_ = std::move(index);
        indexChanged_ = true;
        return true;
    }

    // Whether `realPath` was split off from `save`: it leads to another
    // file than the recorded one, which another of its names still leads to.
    static bool SplitOff(const SaveRecord& save, const std::string& realPath, const Identity& now)
    {
        if (!save.file.Known() || save.file == now)
            return false;
        return std::any_of(save.names.begin(), save.names.end(), [&](const std::string& name) {
            return name != realPath && LeadsTo(name, save.file);
        });
    }

    // Whether the file `now` is the save `save` under a name not recorded:
    // moved, or another hard link. None of its recorded names may lead to
    // another file then: that would be a new file given the number of a
    // deleted one.
    static bool MovedHere(const SaveRecord& save, const struct stat& st, const Identity& now)
    {
        if (save.file.Known()) {
            if (save.file != now)
                return false;
        } else if (st.st_nlink <= 1 ||
                   std::none_of(save.names.begin(), save.names.end(),
                                [&](const std::string& name) { return LeadsTo(name, now); })) {
            return false; // a folder of an earlier version: hard links only
        }
        return std::none_of(save.names.begin(), save.names.end(), [&](const std::string& name) {
            const std::optional<Identity> there = IdentityAt(AT_FDCWD, name.c_str(), 0);
            return there && *there != now;
        });
    }

    std::optional<std::size_t> Lookup(const std::string& realPath, const struct stat& st,
                                      const Identity& now, bool& stale)
    {
        splitFrom_.clear();
        namesLost_ = fileLost_ = false;
        std::optional<std::size_t> found;
        const std::vector<SaveRecord>& saves = index_.saves;
        for (std::size_t at = 0; at < saves.size(); ++at) {
            if (std::find(saves[at].names.begin(), saves[at].names.end(), realPath) ==
                saves[at].names.end())
                continue;
            if (SplitOff(saves[at], realPath, now))
                splitFrom_.push_back(at);
            else if (!found)
                found = at;
        }
        const std::string stem = IdOf(realPath);
        for (std::size_t at = 0; !found && at < saves.size(); ++at)
            if (saves[at].names.empty() && saves[at].id == stem)
                found = at;
        for (std::size_t at = 0; !found && at < saves.size(); ++at)
            if (MovedHere(saves[at], st, now))
                found = at;
        for (std::size_t at : splitFrom_)
            if (!Check(at, stale))
                return std::nullopt;
        if (found) {
            if (!Check(*found, stale))
                return std::nullopt;
            namesLost_ = !checked_.names;
            fileLost_ = !checked_.file.Known() && saves[*found].file.Known();
            return found;
        }
        // The folder named after the path, which the index does not know.
        struct stat folder {};
        if (!Recorded(stem) && ::fstatat(top(), stem.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0)
            stale = true;
        return std::nullopt;
    }

    // Reads the save's folder's own files: the index is behind when they
    // say otherwise; where they are lost, the index's record is what is left.
    bool Check(std::size_t at, bool& stale)
    {
        const SaveRecord& save = index_.saves[at];
        checked_ = {};
        if (!ReadFolderFiles(save.id, checked_))
            return false;
        if ((checked_.names && *checked_.names != save.names) ||
            (checked_.file.Known() && checked_.file != save.file))
            stale = true;
        return true;
    }

    // Takes a name split off from a save out of its names.
    bool LeaveSave(std::size_t at, const std::string& realPath)
    {
        SaveRecord& save = index_.saves[at];
        std::erase(save.names, realPath);
        const std::optional<OpenFolder> folder = Folder(save.id);
        if (!folder)
            return false;
        if (!WriteSmall(folder->fd(), kNames, FieldsText(save.names), true) || !folder->Sync())
            return Fail(In(save.id + "/" + kNames));
        indexChanged_ = true;
        return true;
    }

    std::string path_;
    std::optional<OpenFolder> folder_;
    std::optional<FileDescriptor> lock_;
    Index index_;
    std::vector<std::size_t> splitFrom_;
    FolderFiles checked_;
    bool namesLost_ = false;
    bool fileLost_ = false;
    bool indexChanged_ = false;
    bool bytesChanged_ = false;
};

std::string Explained(const char* pattern, const Fault& fault)
{
    return FormatMessage(pattern, fault.where) + " (" + std::strerror(fault.error) + ")";
}

KeptVersion CannotKeep(const History& history)
{
    if (!history.fault)
        return {{}, history.problem, 0};
    return {{}, Explained(kCannotKeep, *history.fault), history.fault->error};
}

std::optional<Identity> IdentityOfOpen(int fd)
{
    return IdentityAt(fd, "", AT_EMPTY_PATH);
}

} // namespace

KeptVersion KeepVersion(int save, const struct stat& st, const std::string& realPath,
                        const HistoryLimits& limits)
{
    History history;
    if (!history.Open(true) || !history.Lock() || !history.LoadIndex())
        return CannotKeep(history);
    const std::optional<Identity> now = IdentityOfOpen(save);
    if (realPath.empty() || !now) {
        history.Fail(history.path(), realPath.empty() ? ENOENT : errno);
        return CannotKeep(history);
    }
    std::optional<std::size_t> at = history.Find(realPath, st, *now, true);
    if (!at && !history.fault && history.problem.empty())
        at = history.NewSave(realPath);
    const std::optional<OpenFolder> folder =
        at ? history.Folder(history.Save(*at).id) : std::nullopt;
    if (!folder)
        return CannotKeep(history);
    const std::string prefix = history.In(history.Save(*at).id) + "/";
    RemoveOurLeftovers(folder->fd(), kVersionStem);

    const std::optional<bool> wrote = history.Record(*at, folder->fd(), realPath, *now);
    if (!wrote)
        return CannotKeep(history);
    const std::optional<long> newest = NewestNumber(folder->fd());
    if (!newest) {
        history.Fail(prefix);
        return CannotKeep(history);
    }
    std::string kept;
    if (*newest > 0) {
        const std::string name = VersionName(*newest);
        const FileDescriptor version(
            ::openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // A version that cannot be read says nothing about the save: keeping
        // another copy then would pass over a failing disk unsaid.
        const std::optional<bool> same =
            version.get() >= 0 ? CompareContent(save, version.get()) : std::nullopt;
        if (!same) {
            history.Fail(prefix + name);
            return CannotKeep(history);
        }
        if (*same)
            kept = prefix + name;
    }
    const bool add = kept.empty();
    if (add) {
        const std::optional<std::string> name = AddVersion(folder->fd(), save, st, *newest);
        if (!name) {
            history.Fail(prefix);
            return CannotKeep(history);
        }
        kept = prefix + *name;
        history.Added(*at, static_cast<uint64_t>(st.st_size));
    }
    if ((add || *wrote) && !folder->Sync()) {
        history.Fail(prefix);
        // Not known to last, it is no version: the history stays as it was.
        if (add)
            ::unlinkat(folder->fd(), BaseNameOf(kept).c_str(), 0);
        return CannotKeep(history);
    }
    history.Trim(limits);
    if (!history.WriteIndex())
        return CannotKeep(history);
    return {kept, {}, 0};
}

KeptVersion KeepVersionOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, FormatMessage(kCannotOpen, name), errno};
    return KeepVersion(save.get(), st, RealPathOf(save.get()));
}

SaveVersions VersionsOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, FormatMessage(kCannotOpen, name), errno};
    History history;
    const auto cannotRead = [&history]() -> SaveVersions {
        if (!history.fault)
            return {{}, history.problem, 0};
        return {{}, Explained(kCannotRead, *history.fault), history.fault->error};
    };
    if (!history.Open(false))
        return cannotRead(); // no problem nor fault: no history yet
    if (!history.LoadIndex())
        return cannotRead();
    const std::string realPath = RealPathOf(save.get());
    const std::optional<Identity> now = IdentityOfOpen(save.get());
    if (!now) {
        history.Fail(name);
        return cannotRead();
    }
    const std::optional<std::size_t> at = history.Find(realPath, st, *now, false);
    if (!at)
        return cannotRead();
    const std::string id = history.Save(*at).id;
    const OpenFolder folder(history.top(), id); // judged by the look-up
    std::optional<std::vector<SaveVersion>> versions =
        folder ? VersionsIn(folder.fd(), history.In(id) + "/") : std::nullopt;
    if (!versions) {
        history.Fail(history.In(id));
        return cannotRead();
    }
    std::reverse(versions->begin(), versions->end());
    return {*versions, {}, 0};
}

std::vector<std::string> EarlierRollbackCopies(const std::string& baseName)
{
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    const OpenFolder folder(state ? state.path : std::string());
    std::vector<std::string> copies;
    if (!state || !folder)
        return copies;
    // BASE.20261220-134500-123456789.old
    const std::regex pattern("\\.[0-9]{8}-[0-9]{6}-[0-9]+\\.old");
    for (const std::string& name : EntriesOf(folder.fd()).value_or(std::vector<std::string>{}))
        if (name.size() > baseName.size() && name.compare(0, baseName.size(), baseName) == 0 &&
            std::regex_match(name.substr(baseName.size()), pattern))
            copies.push_back(state.path + "/" + name);
    std::sort(copies.begin(), copies.end());
    return copies;
}

std::vector<std::string> VersionsToTrim(const std::vector<std::vector<SaveVersion>>& saves,
                                        const HistoryLimits& limits)
{
    uint64_t total = 0;
    std::vector<const SaveVersion*> middle;
    for (const std::vector<SaveVersion>& versions : saves) {
        for (const SaveVersion& v : versions)
            total += static_cast<uint64_t>(v.size);
        for (std::size_t i = 1; i + limits.keepNewest < versions.size(); ++i)
            middle.push_back(&versions[i]);
    }
    std::stable_sort(middle.begin(), middle.end(),
                     [](const SaveVersion* a, const SaveVersion* b) { return a->time < b->time; });
    std::vector<std::string> trimmed;
    for (const SaveVersion* v : middle) {
        if (total <= limits.totalBytes)
            break;
        trimmed.push_back(v->path);
        total -= static_cast<uint64_t>(v->size);
    }
    return trimmed;
}
