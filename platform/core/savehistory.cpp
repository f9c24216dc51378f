/*
 * Keeps, finds, lists and checks past copies of a save's content. An operation on a save opens a
 * History, locks it if it is going to change it, and loads the index. A look-up then gives the
 * save's position in that index, which leads to its folder, and versions and sums are read or
 * written through that folder's descriptor. The History gathers what went wrong as a fault or a
 * problem, and CannotKeep or CannotRead turns that into the result the caller sees. Checking a
 * version by its path needs no History, only the sums in the folder beside it.
 */
#include "platform/core/savehistory.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/historyfiles.h"
#include "platform/core/historyindex.h"
#include "platform/core/historysums.h"
#include "platform/core/historyversions.h"
#include "platform/core/newfile.h"
#include "platform/core/userfolders.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

// The history's operations, each top-down over its parts: the index finds a
// save's folder (historyindex), which holds its versions (historyversions)
// and their sums (historysums); a trim chooses by historyretention's rules.

using namespace savehistory;

namespace {

Problem Explained(ProblemKind kind, const Fault& fault)
{
    return SystemProblem(kind, fault.where, fault.error);
}

// A fault holds only a place and an errno, so it gets its kind here; without one, the history's
// own problem is passed on as it is.
KeptVersion CannotKeep(const History& history)
{
    if (!history.fault)
        return {{}, history.problem};
    return {{}, Explained(ProblemKind::CannotKeep, *history.fault)};
}

// The numbers of the save's versions a keep needs, newest first: the newest
// alone where the end of the sums names a version that is there with no name
// taken after it, so that a keep does not list a folder of thousands; else
// all, from the folder's listing.
std::optional<std::vector<long>> NewestNumbers(int folder)
{
    if (const std::optional<long> newest = NewestSummed(folder)) {
        // With 000007.asd at the end of the sums, the answer is 7 alone if that is a regular file
        // and 000008.asd is not there. The second look has to fail with ENOENT: another error does
        // not show that the name is free, so the folder is listed instead. A link under the
        // version's name is not followed and does not count.
        struct stat st {};
        if (::fstatat(folder, VersionName(*newest).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) &&
            ::fstatat(folder, VersionName(*newest + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            return std::vector<long>{*newest};
    }
    return VersionNumbers(folder);
}

// Why `name`, open as `fd` if at all, is no save: the errno of its open or
// look, or what stands there instead of a regular file.
Problem CannotOpen(const std::string& name, int fd)
{
    struct stat st {};
    // For a descriptor below zero, errno is still what the caller's open left, so no call that may
    // set errno can come between the two. A look that failed at the caller is made again here,
    // which sets errno anew.
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return SystemProblem(ProblemKind::CannotOpen, name, errno);
    // The look worked, so there is no errno to pass on: a folder is given EISDIR, and anything
    // else, such as a FIFO or a device, EINVAL.
    return {ProblemKind::CannotOpen, name, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
}

} // namespace

// Finds or makes the save's record, compares the save with its newest version, adds a version only
// where they differ, then syncs, trims and writes the index. Each early return goes through
// CannotKeep and so has an empty path.
KeptVersion KeepVersion(int save, const struct stat& st, const std::string& realPath,
                        const HistoryLimits& limits)
{
    History history;
    // The lock comes before the index is loaded, because the index is changed and written back at
    // the end. Loaded first, it could be out of date by the time the lock is held.
    if (!history.Open(true) || !history.Lock() || !history.LoadIndex())
        return CannotKeep(history);
    const std::optional<Identity> now = FileIdentityOf(save);
    if (realPath.empty() || !now) {
        // An empty real path has no failed call of its own behind it here, so it is reported as
        // ENOENT; errno is used only for an identity that could not be had.
        history.Fail(history.path(), realPath.empty() ? ENOENT : errno);
        return CannotKeep(history);
    }
    std::optional<std::size_t> at = history.Find(realPath, st, *now, true);
    // An empty result means either that no record fits or that the look-up failed. Only the first
    // may lead to a new record, else a save whose history could not be read would be given a
    // second one.
    if (!at && !history.fault && !history.problem)
        at = history.NewSave(realPath);
    const std::optional<OpenFolder> folder =
        at ? history.Folder(history.Save(*at).id) : std::nullopt;
    if (!folder)
        return CannotKeep(history);
    const std::string prefix = history.In(history.Save(*at).id) + "/";
    const std::optional<std::vector<long>> numbers = NewestNumbers(folder->fd());
    if (!numbers) {
        history.Fail(prefix);
        return CannotKeep(history);
    }
    // The numbers are newest first, so the front is the highest; 0 stands for a save with no
    // version yet.
    const long newest = numbers->empty() ? 0 : numbers->front();
    // There are three outcomes: empty is a failure, true means something was written in the
    // folder, which then needs the sync below even if no version is added, and false means there
    // was nothing to write.
    const std::optional<bool> wrote = history.Record(*at, folder->fd(), realPath, *now);
    if (!wrote)
        return CannotKeep(history);
    std::string kept;
    std::string name;
    // The call fills in `name`, which serves both the kept path and the fault. ENOENT counts as
    // having no version to compare with, so the content is added; another errno ends the keep.
    // That errno is read just below, so nothing may come between.
    const FileDescriptor version(OpenNewestVersion(folder->fd(), *numbers, name));
    // A version that cannot be read says nothing about the save: keeping
    // another copy then would pass over a failing disk unsaid.
    const std::optional<bool> same = version.get() >= 0 ? CompareContent(save, version.get())
                                     : errno == ENOENT  ? std::optional<bool>(false)
                                                        : std::nullopt;
    if (!same) {
        history.Fail(prefix + name);
        return CannotKeep(history);
    }
    if (*same)
        kept = prefix + name;
    const bool add = kept.empty();
    if (add) {
        // Tells the two failures of AddVersion apart: it turns false only when the sum could not
        // be appended, and the fault then names the sums file instead of the folder.
        bool summed = true;
        const std::optional<AddedVersion> added = AddVersion(
            folder->fd(), save, st, newest, [&](const std::string& name, const std::string& sum) {
                summed = AppendSum(*folder, name, sum);
                return summed;
            });
        if (!added) {
            history.Fail(summed ? prefix : prefix + kSums);
            return CannotKeep(history);
        }
        kept = prefix + added->name;
        history.Added(*at, added->size);
    }
    // Where no version was added and Record wrote nothing, the folder has nothing new that must
    // last, and the sync is skipped.
    if ((add || *wrote) && !folder->Sync()) {
        history.Fail(prefix);
        // Not known to last, it is no version: the history stays as it was.
        if (add)
            ::unlinkat(folder->fd(), BaseNameOf(kept).c_str(), 0);
        return CannotKeep(history);
    }
    // Trimming waits for the sync, so that old versions go only once the new one is known to last.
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
    const std::optional<Identity> old = FileIdentityOf(was);
    const std::optional<Identity> fresh = FileIdentityOf(now);
    if (!old || !fresh)
        return;
    // The index still knows the save by the file it had before the rename, so the look-up takes
    // the old file's status and identity; the fresh identity is only recorded afterwards.
    const std::optional<std::size_t> at = history.Find(realPath, st, *old, false);
    if (!at)
        return;
    const std::optional<OpenFolder> folder = history.Folder(history.Save(*at).id);
    // This tests whether Record gave a value, not whether the value is true: the index is also
    // written when Record had nothing to write, and left alone only when it failed.
    if (folder && history.Record(*at, folder->fd(), realPath, *fresh))
        history.WriteIndex();
}

KeptVersion KeepVersionOf(const std::string& name)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. What is opened that way is then turned down as
    // no regular file.
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, CannotOpen(name, save.get())};
    return KeepVersion(save.get(), st, RealPathOf(save.get()));
}

namespace {

// With neither fault nor problem the result is wholly empty, which callers use on purpose to say
// that there is no history.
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
    // VersionsIn gives the oldest first. Callers rely on the turned order: AllKeptSaves takes
    // front() as the newest version.
    std::reverse(versions->begin(), versions->end());
    return {*versions, {}, false, history.In(id), {}};
}

// The name a save was kept under, made from the name of one that is gone:
// absolute, its folders made real as far as they are there.
std::string RecordedNameOf(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error)
        return name;
    // Resolves links in the leading part of the path that exists and only tidies the rest. If
    // /a/link leads to /data and /data/gone is not there, /a/link/gone/x becomes /data/gone/x.
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : real).string();
}

SaveVersions VersionsOfGone(const std::string& name, int openError)
{
    // Made before anything else, with the errno of the failed open handed in by the caller. It is
    // the answer wherever the history can be read but holds no version under the name.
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
    // Versions that could not be read leave `gone` false, so that the problem stands alone.
    versions.gone = !versions.problem;
    return versions.newestFirst.empty() && !versions.problem ? none : versions;
}

} // namespace

SaveVersions VersionsOf(const std::string& name)
{
    const FileDescriptor save(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Only these two errors say that nothing is there. With another, such as EACCES, the save may
    // well exist, so it is reported as a problem and not looked up as gone.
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
    const std::optional<Identity> now = FileIdentityOf(save.get());
    if (!now) {
        history.Fail(name);
        return CannotRead(history);
    }
    const std::optional<std::size_t> at = history.Find(realPath, st, *now, false);
    // A save that is simply not recorded gives no versions, no folder and no problem;
    // VerifiedVersionsOf goes by the empty folder and stops there.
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
        // One save that cannot be read ends the listing with its problem, and the saves gathered
        // so far are dropped, so a caller does not take a partial list for a whole one.
        if (versions.problem)
            return {{}, versions.problem};
        // Skipping a save without versions also makes the front() below valid.
        if (versions.newestFirst.empty())
            continue;
        const SaveRecord& save = history.Save(at);
        all.saves.push_back({save.names, history.In(save.id), versions.newestFirst.size(),
                             versions.newestFirst.front().time, AnyNameLeadsToAFile(save)});
    }
    // Saves with the same newest time stay in the order of the index.
    std::stable_sort(all.saves.begin(), all.saves.end(),
                     [](const KeptSave& a, const KeptSave& b) { return a.newest > b.newest; });
    return all;
}

bool IsInHistory(const std::string& name)
{
    const UserFolder state = FindUserFolder(UserFolderKind::State);
    if (!state)
        return false;
    // The slash at the end keeps a neighbour out: /s/history2/x does not start with /s/history/.
    // Both sides go through RecordedNameOf, so a link on the way to either is resolved alike.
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
    // The base name is compared as plain text and only the rest goes through the pattern, so dots
    // or brackets in a save's name need no escaping. The pattern has to match the whole rest,
    // which leaves out names with something more in between. A folder that cannot be listed gives
    // no copies.
    for (const std::string& name : EntriesOf(folder.fd()).value_or(std::vector<std::string>{}))
        if (name.size() > baseName.size() && name.compare(0, baseName.size(), baseName) == 0 &&
            std::regex_match(name.substr(baseName.size()), pattern))
            copies.push_back(state.path + "/" + name);
    // Date and time have fixed widths, so the order of the names is also the order of time, oldest
    // first, down to the second.
    std::sort(copies.begin(), copies.end());
    return copies;
}

SaveVersions VerifiedVersionsOf(const std::string& name)
{
    SaveVersions versions = VersionsOf(name);
    if (versions.problem || versions.folder.empty())
        return versions;
    const OpenFolder folder(versions.folder);
    const std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
    // Sums that cannot be read vouch for no version.
    if (!sums)
        versions.sums =
            SystemProblem(ProblemKind::CannotRead, versions.folder + "/" + kSums, errno);
    // Without sums nothing is read from the versions: each is marked Unknown, and the list itself
    // is still returned.
    for (SaveVersion& version : versions.newestFirst)
        version.integrity = sums ? IntegrityOf(folder.fd(), *sums, BaseNameOf(version.path))
                                 : VersionIntegrity::Unknown;
    if (sums)
        for (const std::string& missing : MissingVersions(folder.fd(), *sums, versions.newestFirst))
            versions.missing.push_back(versions.folder + "/" + missing);
    return versions;
}

void PrintTo(VersionIntegrity integrity, std::ostream* os)
{
    // There is no default, so a compiler can warn of an enumerator left out. A value outside the
    // enum is printed as its number, such as VersionIntegrity(9).
    switch (integrity) {
    case VersionIntegrity::NotVerified: *os << "NotVerified"; return;
    case VersionIntegrity::Unchecked: *os << "Unchecked"; return;
    case VersionIntegrity::Sound: *os << "Sound"; return;
    case VersionIntegrity::Damaged: *os << "Damaged"; return;
    case VersionIntegrity::Unknown: *os << "Unknown"; return;
    }
    *os << "VersionIntegrity(" << static_cast<int>(integrity) << ")";
}

VersionIntegrity VerifyVersion(const std::string& versionPath)
{
    const OpenFolder folder(FolderOf(versionPath));
    const std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
    return sums ? IntegrityOf(folder.fd(), *sums, BaseNameOf(versionPath))
                : VersionIntegrity::Unknown;
}

// Reads the sums but not the version's file: the path serves only to find the folder and the
// version's line, and the answer is about the bytes given.
VersionIntegrity VerifyVersionBytes(const std::string& versionPath,
                                    const std::vector<uint8_t>& bytes)
{
    const OpenFolder folder(FolderOf(versionPath));
    const std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
    return sums ? Against(*sums, BaseNameOf(versionPath), bytes) : VersionIntegrity::Unknown;
}
