#include "platform/core/savehistory.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/namehash.h"
#include "platform/core/newfile.h"
#include "platform/core/sha256.h"
#include "platform/core/userfolders.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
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
constexpr char kSums[] = "sums";
constexpr char kVersionSuffix[] = ".asd";
constexpr char kVersionStem[] = "version"; // the name a version is made under
constexpr char kIndexHeader[] = "velmo_e history index 1";
constexpr int kSameIdAttempts = 100;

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
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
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

// Replaces `name` in `folder` whole, synced, in one rename.
bool WriteSmall(int folder, const char* name, const std::string& text)
{
    NewFile file(folder, name);
    if (file.fd() < 0) {
        errno = file.error();
        return false;
    }
    return ::fchmod(file.fd(), 0600) == 0 && WriteAll(file.fd(), text.data(), text.size()) &&
           file.Flush() && file.ReplaceName(name);
}

// Writes over `name` in place: for what may be found torn after a kill or a
// power cut, since it is checked when read and can be made again.
bool Overwrite(int folder, const char* name, const std::string& text)
{
    const FileDescriptor file(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return WriteAll(file.get(), text.data(), text.size()) &&
           ::ftruncate(file.get(), static_cast<off_t>(text.size())) == 0;
}

// Whether a listing holds hidden names of ours, which a kill left behind.
bool HasLeftovers(const std::vector<std::string>& entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const std::string& name) {
        return name.compare(0, 9, ".velmo_e.") == 0;
    });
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

// Fields each ended by a NUL, written without a copy of each.
class FieldWriter {
public:
    void Add(std::string_view field)
    {
        text.append(field);
        text.push_back('\0');
    }
    template <typename Number> void AddNumber(Number value)
    {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        Add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    std::string text;
};

// Fields read back one by one, without a copy of each.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    std::optional<std::string_view> Next()
    {
        const std::size_t end = text_.find('\0', at_);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view field = text_.substr(at_, end - at_);
        at_ = end + 1;
        return field;
    }
    template <typename Number> std::optional<Number> NextNumber()
    {
        const std::optional<std::string_view> field = Next();
        Number value{};
        if (!field || field->empty())
            return std::nullopt;
        const char* end = field->data() + field->size();
        const auto [at, error] = std::from_chars(field->data(), end, value);
        if (error != std::errc() || at != end)
            return std::nullopt;
        return value;
    }
    std::size_t at() const { return at_; }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string FieldsText(const std::vector<std::string>& fields)
{
    FieldWriter writer;
    for (const std::string& field : fields)
        writer.Add(field);
    return writer.text;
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

void AddIdentity(FieldWriter& writer, const Identity& file)
{
    writer.AddNumber(file.dev);
    writer.AddNumber(file.ino);
    writer.AddNumber(file.bornSeconds);
    writer.AddNumber(file.bornNanoseconds);
}

std::string IdentityText(const Identity& file)
{
    FieldWriter writer;
    AddIdentity(writer, file);
    return writer.text;
}

// None when the fields are not there; unknown when they are not those of a
// file.
std::optional<Identity> ReadIdentity(FieldReader& reader)
{
    const std::optional<uint64_t> dev = reader.NextNumber<uint64_t>();
    const std::optional<uint64_t> ino = reader.NextNumber<uint64_t>();
    const std::optional<int64_t> seconds = reader.NextNumber<int64_t>();
    const std::optional<uint32_t> nanoseconds = reader.NextNumber<uint32_t>();
    if (!dev || !ino || !seconds || !nanoseconds)
        return std::nullopt;
    if (*nanoseconds >= 1000000000)
        return Identity{};
    return Identity{*dev, *ino, *seconds, *nanoseconds};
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
    if (HasLeftovers(*entries))
        for (const char* base : {kVersionStem, kNames, kIdentity, kSums})
            RemoveOurLeftovers(folder, base);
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
    versions.reserve(found.size());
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

struct AddedVersion {
    std::string name;
    std::string sum;
    uint64_t size;
};

// A copy of the save, synced before it has a name, with the time its content
// has, under the number after `last`. Its sum is of the bytes written, not
// of a second read, which could see others.
std::optional<AddedVersion> AddVersion(int folder, int save, const struct stat& st, long last)
{
    NewFile file(folder, kVersionStem);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (file.fd() < 0) {
        errno = file.error();
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (::fchmod(file.fd(), 0600) != 0 || !ReadWhole(save, bytes) ||
        !WriteAll(file.fd(), bytes.data(), bytes.size()) || ::futimens(file.fd(), times) != 0 ||
        !file.Flush())
        return std::nullopt;
    std::string sum = Sha256Hex(bytes.data(), bytes.size());
    if (sum.empty()) {
        errno = EIO;
        return std::nullopt;
    }
    for (long number = last + 1;; ++number) {
        std::string name = VersionName(number);
        if (file.TakeFreeName(name))
            return AddedVersion{std::move(name), std::move(sum), bytes.size()};
        if (errno != EEXIST)
            return std::nullopt;
    }
}

// --- the versions' sums -------------------------------------------------------------

// Each version's file name and the SHA-256 of its content, in hex.
using Sums = std::map<std::string, std::string, std::less<>>;

bool IsSum(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The whole lines; a damaged one leaves its version unchecked.
Sums ParseSums(std::string_view text)
{
    Sums sums;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        const std::string_view line = text.substr(0, end);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string name(line.substr(0, space));
        const std::string_view sum = line.substr(space + 1);
        if (VersionNumber(name) && IsSum(sum))
            sums[std::move(name)] = sum;
    }
    return sums;
}

std::string SumsText(const Sums& sums)
{
    std::string text;
    for (const auto& [name, sum] : sums)
        text.append(name).append(1, ' ').append(sum).append(1, '\n');
    return text;
}

// None, with errno, when the file is there but cannot be read.
std::optional<Sums> ReadSums(int folder)
{
    const SmallFile file = ReadSmall(folder, kSums);
    if (file.state == FileState::Failed)
        return std::nullopt;
    return file.state == FileState::Read ? ParseSums(file.text) : Sums{};
}

// Records the sum of the version `name`, in place of the line of any
// earlier version of that name.
bool RecordSum(int folder, const std::string& name, const std::string& sum)
{
    std::optional<Sums> sums = ReadSums(folder);
    if (!sums)
        return false;
    (*sums)[name] = sum;
    return WriteSmall(folder, kSums, SumsText(*sums));
}

// Takes the lines of versions removed from the history (paths "<id>/NAME"
// in the folder `history`) out of their saves' sums. A line that stays
// through a failure speaks of no version that is there.
void ForgetSums(int history, const std::vector<std::string>& versions)
{
    std::map<std::string, std::vector<std::string>> bySave;
    for (const std::string& version : versions)
        bySave[FolderOf(version)].push_back(BaseNameOf(version));
    for (const auto& [id, names] : bySave) {
        const OpenFolder folder(history, id);
        std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
        if (!sums)
            continue;
        std::size_t erased = 0;
        for (const std::string& name : names)
            erased += sums->erase(name);
        if (erased > 0)
            WriteSmall(folder.fd(), kSums, SumsText(*sums));
    }
}

VersionIntegrity Against(const Sums& sums, const std::string& name,
                         const std::vector<uint8_t>& bytes)
{
    const auto sum = sums.find(name);
    if (sum == sums.end())
        return VersionIntegrity::Unchecked;
    return Sha256Hex(bytes.data(), bytes.size()) == sum->second ? VersionIntegrity::Sound
                                                                : VersionIntegrity::Damaged;
}

// Reads the version `name` only when it has a sum to be checked against.
VersionIntegrity IntegrityOf(int folder, const Sums& sums, const std::string& name)
{
    if (sums.find(name) == sums.end())
        return VersionIntegrity::Unchecked;
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    std::vector<uint8_t> bytes;
    if (file.get() < 0 || !ReadWhole(file.get(), bytes))
        return VersionIntegrity::Damaged;
    return Against(sums, name, bytes);
}

// --- keeping by age -----------------------------------------------------------------

// Days and months of local time, numbered so that one before is one less.
struct LocalDate {
    int64_t day;
    int64_t month;
};

LocalDate LocalDateOf(int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&time, &local))
        return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
    const std::chrono::year_month_day date{
        std::chrono::year(local.tm_year + 1900),
        std::chrono::month(static_cast<unsigned>(local.tm_mon) + 1),
        std::chrono::day(static_cast<unsigned>(local.tm_mday))};
    return {std::chrono::sys_days(date).time_since_epoch().count(),
            (int64_t{local.tm_year} + 1900) * 12 + local.tm_mon};
}

// The last days and months that keep their newest version, `now`'s first.
class AgeWindow {
public:
    AgeWindow(int64_t now, int days, int months)
        : today_(LocalDateOf(now)), days_(days), months_(months)
    {
    }
    bool HoldsDay(const LocalDate& date) const
    {
        return date.day <= today_.day && date.day > today_.day - days_;
    }
    bool HoldsMonth(const LocalDate& date) const
    {
        return date.month <= today_.month && date.month > today_.month - months_;
    }

private:
    LocalDate today_;
    int64_t days_;
    int64_t months_;
};

// Which of a save's versions are the newest of a day or a month in the
// window; of equal times the later numbered.
std::vector<bool> KeptByAge(const std::vector<SaveVersion>& versions, const AgeWindow& window)
{
    std::map<int64_t, std::size_t> newestOfDay;
    std::map<int64_t, std::size_t> newestOfMonth;
    const auto take = [&versions](std::map<int64_t, std::size_t>& newest, int64_t key,
                                  std::size_t at) {
        const auto [it, added] = newest.try_emplace(key, at);
        if (!added && versions[it->second].time <= versions[at].time)
            it->second = at;
    };
    for (std::size_t at = 0; at < versions.size(); ++at) {
        const LocalDate date = LocalDateOf(versions[at].time);
        if (window.HoldsDay(date))
            take(newestOfDay, date.day, at);
        if (window.HoldsMonth(date))
            take(newestOfMonth, date.month, at);
    }
    std::vector<bool> kept(versions.size(), false);
    for (const auto* newest : {&newestOfDay, &newestOfMonth})
        for (const auto& [key, at] : *newest)
            kept[at] = true;
    return kept;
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

// Catches a damaged or cut index, eight bytes a step (the index is read on
// every keep, so it matters).
uint64_t Checksum(std::string_view text)
{
    uint64_t hash = NameHash(kIndexHeader);
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        hash = (hash ^ word) * 1099511628211ULL;
        hash ^= hash >> 29;
    }
    return hash ^ NameHash(text.substr(at));
}

// Fields ended by NULs, the last of them the hash of all before it.
std::string IndexText(const Index& index)
{
    FieldWriter writer;
    writer.Add(kIndexHeader);
    writer.AddNumber(index.folders);
    writer.AddNumber(index.saves.size());
    for (const SaveRecord& save : index.saves) {
        writer.Add(save.id);
        AddIdentity(writer, save.file);
        writer.AddNumber(save.bytes);
        writer.AddNumber(save.names.size());
        for (const std::string& name : save.names)
            writer.Add(name);
    }
    writer.Add(HashText(Checksum(writer.text)));
    return std::move(writer.text);
}

std::optional<Index> ParseIndex(const std::string& text)
{
    FieldReader reader(text);
    const std::optional<std::string_view> header = reader.Next();
    const std::optional<uint64_t> folders = reader.NextNumber<uint64_t>();
    const std::optional<uint64_t> count = reader.NextNumber<uint64_t>();
    // Each save takes at least eight fields.
    if (header != kIndexHeader || !folders || !count || *count > text.size() / 8)
        return std::nullopt;
    Index index{*folders, {}};
    index.saves.reserve(*count);
    for (uint64_t s = 0; s < *count; ++s) {
        const std::optional<std::string_view> id = reader.Next();
        const std::optional<Identity> file = ReadIdentity(reader);
        const std::optional<uint64_t> bytes = reader.NextNumber<uint64_t>();
        const std::optional<uint64_t> names = reader.NextNumber<uint64_t>();
        if (!id || id->empty() || !file || !bytes || !names || *names > text.size())
            return std::nullopt;
        SaveRecord& save =
            index.saves.emplace_back(SaveRecord{std::string(*id), *file, *bytes, {}});
        save.names.reserve(*names);
        for (uint64_t n = 0; n < *names; ++n) {
            const std::optional<std::string_view> name = reader.Next();
            if (!name)
                return std::nullopt;
            save.names.emplace_back(*name);
        }
    }
    const std::size_t hashAt = reader.at();
    const std::optional<std::string_view> hash = reader.Next();
    if (!hash || !reader.AtEnd() ||
        *hash != HashText(Checksum(std::string_view(text).substr(0, hashAt))))
        return std::nullopt;
    return index;
}

// Whether a save is still there under one of its recorded names.
bool AnyNameLeadsToAFile(const SaveRecord& save)
{
    return std::any_of(save.names.begin(), save.names.end(), [](const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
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
        if (history.problem) {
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
        if (folder.problem)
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
            namesChanged_ = true;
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
    // whether the names were written, for the folder's sync.
    std::optional<bool> Record(std::size_t at, int folder, const std::string& realPath,
                               const Identity& now)
    {
        SaveRecord& save = index_.saves[at];
        bool wrote = false;
        if (std::find(save.names.begin(), save.names.end(), realPath) == save.names.end() ||
            namesLost_) {
            if (std::find(save.names.begin(), save.names.end(), realPath) == save.names.end())
                save.names.push_back(realPath);
            if (!WriteSmall(folder, kNames, FieldsText(save.names))) {
                Fail(In(save.id + "/" + kNames));
                return std::nullopt;
            }
            wrote = namesChanged_ = true;
        }
        // The file changes with every save by rename; it is only a way to a
        // moved save, and is not synced for that.
        if (save.file != now || fileLost_) {
            save.file = now;
            if (!Overwrite(folder, kIdentity, IdentityText(now))) {
                Fail(In(save.id + "/" + kIdentity));
                return std::nullopt;
            }
            sizesChanged_ = true;
        }
        return wrote;
    }

    void Added(std::size_t at, uint64_t bytes)
    {
        index_.saves[at].bytes += bytes;
        sizesChanged_ = true;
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
        ForgetSums(top(), trimmed);
        for (std::size_t s = 0; s < saves.size(); ++s) {
            std::erase_if(saves[s], [&](const SaveVersion& v) {
                return std::find(trimmed.begin(), trimmed.end(), v.path) != trimmed.end();
            });
            index_.saves[of[s]].bytes = BytesOf(saves[s]);
        }
        sizesChanged_ = true;
    }

    std::size_t SaveCount() const { return index_.saves.size(); }

    // The save last kept under `path`, whose file is gone: found by that
    // name, or by the folder named after it where its names are lost.
    std::optional<std::size_t> FindGone(const std::string& path)
    {
        const std::string stem = IdOf(path);
        for (int round = 0; round < 2; ++round) {
            std::optional<std::size_t> found;
            const std::vector<SaveRecord>& saves = index_.saves;
            for (std::size_t at = 0; !found && at < saves.size(); ++at)
                if (std::find(saves[at].names.begin(), saves[at].names.end(), path) !=
                    saves[at].names.end())
                    found = at;
            for (std::size_t at = 0; !found && at < saves.size(); ++at)
                if (saves[at].names.empty() && saves[at].id == stem)
                    found = at;
            bool stale = false;
            struct stat folder {};
            if (found && !Check(*found, stale))
                return std::nullopt;
            if (!found && !Recorded(stem) &&
                ::fstatat(top(), stem.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0)
                stale = true;
            if (!stale || round == 1)
                return found;
            if (!Rebuild())
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Makes the index again where a folder's own files say otherwise.
    bool CheckAll()
    {
        bool stale = false;
        for (std::size_t at = 0; at < index_.saves.size(); ++at)
            if (!Check(at, stale))
                return false;
        return !stale || Rebuild();
    }

    // Writes the index where it changed. One that cannot be written is
    // removed rather than left behind the folders.
    bool WriteIndex()
    {
        if (!namesChanged_ && !sizesChanged_)
            return true;
        // Only the names and folders are synced; the rest can lag behind,
        // and is written in place.
        const std::string text = IndexText(index_);
        if (namesChanged_ ? WriteSmall(top(), kIndex, text) && folder_->Sync()
                          : Overwrite(top(), kIndex, text))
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

    Problem problem; // a folder of the history refused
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
        if (identity.state == FileState::Read) {
            FieldReader reader(identity.text);
            const std::optional<Identity> file = ReadIdentity(reader);
            if (file && reader.AtEnd())
                files.file = *file;
        }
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
        // Only a writer, who holds the lock, knows none is on its way.
        if (lock_ && HasLeftovers(*entries))
            RemoveOurLeftovers(top(), kIndex);
        Index index;
        for (const std::string& id : *entries) {
            struct stat st {};
            if (::fstatat(top(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) // a leftover removed above
                    continue;
                return Fail(In(id));
            }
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
        namesChanged_ = true;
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
        if (!WriteSmall(folder->fd(), kNames, FieldsText(save.names)) || !folder->Sync())
            return Fail(In(save.id + "/" + kNames));
        namesChanged_ = true;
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
    bool namesChanged_ = false;
    bool sizesChanged_ = false;
};

Problem Explained(ProblemKind kind, const Fault& fault)
{
    return SystemProblem(kind, fault.where, fault.error);
}

KeptVersion CannotKeep(const History& history)
{
    if (!history.fault)
        return {{}, history.problem};
    return {{}, Explained(ProblemKind::CannotKeep, *history.fault)};
}

std::optional<Identity> IdentityOfOpen(int fd)
{
    return IdentityAt(fd, "", AT_EMPTY_PATH);
}

// Why `name`, open as `fd` if at all, is no save: the errno of its open or
// look, or what stands there instead of a regular file.
Problem CannotOpen(const std::string& name, int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return SystemProblem(ProblemKind::CannotOpen, name, errno);
    return {ProblemKind::CannotOpen, name, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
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
    if (!at && !history.fault && !history.problem)
        at = history.NewSave(realPath);
    const std::optional<OpenFolder> folder =
        at ? history.Folder(history.Save(*at).id) : std::nullopt;
    if (!folder)
        return CannotKeep(history);
    const std::string prefix = history.In(history.Save(*at).id) + "/";
    const std::optional<long> newest = NewestNumber(folder->fd());
    if (!newest) {
        history.Fail(prefix);
        return CannotKeep(history);
    }
    const std::optional<bool> wrote = history.Record(*at, folder->fd(), realPath, *now);
    if (!wrote)
        return CannotKeep(history);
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
        const std::optional<AddedVersion> added = AddVersion(folder->fd(), save, st, *newest);
        if (!added) {
            history.Fail(prefix);
            return CannotKeep(history);
        }
        // Named by the folder's sync below with the version.
        if (!RecordSum(folder->fd(), added->name, added->sum)) {
            history.Fail(prefix + kSums);
            ::unlinkat(folder->fd(), added->name.c_str(), 0);
            return CannotKeep(history);
        }
        kept = prefix + added->name;
        history.Added(*at, added->size);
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
    return {kept, {}};
}

void FollowNewFile(int was, const struct stat& st, const std::string& realPath, int now)
{
    History history;
    if (!history.Open(false) || !history.Lock() || !history.LoadIndex())
        return;
    const std::optional<Identity> old = IdentityOfOpen(was);
    const std::optional<Identity> fresh = IdentityOfOpen(now);
    if (!old || !fresh)
        return;
    const std::optional<std::size_t> at = history.Find(realPath, st, *old, false);
    if (!at)
        return;
    const std::optional<OpenFolder> folder = history.Folder(history.Save(*at).id);
    if (folder && history.Record(*at, folder->fd(), realPath, *fresh))
        history.WriteIndex();
}

KeptVersion KeepVersionOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, CannotOpen(name, save.get())};
    return KeepVersion(save.get(), st, RealPathOf(save.get()));
}

namespace {

SaveVersions CannotRead(const History& history)
{
    if (!history.fault)
        return {{}, history.problem};
    return {{}, Explained(ProblemKind::CannotRead, *history.fault)};
}

// The versions of the save recorded `at`, newest first.
SaveVersions VersionsAt(History& history, std::size_t at)
{
    const std::string id = history.Save(at).id;
    const OpenFolder folder(history.top(), id); // judged by the look-up
    std::optional<std::vector<SaveVersion>> versions =
        folder ? VersionsIn(folder.fd(), history.In(id) + "/") : std::nullopt;
    if (!versions) {
        history.Fail(history.In(id));
        return CannotRead(history);
    }
    std::reverse(versions->begin(), versions->end());
    return {*versions, {}};
}

// The name a save was kept under, made from the name of one that is gone:
// absolute, its folders made real as far as they are there.
std::string RecordedNameOf(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error)
        return name;
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : real).string();
}

SaveVersions VersionsOfGone(const std::string& name, int openError)
{
    const SaveVersions none{{}, SystemProblem(ProblemKind::CannotOpen, name, openError)};
    History history;
    if (!history.Open(false))
        return history.fault || history.problem ? CannotRead(history) : none;
    if (!history.LoadIndex())
        return CannotRead(history);
    const std::optional<std::size_t> at = history.FindGone(RecordedNameOf(name));
    if (!at)
        return history.fault || history.problem ? CannotRead(history) : none;
    SaveVersions versions = VersionsAt(history, *at);
    versions.gone = !versions.problem;
    return versions.newestFirst.empty() && !versions.problem ? none : versions;
}

} // namespace

SaveVersions VersionsOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (save.get() < 0 && (errno == ENOENT || errno == ENOTDIR))
        return VersionsOfGone(name, errno);
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, CannotOpen(name, save.get())};
    History history;
    if (!history.Open(false))
        return CannotRead(history); // no problem nor fault: no history yet
    if (!history.LoadIndex())
        return CannotRead(history);
    const std::string realPath = RealPathOf(save.get());
    const std::optional<Identity> now = IdentityOfOpen(save.get());
    if (!now) {
        history.Fail(name);
        return CannotRead(history);
    }
    const std::optional<std::size_t> at = history.Find(realPath, st, *now, false);
    if (!at)
        return CannotRead(history);
    return VersionsAt(history, *at);
}

KeptSaves AllKeptSaves()
{
    History history;
    const auto cannotRead = [&history]() -> KeptSaves { return {{}, CannotRead(history).problem}; };
    if (!history.Open(false) || !history.LoadIndex() || !history.CheckAll())
        return cannotRead(); // no problem nor fault: no history yet
    KeptSaves all;
    for (std::size_t at = 0; at < history.SaveCount(); ++at) {
        const SaveVersions versions = VersionsAt(history, at);
        if (versions.problem)
            return {{}, versions.problem};
        if (versions.newestFirst.empty())
            continue;
        const SaveRecord& save = history.Save(at);
        all.saves.push_back({save.names, history.In(save.id), versions.newestFirst.size(),
                             versions.newestFirst.front().time, AnyNameLeadsToAFile(save)});
    }
    std::stable_sort(all.saves.begin(), all.saves.end(),
                     [](const KeptSave& a, const KeptSave& b) { return a.newest > b.newest; });
    return all;
}

bool IsInHistory(const std::string& name)
{
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    if (!state)
        return false;
    const std::string history = RecordedNameOf(state.path + "/" + kHistory) + "/";
    return RecordedNameOf(name).starts_with(history);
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
    const AgeWindow window(limits.now.value_or(static_cast<int64_t>(std::time(nullptr))),
                           limits.keepDays, limits.keepMonths);
    uint64_t total = 0;
    std::vector<const SaveVersion*> unkept;
    std::vector<const SaveVersion*> byAge;
    for (const std::vector<SaveVersion>& versions : saves) {
        for (const SaveVersion& v : versions)
            total += static_cast<uint64_t>(v.size);
        const std::vector<bool> aged = KeptByAge(versions, window);
        for (std::size_t i = 1; i + limits.keepNewest < versions.size(); ++i)
            (aged[i] ? byAge : unkept).push_back(&versions[i]);
    }
    const auto oldestFirst = [](const SaveVersion* a, const SaveVersion* b) {
        return a->time < b->time;
    };
    std::stable_sort(unkept.begin(), unkept.end(), oldestFirst);
    std::stable_sort(byAge.begin(), byAge.end(), oldestFirst);
    unkept.insert(unkept.end(), byAge.begin(), byAge.end());
    std::vector<std::string> trimmed;
    for (const SaveVersion* v : unkept) {
        if (total <= limits.totalBytes)
            break;
        trimmed.push_back(v->path);
        total -= static_cast<uint64_t>(v->size);
    }
    return trimmed;
}

SaveVersions VerifiedVersionsOf(const std::string& name)
{
    SaveVersions versions = VersionsOf(name);
    if (versions.problem || versions.newestFirst.empty())
        return versions;
    const std::string path = FolderOf(versions.newestFirst.front().path);
    const OpenFolder folder(path);
    const std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
    if (!sums) {
        return {{}, SystemProblem(ProblemKind::CannotRead, path + "/" + kSums, errno)};
    }
    for (SaveVersion& version : versions.newestFirst)
        version.integrity = IntegrityOf(folder.fd(), *sums, BaseNameOf(version.path));
    return versions;
}

VersionIntegrity VerifyVersion(const std::string& versionPath)
{
    const OpenFolder folder(FolderOf(versionPath));
    const std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
    return sums ? IntegrityOf(folder.fd(), *sums, BaseNameOf(versionPath))
                : VersionIntegrity::Unknown;
}

VersionIntegrity VerifyVersionBytes(const std::string& versionPath,
                                    const std::vector<uint8_t>& bytes)
{
    const OpenFolder folder(FolderOf(versionPath));
    const std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
    return sums ? Against(*sums, BaseNameOf(versionPath), bytes) : VersionIntegrity::Unknown;
}
