#include "platform/core/replace.h"
#include "platform/core/fileidentity.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"
#include "platform/core/writejournal.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::function<void()>& StepHook(ReplaceStep step)
{
    static std::function<void()> hooks[2];
    return hooks[static_cast<int>(step)];
}

void ReachStep(ReplaceStep step)
{
    if (const std::function<void()>& hook = StepHook(step))
        hook();
}

bool FolderRefuses(int error)
{
    return error == EACCES || error == EPERM;
}

// Makes a new name in the folder durable. A file system that cannot sync a
// folder (EINVAL) keeps its names as it keeps them; any other failure means
// the name may not survive a power cut, which the user must be told.
bool SyncNames(const OpenFolder& folder)
{
    return folder.Sync() || errno == EINVAL;
}

// Whether `base` in the folder is still the file that was opened.
bool NameLeadsTo(const OpenFolder& folder, const std::string& base, const struct stat& opened)
{
    struct stat named {};
    return ::fstatat(folder.fd(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(named, opened);
}

// Whether the open save still holds `read`, byte for byte: another writer
// that shares no lock with us (the game, another user) may have written it.
bool StillHolds(int save, const std::vector<uint8_t>* read)
{
    std::vector<uint8_t> now;
    return read == nullptr || (ReadWhole(save, now) && now == *read);
}

// After an exchange that swapped out another program's file, or the save
// with its bytes: that file stands under the name again and ours, now under
// the hidden name, goes with `file`. Unless a later rename replaced ours
// already; then the file swapped out is one that rename would have removed.
void PutBack(const OpenFolder& folder, const std::string& base, NewFile& file,
             const struct stat& ours)
{
    if (!NameLeadsTo(folder, base, ours) || !file.ExchangeName(base))
        return;
    // Yet another file came in between the look and the swap: that one stands.
    if (!NameLeadsTo(folder, file.HiddenName(), ours))
        file.ExchangeName(base);
}

enum class RenameOutcome { Done, CannotCreate, CannotWrite, TakeInPlace, Moved, NotDurable };

// Writes the content into a new file beside the save, gives it all the
// save's metadata and renames it over the save. Where the folder takes no
// new file, or the metadata cannot all be given, the save is to be written
// in place instead.
RenameOutcome WriteAndRename(const OpenFolder& folder, const std::string& base, int save,
                             const struct stat& st, const std::string& realPath,
                             const std::vector<uint8_t>* read,
                             const std::function<bool(int)>& write)
{
    NewFile file(folder.fd(), base);
    if (file.fd() < 0)
        return FolderRefuses(file.error()) ? RenameOutcome::TakeInPlace
                                           : RenameOutcome::CannotCreate;
    const FileOwnership kept{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
    switch (GiveMetadata(save, file.fd(), kept, OwnerRule::MustStay)) {
    case MetadataResult::Done: break;
    case MetadataResult::OwnerWouldChange:
    case MetadataResult::NotCopyable: return RenameOutcome::TakeInPlace;
    case MetadataResult::Failed: return RenameOutcome::CannotCreate;
    }
    if (!write(file.fd()) || !file.Flush())
        return RenameOutcome::CannotWrite;
    // The last look: what is replaced is what was read.
    if (!NameLeadsTo(folder, base, st) || !StillHolds(save, read))
        return RenameOutcome::Moved;
    // The new file stays open past the rename, for the history to follow.
    const FileDescriptor written(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
    struct stat ours {};
    if (written.get() < 0 || ::fstat(written.get(), &ours) != 0)
        return RenameOutcome::CannotCreate;
    ReachStep(ReplaceStep::Renaming);
    // Exchanged rather than renamed over, so that a file or bytes another
    // program put there after the last look are seen, not lost.
    if (file.ExchangeName(base)) {
        if (!NameLeadsTo(folder, file.HiddenName(), st) || !StillHolds(save, read)) {
            PutBack(folder, base, file, ours);
            return RenameOutcome::Moved;
        }
    } else {
        // Another program took the save away after the last look.
        if (errno == ENOENT)
            return RenameOutcome::Moved;
        // A file system that cannot exchange names (EINVAL: some network and
        // FUSE ones) takes the plain rename; there the last look stays last.
        if (errno != EINVAL || !file.ReplaceName(base))
            return FolderRefuses(errno) ? RenameOutcome::TakeInPlace : RenameOutcome::CannotCreate;
    }
    // The save is the new file from here on, synced or not.
    const bool durable = SyncNames(folder);
    const int error = errno;
    FollowNewFile(save, st, realPath, written.get());
    errno = error;
    return durable ? RenameOutcome::Done : RenameOutcome::NotDurable;
}

// Cuts the file off where its offset stands and flushes it.
bool EndHereAndSync(int fd)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    return end >= 0 && ::ftruncate(fd, end) == 0 && ::fsync(fd) == 0;
}

// Writes the save in place. The new content goes over the old before the
// file is cut to its new length, so no moment leaves it empty. After a
// failure the old content is put back from its version.
ReplaceResult WriteInPlace(const OpenFolder& folder, const std::string& base, int save,
                           const struct stat& st, const std::vector<uint8_t>* read,
                           const std::string& version, const std::vector<uint8_t>* newContent,
                           const std::function<bool(int)>& write)
{
    if (!NameLeadsTo(folder, base, st) || !StillHolds(save, read))
        return {ReplaceStatus::Moved, version};
    // Synced before the first byte goes in, so that a kill or a power cut
    // in the middle is undone at the next touch.
    std::optional<InPlaceRecord> record;
    if (newContent != nullptr && read != nullptr) {
        record.emplace(save, version, *read, *newContent);
        if (!*record)
            return {ReplaceStatus::CannotCreate, version};
    }
    // Looked at again: making the record takes long enough for another
    // program to write or rename in. Its record goes then, or the next touch
    // would take the other program's bytes for a torn write.
    ReachStep(ReplaceStep::Journaled);
    if (!NameLeadsTo(folder, base, st) || !StillHolds(save, read)) {
        if (record)
            record->Finish();
        return {ReplaceStatus::Moved, version};
    }
    const bool written = ::lseek(save, 0, SEEK_SET) == 0 && write(save) && EndHereAndSync(save);
    // The name may have been given to another file while the write went
    // into this one: that write reached nobody, and the old content goes back.
    const bool moved = written && !NameLeadsTo(folder, base, st);
    if (written && !moved) {
        if (record)
            record->Finish();
        return {ReplaceStatus::Ok, version};
    }
    const FileDescriptor kept(::open(version.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const bool putBack = kept.get() >= 0 && ::lseek(save, 0, SEEK_SET) == 0 &&
                         CopyAll(kept.get(), save) && EndHereAndSync(save);
    // Left where the old content could not be put back: the next touch tries.
    if (record && putBack)
        record->Finish();
    return {moved ? ReplaceStatus::Moved : ReplaceStatus::CannotWrite, version, {}, !putBack};
}

// A save that does not exist yet: made beside where it goes and given the
// name only while nothing, not even a dangling link, stands there.
ReplaceResult MakeSave(const std::string& name, const std::function<bool(int)>& write)
{
    const std::string base = BaseNameOf(name);
    if (base.empty() || base == "." || base == "..")
        return {ReplaceStatus::CannotCreate};
    const OpenFolder folder(FolderOf(name));
    if (!folder)
        return {ReplaceStatus::CannotCreate};
    RemoveOurLeftovers(folder.fd(), base);
    NewFile file(folder.fd(), base);
    if (file.fd() < 0)
        return {ReplaceStatus::CannotCreate};
    if (!write(file.fd()) || !file.Flush())
        return {ReplaceStatus::CannotWrite};
    if (!file.TakeFreeName(base))
        return {ReplaceStatus::CannotCreate};
    if (!SyncNames(folder))
        return {ReplaceStatus::NotDurable, {}, SystemProblem(ProblemKind::NotDurable, name, errno)};
    return {ReplaceStatus::Ok};
}

} // namespace

namespace {

int OpenSave(const std::string& name)
{
    // The plain write that this one stands in for opens the file itself;
    // what that open refuses (mode, read-only mount, immutable or append-only
    // file, the kernel's link protections) is refused here too. O_NONBLOCK
    // so that a FIFO put in its place cannot hang the write.
    return ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

} // namespace

ScopedReplaceStep::ScopedReplaceStep(ReplaceStep step, std::function<void()> hook) : step_(step)
{
    StepHook(step_) = std::move(hook);
}

ScopedReplaceStep::~ScopedReplaceStep()
{
    StepHook(step_) = nullptr;
}

namespace {

enum class InPlace { Allowed, Refused };

ReplaceResult ReplaceOpen(int save, const struct stat& st, const std::string& realPath,
                          const std::vector<uint8_t>* read, const std::string& version,
                          const std::vector<uint8_t>* newContent,
                          const std::function<bool(int)>& write, InPlace inPlace = InPlace::Allowed)
{
    const std::string base = BaseNameOf(realPath);
    const OpenFolder folder(FolderOf(realPath));
    if (realPath.empty() || !folder)
        return {ReplaceStatus::CannotCreate, version};
    if (!NameLeadsTo(folder, base, st))
        return {ReplaceStatus::Moved, version};
    RemoveOurLeftovers(folder.fd(), base);
    // A rename would leave other hard links with the old content.
    if (st.st_nlink <= 1) {
        switch (WriteAndRename(folder, base, save, st, realPath, read, write)) {
        case RenameOutcome::Done: return {ReplaceStatus::Ok, version};
        case RenameOutcome::CannotCreate: return {ReplaceStatus::CannotCreate, version};
        case RenameOutcome::CannotWrite: return {ReplaceStatus::CannotWrite, version};
        case RenameOutcome::Moved: return {ReplaceStatus::Moved, version};
        case RenameOutcome::NotDurable:
            return {ReplaceStatus::NotDurable, version,
                    SystemProblem(ProblemKind::NotDurable, realPath, errno)};
        case RenameOutcome::TakeInPlace: break;
        }
    }
    if (inPlace == InPlace::Refused)
        return {ReplaceStatus::CannotCreate, version};
    if (version.empty())
        return {ReplaceStatus::NoKeptCopy};
    return WriteInPlace(folder, base, save, st, read, version, newContent, write);
}

} // namespace

ReplaceResult ReplaceSave(const std::string& name, const std::function<bool(int fd)>& write,
                          VersionNeed need)
{
    if (name.empty())
        return {ReplaceStatus::CannotCreate};
    const FileDescriptor save(OpenSave(name));
    if (save.get() < 0)
        return errno == ENOENT ? MakeSave(name, write) : ReplaceStatus::CannotCreate;
    struct stat st {};
    if (::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {ReplaceStatus::CannotCreate};
    const std::string realPath = RealPathOf(save.get());
    if (realPath.empty())
        return {ReplaceStatus::CannotCreate};
    const KeptVersion kept = KeepVersion(save.get(), st, realPath);
    if (kept.path.empty() && need == VersionNeed::Required)
        return {ReplaceStatus::NoKeptCopy, {}, kept.problem};
    ReplaceResult result =
        ReplaceOpen(save.get(), st, realPath, nullptr, kept.path, nullptr, write);
    if (result.status == ReplaceStatus::NoKeptCopy)
        result.problem = kept.problem;
    return result;
}

ReplaceResult ReplaceOpenSave(int save, const struct stat& st, const std::string& realPath,
                              const std::vector<uint8_t>& read, const std::string& version,
                              const std::vector<uint8_t>& content)
{
    return ReplaceOpen(save, st, realPath, &read, version, &content,
                       [&content](int fd) { return WriteAll(fd, content.data(), content.size()); });
}

ReplaceResult ReplaceOpenSaveFrom(int save, const struct stat& st, const std::string& realPath,
                                  const std::vector<uint8_t>& read, int source)
{
    return ReplaceOpen(
        save, st, realPath, &read, {}, nullptr, [source](int fd) { return CopyAll(source, fd); },
        InPlace::Refused);
}

OwnNameResult ReplaceOwnName(const std::string& target, const std::function<bool(int fd)>& write,
                             const FileOwnership& ownership, int metadataFrom)
{
    const std::string base = BaseNameOf(target);
    if (base.empty() || base == "." || base == "..")
        return OwnNameResult::Failed;
    const OpenFolder folder(FolderOf(target));
    if (!folder)
        return OwnNameResult::Failed;
    RemoveOurLeftovers(folder.fd(), base);
    struct stat st {};
    if (::fstatat(folder.fd(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && ::faccessat(folder.fd(), base.c_str(), W_OK, AT_EACCESS) != 0)
        return OwnNameResult::Failed;
    NewFile file(folder.fd(), base);
    if (file.fd() < 0 ||
        GiveMetadata(metadataFrom, file.fd(), ownership, OwnerRule::WherePossible) !=
            MetadataResult::Done ||
        !write(file.fd()) || !file.Flush() || !file.ReplaceName(base))
        return OwnNameResult::Failed;
    return SyncNames(folder) ? OwnNameResult::Replaced : OwnNameResult::NotDurable;
}
