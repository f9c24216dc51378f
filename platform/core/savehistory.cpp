#include "platform/core/savehistory.h"

#include "platform/core/exceptions.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/namehash.h"
#include "platform/core/newfile.h"
#include "platform/core/userfolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kHistory[] = "history";
constexpr char kNames[] = "names";
constexpr char kVersionSuffix[] = ".asd";
constexpr char kVersionStem[] = "version"; // the name a version is made under
constexpr int kSameIdAttempts = 100;

constexpr char kCannotOpen[] = "ﾌｧｲﾙ %s は開けません";
constexpr char kCannotKeep[] = "元のﾃﾞｰﾀを %s に保存できません";

std::string CannotKeep(const std::string& folder)
{
    return FormatMessage(kCannotKeep, folder) + " (" + std::strerror(errno) + ")";
}

std::vector<std::string> EntriesOf(int folder)
{
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(entries))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(entries);
    return names;
}

// A folder of ours inside `parent`, made when missing.
std::optional<OpenFolder> OurFolder(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    OpenFolder folder(parent, name);
    struct stat st {};
    if (!folder || ::fstat(folder.fd(), &st) != 0 || st.st_uid != ::geteuid()) {
        errno = folder ? EPERM : errno;
        return std::nullopt;
    }
    return folder;
}

std::optional<std::string> ReadWhole(int folder, const char* name)
{
    const FileDescriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> SplitAtNul(const std::string& text)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            break; // cut short by a kill: not a name
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool WriteNames(int folder, const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + '\0';
    NewFile file(folder, kNames);
    return file.fd() >= 0 && ::fchmod(file.fd(), 0600) == 0 &&
           WriteAll(file.fd(), text.data(), text.size()) && file.Flush() &&
           file.ReplaceName(kNames);
}

// One save's folder in the history and the real paths recorded for it.
struct SaveRecord {
    std::string id;
    std::vector<std::string> names;
};

std::vector<SaveRecord> RecordedSaves(int history)
{
    std::vector<SaveRecord> saves;
    for (const std::string& id : EntriesOf(history)) {
        const OpenFolder folder(history, id);
        if (!folder)
            continue;
        if (const std::optional<std::string> names = ReadWhole(folder.fd(), kNames))
            saves.push_back({id, SplitAtNul(*names)});
    }
    return saves;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the save `st` at `realPath` is the one recorded: one of its names,
// or another hard link of the file a recorded name leads to.
bool IsRecordedAs(const SaveRecord& record, const std::string& realPath, const struct stat& st)
{
    if (std::find(record.names.begin(), record.names.end(), realPath) != record.names.end())
        return true;
    if (st.st_nlink <= 1)
        return false;
    return std::any_of(record.names.begin(), record.names.end(), [&](const std::string& name) {
        struct stat other {};
        return ::stat(name.c_str(), &other) == 0 && SameFile(other, st);
    });
}

std::optional<SaveRecord> FindSave(int history, const std::string& realPath, const struct stat& st)
{
    for (SaveRecord& record : RecordedSaves(history))
        if (IsRecordedAs(record, realPath, st))
            return std::move(record);
    return std::nullopt;
}

std::string IdOf(const std::string& realPath)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(NameHash(realPath)));
    return text;
}

// A new save's folder: named after its real path, or after that with a
// number where another save took the name. A folder that a kill left
// without its names is taken over.
std::optional<SaveRecord> NewSave(int history, const std::string& realPath)
{
    const std::string stem = IdOf(realPath);
    for (int attempt = 1; attempt <= kSameIdAttempts; ++attempt) {
        const std::string id = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        if (::mkdirat(history, id.c_str(), 0700) != 0 && errno != EEXIST)
            return std::nullopt;
        const OpenFolder folder(history, id);
        if (!folder)
            return std::nullopt;
        if (ReadWhole(folder.fd(), kNames))
            continue;
        if (!WriteNames(folder.fd(), {realPath}))
            return std::nullopt;
        return SaveRecord{id, {realPath}};
    }
    errno = EEXIST;
    return std::nullopt;
}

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

struct NumberedVersion {
    long number;
    SaveVersion version;
};

// A save's versions, oldest first; paths are `prefix` followed by the name.
std::vector<SaveVersion> VersionsIn(int folder, const std::string& prefix,
                                    std::vector<long>* numbers = nullptr)
{
    std::vector<NumberedVersion> found;
    for (const std::string& name : EntriesOf(folder)) {
        const std::optional<long> number = VersionNumber(name);
        struct stat st {};
        if (number && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            found.push_back({*number, {prefix + name, st.st_mtim.tv_sec, st.st_size}});
    }
    std::sort(found.begin(), found.end(), [](const NumberedVersion& a, const NumberedVersion& b) {
        return a.number < b.number;
    });
    std::vector<SaveVersion> versions;
    for (const NumberedVersion& v : found) {
        versions.push_back(v.version);
        if (numbers)
            numbers->push_back(v.number);
    }
    return versions;
}

void Trim(int history, const HistoryLimits& limits)
{
    std::vector<std::vector<SaveVersion>> saves;
    for (const std::string& id : EntriesOf(history)) {
        const OpenFolder folder(history, id);
        if (folder)
            saves.push_back(VersionsIn(folder.fd(), id + "/"));
    }
    for (const std::string& path : VersionsToTrim(saves, limits))
        ::unlinkat(history, path.c_str(), 0);
}

// A copy of the save, synced, with the time its content has, under the
// number after `last`.
std::optional<std::string> AddVersion(int folder, int save, const struct stat& st, long last)
{
    NewFile file(folder, kVersionStem);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (file.fd() < 0 || ::fchmod(file.fd(), 0600) != 0 || !CopyAll(save, file.fd()) ||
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

struct History {
    std::string path;
    OpenFolder folder;
};

std::optional<History> OpenHistory(std::string& problem)
{
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    if (!state) {
        problem = state.problem;
        return std::nullopt;
    }
    const std::string path = state.path + "/" + kHistory;
    const OpenFolder stateFolder(state.path);
    std::optional<OpenFolder> history =
        stateFolder ? OurFolder(stateFolder.fd(), kHistory) : std::nullopt;
    if (!history) {
        problem = CannotKeep(path);
        return std::nullopt;
    }
    return History{path, std::move(*history)};
}

} // namespace

KeptVersion KeepVersion(int save, const struct stat& st, const std::string& realPath,
                        const HistoryLimits& limits)
{
    std::string problem;
    std::optional<History> history = OpenHistory(problem);
    if (!history)
        return {{}, problem};
    const int top = history->folder.fd();
    std::optional<SaveRecord> record = FindSave(top, realPath, st);
    if (!record)
        record = NewSave(top, realPath);
    std::optional<OpenFolder> folder;
    if (record)
        folder.emplace(top, record->id);
    if (!record || !*folder)
        return {{}, CannotKeep(history->path)};
    const std::string prefix = history->path + "/" + record->id + "/";
    if (std::find(record->names.begin(), record->names.end(), realPath) == record->names.end()) {
        record->names.push_back(realPath);
        if (!WriteNames(folder->fd(), record->names))
            return {{}, CannotKeep(prefix + kNames)};
    }

    RemoveOurLeftovers(folder->fd(), kVersionStem);
    RemoveOurLeftovers(folder->fd(), kNames);
    std::vector<long> numbers;
    const std::vector<SaveVersion> versions = VersionsIn(folder->fd(), prefix, &numbers);
    if (!versions.empty()) {
        const FileDescriptor newest(::open(versions.back().path.c_str(), O_RDONLY | O_CLOEXEC));
        if (newest.get() >= 0 && SameContent(save, newest.get()))
            return {versions.back().path, {}};
    }
    const std::optional<std::string> name =
        AddVersion(folder->fd(), save, st, numbers.empty() ? 0 : numbers.back());
    if (!name)
        return {{}, CannotKeep(prefix)};
    folder->Sync();
    Trim(top, limits);
    return {prefix + *name, {}};
}

KeptVersion KeepVersionOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, FormatMessage(kCannotOpen, name)};
    return KeepVersion(save.get(), st, RealPathOf(save.get()));
}

SaveVersions VersionsOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, FormatMessage(kCannotOpen, name)};
    std::string problem;
    std::optional<History> history = OpenHistory(problem);
    if (!history)
        return {{}, problem};
    const std::optional<SaveRecord> record =
        FindSave(history->folder.fd(), RealPathOf(save.get()), st);
    if (!record)
        return {};
    const OpenFolder folder(history->folder.fd(), record->id);
    std::vector<SaveVersion> versions =
        VersionsIn(folder.fd(), history->path + "/" + record->id + "/");
    std::reverse(versions.begin(), versions.end());
    return {versions, {}};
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
    for (const std::string& name : EntriesOf(folder.fd()))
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
