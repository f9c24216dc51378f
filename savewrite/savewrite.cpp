#include "savewrite/savewrite.h"

#include "components/qorbkup.h"
#include "components/qorfileio.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/fileidentity.h"
#include "platform/core/filelock.h"
#include "platform/core/newfile.h"
#include "platform/core/pathlinks.h"
#include "platform/core/replace.h"
#include "platform/core/savehistory.h"
#include "savedata/savedata.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Whether the two names are one file (or one name of none).
bool SameFileOrName(const std::string& a, const std::string& b)
{
    const std::optional<FileIdentity> first = FileIdentityAt(AT_FDCWD, a.c_str(), 0);
    const std::optional<FileIdentity> second = FileIdentityAt(AT_FDCWD, b.c_str(), 0);
    if (first && second)
        return SameFile(*first, *second);
    return a == b;
}

// Whether a write cut short may have left the save torn: then nothing is
// written over it.
bool MayBeTorn(const JournalRecovery& recovery)
{
    using Result = JournalRecovery::Result;
    return recovery.result == Result::Failed || recovery.result == Result::Damaged ||
           recovery.result == Result::Unreadable;
}

SaveWriteOutcome Status(SaveWriteStatus status, Problem problem = {})
{
    SaveWriteOutcome outcome;
    outcome.status = status;
    outcome.problem = std::move(problem);
    return outcome;
}

// Whether the save holds the new content after a write that ended so.
bool HoldsTheNew(SaveWriteStatus status)
{
    return status == SaveWriteStatus::Written || status == SaveWriteStatus::NotDurable;
}

std::function<bool(int)> Writer(const std::vector<uint8_t>& bytes)
{
    // Holds a reference, not a copy: `bytes` must outlive the returned function. Both callers use
    // it within a single call, while their vector is still alive.
    return [&bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); };
}

SaveWriteStatus StatusOf(ReplaceStatus status)
{
    switch (status) {
    case ReplaceStatus::Ok: return SaveWriteStatus::Written;
    case ReplaceStatus::CannotCreate: return SaveWriteStatus::CannotReplace;
    case ReplaceStatus::CannotWrite: return SaveWriteStatus::CannotWrite;
    case ReplaceStatus::NoKeptCopy: return SaveWriteStatus::NoCopy;
    case ReplaceStatus::Moved: return SaveWriteStatus::Moved;
    case ReplaceStatus::NotDurable: return SaveWriteStatus::NotDurable;
    }
    return SaveWriteStatus::CannotWrite;
}

// A save that went away after the load, made again at the user's word.
SaveWriteOutcome MakeAnew(const std::string& path, const SaveEdit& edit,
                          const SaveWriteOptions& options)
{
    TQorFileDump image(nullptr);
    image.FileName = path;
    image.SetImageBytes(options.loaded.value_or(std::vector<uint8_t>{}));
    edit(image);
    const std::vector<uint8_t>& bytes = image.ImageBytes();
    ReplaceResult result = ReplaceSave(path, Writer(bytes), VersionNeed::WhereUsed);
    SaveWriteOutcome outcome = Status(StatusOf(result.status));
    (result.status == ReplaceStatus::NotDurable ? outcome.syncProblem : outcome.problem) =
        std::move(result.problem);
    if (HoldsTheNew(outcome.status))
        outcome.written = bytes;
    return outcome;
}

// The first `size` bytes of the file, or all it holds if fewer.
bool ReadHead(int fd, std::vector<uint8_t>& bytes, int64_t size)
{
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t got =
        ::lseek(fd, 0, SEEK_SET) == 0 ? ReadUpTo(fd, bytes.data(), bytes.size()) : -1;
    if (got < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

std::function<void()>& BeforeReplace()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

ScopedBeforeReplace::ScopedBeforeReplace(std::function<void()> hook)
{
    BeforeReplace() = std::move(hook);
}

ScopedBeforeReplace::~ScopedBeforeReplace()
{
    // Empties the single slot instead of restoring an earlier hook, so scopes must not overlap:
    // the end of one would leave the other without its hook.
    BeforeReplace() = nullptr;
}

std::string BackUpNameFor(const std::string& path)
{
    TQorBackUpFile naming(nullptr);
    return naming.MakeBackUpName(path);
}

SaveWriteOutcome WriteSave(const std::string& path, const SaveEdit& edit,
                           const SaveWriteOptions& options)
{
    if (path.empty())
        return Status(SaveWriteStatus::CannotOpen, {ProblemKind::CannotOpen, path, ENOENT});
    const std::string backupName = BackUpNameFor(path);
    if (!backupName.empty() && SameFileOrName(backupName, path))
        return Status(SaveWriteStatus::OwnBackUpName);

    // A game that keeps its save in memory writes it back when it saves or
    // quits. Asked about before the lock, so nobody waits on the answer.
    if (!options.whileGameRuns) {
        if (std::optional<GameProcess> game = FindGameOf(path)) {
            SaveWriteOutcome outcome = Status(SaveWriteStatus::GameRunning);
            outcome.game = std::move(game);
            return outcome;
        }
    }

    // Held until the save is replaced, so that another writer's change is
    // either read here or made after this one.
    SaveLock lock(path, options.wait, options.onWait);
    if (lock.state() == SaveLock::State::Busy)
        return Status(SaveWriteStatus::Busy);
    if (!lock.held())
        return Status(SaveWriteStatus::NoLock, lock.problem());

    // Root acting in a player's folders, say, is not sent through the
    // player's link onto a file of root's own. Looked at under the lock, so
    // that another writer's rename before it is no move.
    const PathLinks links =
        CheckLinksOf(path, options.followLink ? LastLink::Follow : LastLink::Refuse);
    if (!links.refused.empty()) {
        SaveWriteOutcome outcome = Status(links.refusedIsTheName ? SaveWriteStatus::NameIsALink
                                                                 : SaveWriteStatus::ForeignLink);
        outcome.link = links.refused;
        return outcome;
    }

    // The one open: what the user could not open for reading and writing
    // (mode, read-only mount, immutable file, link protections) is refused
    // here. O_NONBLOCK so that a FIFO in its place cannot hang the write.
    const FileDescriptor save(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                                       (options.followLink ? 0 : O_NOFOLLOW)));
    if (save.get() < 0) {
        const int error = errno;
        if (error == ELOOP && !options.followLink) {
            SaveWriteOutcome outcome = Status(SaveWriteStatus::NameIsALink);
            outcome.link = path;
            return outcome;
        }
        if (error != ENOENT || !options.makeIfMissing)
            return Status(SaveWriteStatus::CannotOpen,
                          SystemProblem(ProblemKind::CannotOpen, path, error));
        if (options.loaded && !options.overwriteChanged)
            return Status(SaveWriteStatus::ChangedSinceLoad);
        return MakeAnew(path, edit, options);
    }
    struct stat st {};
    if (::fstat(save.get(), &st) != 0)
        return Status(SaveWriteStatus::CannotOpen,
                      SystemProblem(ProblemKind::CannotOpen, path, errno));
    if (!S_ISREG(st.st_mode))
        return Status(SaveWriteStatus::CannotOpen,
                      {ProblemKind::CannotOpen, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL});
    // A link put in after the links were checked led the open elsewhere.
    if (!links.reached || !SameFile(*links.reached, st))
        return Status(SaveWriteStatus::Moved);
    const JournalRecovery recovery = RecoverInPlaceWrite(save.get());
    const bool torn = MayBeTorn(recovery);
    if (torn && !options.mayMendTorn) {
        SaveWriteOutcome outcome = Status(SaveWriteStatus::Torn);
        outcome.version = recovery.version;
        outcome.recovery = recovery;
        return outcome;
    }
    std::vector<uint8_t> content;
    if (!ReadWhole(save.get(), content))
        return Status(SaveWriteStatus::CannotRead,
                      SystemProblem(ProblemKind::CannotReadFile, path, errno));
    if (options.loaded && !options.overwriteChanged && content != *options.loaded)
        return Status(SaveWriteStatus::ChangedSinceLoad);
    // Writing there would lengthen the file with made-up bytes.
    if (options.needsBothBlocks && content.size() < static_cast<std::size_t>(SizeForAllStats())) {
        SaveWriteOutcome outcome = Status(SaveWriteStatus::TooShort);
        outcome.size = static_cast<int64_t>(content.size());
        return outcome;
    }
    const std::string realPath = RealPathOf(save.get());
    if (realPath.empty())
        return Status(SaveWriteStatus::Moved);

    SaveWriteOutcome outcome;
    outcome.recovery = recovery;
    const KeptVersion kept = KeepVersion(save.get(), st, realPath);
    outcome.version = kept.path;
    outcome.problem = kept.problem;
    if (!options.makeBackUp) {
        // Nothing of a .BAK.
    } else if (backupName.empty()) {
        outcome.backupProblem = {ProblemKind::NoBackUpName, path, EINVAL};
    } else {
        const FileOwnership ownership{static_cast<mode_t>(st.st_mode & 0777), st.st_uid, st.st_gid};
        switch (ReplaceOwnName(backupName, Writer(content), ownership, save.get())) {
        case OwnNameResult::Replaced: outcome.backup = backupName; break;
        case OwnNameResult::NotDurable:
            outcome.backup = backupName;
            outcome.backupProblem = SystemProblem(ProblemKind::NotDurable, backupName, errno);
            break;
        case OwnNameResult::Failed:
            outcome.backupProblem = SystemProblem(ProblemKind::CannotBackUp, backupName, errno);
            break;
        }
    }
    if (outcome.version.empty() && outcome.backup.empty()) {
        outcome.status = SaveWriteStatus::NoCopy;
        return outcome;
    }

    TQorFileDump image(nullptr);
    image.FileName = path;
    if (options.contentFrom < 0) {
        image.SetImageBytes(content);
        edit(image);
    }
    if (BeforeReplace())
        BeforeReplace()();
    const ReplaceResult result =
        options.contentFrom >= 0
            ? ReplaceOpenSaveFrom(save.get(), st, realPath, content, options.contentFrom)
            : ReplaceOpenSave(save.get(), st, realPath, content, kept.path, image.ImageBytes());
    outcome.status = StatusOf(result.status);
    outcome.onlyInVersion = result.onlyInVersion;
    if (result.status == ReplaceStatus::NoKeptCopy && !outcome.problem)
        outcome.problem = result.problem;
    // Said beside why no version was kept, which stays true.
    if (result.status == ReplaceStatus::NotDurable)
        outcome.syncProblem = result.problem;
    if (HoldsTheNew(outcome.status)) {
        outcome.written = image.ImageBytes();
        // The descriptor still names the file that was read, which the
        // record was made of, whichever way the new content went in.
        if (const std::optional<FileIdentity> was = FileIdentityOf(save.get()); torn && was)
            outcome.recovery = SetAsideSupersededRecord(*was);
    }
    return outcome;
}

JournalRecovery RecoverSave(const std::string& path)
{
    const SaveLock lock(path, std::chrono::milliseconds(0));
    if (!lock.held())
        return {};
    // Opened for reading: only putting back the old content writes.
    const FileDescriptor save(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (save.get() < 0 || ::fstat(save.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return RecoverInPlaceWrite(save.get());
}

RestoreSource ReadRestoreSource(const std::string& source, const std::string& save,
                                bool fromOwnHistory, bool force)
{
    using Status = RestoreSource::Status;
    RestoreSource read;
    FileDescriptor file(
        ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        read.error = errno;
        read.status = read.error == ENOENT  ? Status::Missing
                      : read.error == ELOOP ? Status::NotPlain
                                            : Status::CannotRead;
        return read;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        read.error = errno;
        return read;
    }
    read.size = st.st_size;
    if (!S_ISREG(st.st_mode)) {
        read.status = Status::NotPlain;
        return read;
    }
    struct stat saveSt {};
    const bool saveExists = ::stat(save.c_str(), &saveSt) == 0;
    const std::optional<FileIdentity> sourceFile = FileIdentityOf(file.get());
    const std::optional<FileIdentity> saveFile = FileIdentityAt(AT_FDCWD, save.c_str(), 0);
    if (sourceFile && saveFile && SameFile(*sourceFile, *saveFile)) {
        read.status = Status::IsTheSave;
        return read;
    }
    const uid_t me = ::geteuid();
    const bool owned = (saveExists && st.st_uid == saveSt.st_uid) ||
                       (st.st_uid == me && (me != 0 || fromOwnHistory || !saveExists));
    if (!owned) {
        read.status = Status::NotYours;
        return read;
    }
    if (!force && st.st_size < SizeForAllStats()) {
        read.status = Status::TooShort;
        return read;
    }
    if (!force && st.st_size > kLargestRestoreSource) {
        read.status = Status::TooLarge;
        return read;
    }
    // Larger than any save, forced: held open and copied in when written.
    if (st.st_size > kLargestRestoreSource) {
        if (!ReadHead(file.get(), read.bytes, SizeForAllStats())) {
            read.error = errno;
            read.status = Status::CannotRead;
            return read;
        }
        read.file.emplace(std::move(file));
        read.status = Status::Read;
        return read;
    }
    if (!ReadWhole(file.get(), read.bytes)) {
        read.error = errno;
        read.status = Status::CannotRead;
        return read;
    }
    read.size = static_cast<int64_t>(read.bytes.size());
    read.status = Status::Read;
    return read;
}
