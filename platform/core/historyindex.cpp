/*
 * Finds which history folder belongs to a save and keeps the index of those folders in step with
 * them. Open comes first, since the other steps work through its folder descriptor; then Lock for
 * a writer, LoadIndex, a look-up by Find or FindGone, NewSave and Record for a keep, and
 * WriteIndex last. Look-ups compare the index's record with the folder's own files and call
 * Rebuild when those differ. Methods pass saves as positions in index_.saves, which hold only
 * until the next Rebuild. The flags namesChanged_ and sizesChanged_ decide whether and how
 * WriteIndex writes.
 */
#include "platform/core/historyindex.h"

#include "platform/core/historyfiles.h"
#include "platform/core/historysums.h"
#include "platform/core/historyversions.h"
#include "platform/core/namehash.h"
#include "platform/core/userfolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace savehistory {

namespace {

// First field of the index and also the seed of its checksum, so changing it makes existing
// indexes unreadable and has them rebuilt.
constexpr char kIndexHeader[] = "velmo_e history index 1";
constexpr int kSameIdAttempts = 100;

// A save's names: real paths, so each begins with a slash.
std::optional<std::vector<std::string>> NamesOf(const std::string& text)
{
    // An empty file parses to no fields and is refused here, so it counts as lost names, not as a
    // save without any.
    std::optional<std::vector<std::string>> names = FieldsOf(text);
    if (!names || names->empty() ||
        std::any_of(names->begin(), names->end(),
                    [](const std::string& name) { return name.empty() || name[0] != '/'; }))
        return std::nullopt;
    return names;
}

// Whether `name` leads to the file `file` now.
bool LeadsTo(const std::string& name, const Identity& file)
{
    const std::optional<Identity> now = FileIdentityAt(AT_FDCWD, name.c_str(), 0);
    return now && SameFile(*now, file);
}

void AddIdentity(FieldWriter& writer, const Identity& file)
{
    // A file system that keeps no birth time gives none: 0 0.
    writer.AddNumber(file.device);
    writer.AddNumber(file.inode);
    // Both birth fields are written even when unknown, as ReadIdentity expects exactly four fields
    // in this order.
    writer.AddNumber(file.hasBirth ? file.bornSeconds : 0);
    writer.AddNumber(file.hasBirth ? file.bornNanoseconds : 0);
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
    // The birth flag is not stored but derived: 0 0 reads back as no birth time, the counterpart
    // of AddIdentity.
    return Identity{*dev, *ino, *seconds != 0 || *nanoseconds != 0, *seconds, *nanoseconds};
}

// Padded to 16 digits, so that equal hashes give equal text whatever their size: 255 becomes
// 00000000000000ff.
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
        // memcpy copes with text that is not aligned for a uint64_t. The word has the machine's
        // byte order, so an index written under the other order fails the check and is rebuilt.
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        hash = (hash ^ word) * 1099511628211ULL;
        // Multiplying carries changes only towards the high bits; the shift brings them back to
        // the low ones.
        hash ^= hash >> 29;
    }
    // The last 0 to 7 bytes go through NameHash: of 20 bytes, two words are mixed above and the
    // remaining four here.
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
    // The checksum is taken before Add appends it, so it covers exactly the bytes that ParseIndex
    // hashes up to hashAt.
    writer.Add(HashText(Checksum(writer.text)));
    // A member of a local is not moved by a plain return, so without std::move the whole text
    // would be copied.
    return std::move(writer.text);
}

// Reads the fields in the order IndexText writes them. One bad field refuses the whole index, and
// LoadIndex then rebuilds it from the folders.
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
    // The counts are used before the checksum at the end has been verified, so they are held
    // against the text's size first; a damaged number could otherwise reserve a huge amount of
    // memory. A text of 4000 bytes allows at most 500 saves.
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
    // Noted before the hash field is read, since that field is not part of what it sums.
    const std::size_t hashAt = reader.at();
    const std::optional<std::string_view> hash = reader.Next();
    // Overwrite can be stopped before its cut and leave the tail of a longer index behind the
    // hash; AtEnd refuses such a text.
    if (!hash || !reader.AtEnd() ||
        *hash != HashText(Checksum(std::string_view(text).substr(0, hashAt))))
        return std::nullopt;
    return index;
}

std::string IdOf(const std::string& realPath)
{
    return HashText(NameHash(realPath));
}

} // namespace

// Follows symbolic links and asks only for a regular file, not for the one recorded: a new file
// under an old name counts too.
bool AnyNameLeadsToAFile(const SaveRecord& save)
{
    return std::any_of(save.names.begin(), save.names.end(), [](const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
}

// Sets folder_, which top() dereferences unchecked, so nothing that uses top() may run before this
// has returned true.
bool History::Open(bool make)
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
    // A missing folder is no fault when the caller did not ask to make one: false then comes with
    // neither `problem` nor `fault`.
    if (!history.folder)
        return history.error == ENOENT && !make ? false : Fail(path_, history.error);
    // A new folder's name is durable only once its parent is synced.
    if (history.made && !stateFolder.Sync())
        return Fail(state.path);
    folder_.emplace(std::move(*history.folder));
    return true;
}

// Waits for as long as another holder has the lock. flock is advisory, so it holds back only those
// who take it too. Taken before LoadIndex, it also keeps other writers from changing the index
// between its reading and its writing.
bool History::Lock()
{
    lock_.emplace(::openat(top(), kLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock_->get() < 0)
        return Fail(In(kLock));
    // A signal can interrupt the wait; that is no failure, so the lock is asked for again.
    while (::flock(lock_->get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return Fail(In(kLock));
    return true;
}

bool History::LoadIndex()
{
    const SmallFile file = ReadSmall(top(), kIndex);
    // An index that is there but cannot be read stops here; only a missing, damaged or outdated
    // one is rebuilt.
    if (file.state == FileState::Failed)
        return Fail(In(kIndex));
    std::optional<Index> index =
        file.state == FileState::Read ? ParseIndex(file.text) : std::nullopt;
    if (!index || FoldersChanged(*index))
        return Rebuild();
    index_ = std::move(*index);
    return true;
}

// An empty result means either that no record fits or that something failed, so the caller has to
// look at `fault` and `problem` as well.
std::optional<std::size_t> History::Find(const std::string& realPath, const struct stat& st,
                                         const Identity& now, bool write)
{
    for (int round = 0; round < 2; ++round) {
        bool stale = false;
        const std::optional<std::size_t> found = Lookup(realPath, st, now, stale);
        if (fault)
            return std::nullopt;
        // The first round may find the index behind the folders; it is then rebuilt and searched
        // again, as positions from before no longer hold. The second round's answer stands even if
        // still marked stale, which bounds the work to one rebuild.
        if (stale && round == 0) {
            if (!Rebuild())
                return std::nullopt;
            continue;
        }
        // Names are taken out only once the look-up has settled, because splitFrom_ is filled anew
        // by each Lookup.
        if (write)
            for (std::size_t at : splitFrom_)
                if (!LeaveSave(at, realPath))
                    return std::nullopt;
        return found;
    }
    return std::nullopt;
}

std::optional<OpenFolder> History::Folder(const std::string& id)
{
    PrivateFolder folder = OpenPrivateFolder(top(), id, In(id), false);
    if (folder.problem)
        problem = folder.problem;
    else if (!folder.folder)
        Fail(In(id), folder.error);
    return std::move(folder.folder);
}

// Tries the hash of the path, then the same with -2, -3 and so on up to -100. The record it adds
// has no names and an unknown file until Record fills them in.
std::optional<std::size_t> History::NewSave(const std::string& realPath)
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
        // Keeps the count equal to the folders on disk; otherwise the next LoadIndex would see a
        // difference in FoldersChanged and rebuild.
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

// Works on the save that Find or NewSave has just given, as namesLost_ and fileLost_ describe the
// last look-up. An empty result is a failure; false means that the names file was left alone.
std::optional<bool> History::Record(std::size_t at, int folder, const std::string& realPath,
                                    const Identity& now)
{
    SaveRecord& save = index_.saves[at];
    bool wrote = false;
    // A known name is still written when the folder's names file was lost, which restores it from
    // the index's record.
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
    if (!SameFile(save.file, now) || fileLost_) {
        save.file = now;
        if (!Overwrite(folder, kIdentity, IdentityText(now))) {
            Fail(In(save.id + "/" + kIdentity));
            return std::nullopt;
        }
        // Only the lighter flag is set: an index that lags here is caught by Check, which compares
        // the folder's identity with the record.
        sizesChanged_ = true;
    }
    return wrote;
}

void History::Added(std::size_t at, uint64_t bytes)
{
    index_.saves[at].bytes += bytes;
    sizesChanged_ = true;
}

// The sizes in the index decide whether there is anything to do, so below the cap no folder is
// opened.
void History::Trim(const HistoryLimits& limits)
{
    uint64_t total = 0;
    for (const SaveRecord& save : index_.saves)
        total += save.bytes;
    if (total <= limits.totalBytes)
        return;
    std::vector<std::vector<SaveVersion>> saves;
    // Maps a place in `saves` to one in index_.saves, since folders that cannot be listed are
    // skipped: with the second of three left out, it holds 0 and 2.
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
    // With a cap of 1600 bytes the target is 1500, which leaves 100 to fill before the next trim.
    below.totalBytes -= limits.totalBytes / 16;
    // Marked first, so that a kill before the sums are written again leaves
    // no line of a version that is gone on purpose.
    const std::vector<std::string> trimmed = MarkTrimmed(top(), VersionsToTrim(saves, below));
    std::vector<std::string> removed;
    // A version already gone counts as removed. One that cannot be unlinked stays out of the list,
    // so its sum is not passed to ForgetSums and its bytes still count below.
    for (const std::string& version : trimmed)
        if (::unlinkat(top(), version.c_str(), 0) == 0 || errno == ENOENT)
            removed.push_back(version);
    ForgetSums(top(), removed);
    for (std::size_t s = 0; s < saves.size(); ++s) {
        std::erase_if(saves[s], [&](const SaveVersion& v) {
            return std::find(removed.begin(), removed.end(), v.path) != removed.end();
        });
        index_.saves[of[s]].bytes = BytesOf(saves[s]);
    }
    sizesChanged_ = true;
}

// Goes by the path alone, as there is no file left to compare. A recorded name wins over the
// folder named by the hash, which is considered only when its record has no names.
std::optional<std::size_t> History::FindGone(const std::string& path)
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
        // A folder of that name on disk which the index lacks means the index is behind, so it is
        // rebuilt and searched once more.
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

bool History::CheckAll()
{
    // Check sets this flag but does not clear it, so one rebuild after the loop serves all saves.
    // Rebuilding inside the loop would replace the records being walked.
    bool stale = false;
    for (std::size_t at = 0; at < index_.saves.size(); ++at)
        if (!Check(at, stale))
            return false;
    return !stale || Rebuild();
}

bool History::WriteIndex()
{
    if (!namesChanged_ && !sizesChanged_)
        return true;
    // Only the names and folders are synced; the rest can lag behind,
    // and is written in place.
    const std::string text = IndexText(index_);
    // Changed names need the synced rename. Sizes alone are written over in place, where a torn
    // result fails its checksum and leads to a rebuild.
    if (namesChanged_ ? WriteSmall(top(), kIndex, text) && folder_->Sync()
                      : Overwrite(top(), kIndex, text))
        return true;
    // Saved first because unlinkat may change errno. Removal counts as success: a missing index is
    // rebuilt at the next load, while an old one might be believed.
    const int error = errno;
    if (::unlinkat(top(), kIndex, 0) == 0 || errno == ENOENT)
        return true;
    return Fail(In(kIndex), error);
}

// Keeps the first fault, which is nearest the cause, when callers further up report theirs too. It
// returns false so that they can end with it, and a zero error becomes EIO so that a fault has a
// reason.
bool History::Fail(const std::string& where, int error)
{
    if (!fault)
        fault = Fault{where, error != 0 ? error : EIO};
    return false;
}

bool History::Recorded(const std::string& id) const
{
    return std::any_of(index_.saves.begin(), index_.saves.end(),
                       [&](const SaveRecord& save) { return save.id == id; });
}

// Where a file system counts them, a folder has two links of its own and one for each folder in
// it: with 3 in the index, 5 links agree and 6 call for a rebuild. A count of 1 tells nothing and
// is passed over, and a failed fstat counts as a change.
bool History::FoldersChanged(const Index& index) const
{
    struct stat st {};
    return ::fstat(top(), &st) != 0 || (st.st_nlink > 1 && st.st_nlink - 2 != index.folders);
}

// Missing or damaged contents are not an error: the part stays empty or unknown in `files` for the
// caller to judge. Only a folder that cannot be opened or a file that cannot be read gives false.
bool History::ReadFolderFiles(const std::string& id, FolderFiles& files)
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
        // Exactly four fields are accepted, as an interrupted Overwrite can leave old bytes after
        // the new ones.
        if (file && reader.AtEnd())
            files.file = *file;
    }
    return true;
}

bool History::Rebuild()
{
    const std::optional<std::vector<std::string>> entries = EntriesOf(top());
    if (!entries)
        return Fail(path_);
    // Only a writer, who holds the lock, knows none is on its way.
    if (lock_ && HasLeftovers(*entries))
        RemoveOurLeftovers(top(), kIndex);
    // Built aside and moved in at the end, so a failure on the way leaves index_ as it was.
    Index index;
    for (const std::string& id : *entries) {
        struct stat st {};
        if (::fstatat(top(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) // a leftover removed above
                continue;
            return Fail(In(id));
        }
        // Passes over plain files such as the index and the lock, and symbolic links as well, so
        // that the count below matches the link count used by FoldersChanged.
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
        index.saves.push_back(
            {id, files.file, BytesOf(*versions), files.names.value_or(std::vector<std::string>{})});
    }
    index_ = std::move(index);
    // Forces the next WriteIndex to store the result by rename and sync, even if nothing else
    // changes.
    namesChanged_ = true;
    return true;
}

// Say /a and /b were both recorded for inode 7. If /a now leads to inode 9 while /b still leads to
// 7, /a has become a save of its own. Had /a been the only name, the new inode would just be a
// save by rename, and the answer is false.
bool History::SplitOff(const SaveRecord& save, const std::string& realPath, const Identity& now)
{
    if (!Known(save.file) || SameFile(save.file, now))
        return false;
    return std::any_of(save.names.begin(), save.names.end(), [&](const std::string& name) {
        return name != realPath && LeadsTo(name, save.file);
    });
}

// Say /a was recorded with inode 7 and /b now leads to inode 7. If /a is gone or leads to 7 too,
// /b is the same save; if /a leads to inode 12, it is not. A record without names passes on its
// known file alone.
bool History::MovedHere(const SaveRecord& save, const struct stat& st, const Identity& now)
{
    if (Known(save.file)) {
        if (!SameFile(save.file, now))
            return false;
    } else if (st.st_nlink <= 1 ||
               std::none_of(save.names.begin(), save.names.end(),
                            [&](const std::string& name) { return LeadsTo(name, now); })) {
        return false; // a folder of an earlier version: hard links only
    }
    return std::none_of(save.names.begin(), save.names.end(), [&](const std::string& name) {
        const std::optional<Identity> there = FileIdentityAt(AT_FDCWD, name.c_str(), 0);
        return there && !SameFile(*there, now);
    });
}

// Tries the recorded name first, since a save by rename changes the file but not the name. Next
// comes the folder named by the path's hash, if its names are lost, and last the file's identity,
// which may have to look at the names of every record on disk.
std::optional<std::size_t> History::Lookup(const std::string& realPath, const struct stat& st,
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
        // A save that was split from is not taken as found. The search by file cannot bring it
        // back either, as its recorded file is known and differs from `now`.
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
    // Checked because LeaveSave rewrites their names from the index, which must not be behind.
    // They come before the found save because each Check overwrites checked_, and the lines below
    // read it for the found one.
    for (std::size_t at : splitFrom_)
        if (!Check(at, stale))
            return std::nullopt;
    if (found) {
        if (!Check(*found, stale))
            return std::nullopt;
        namesLost_ = !checked_.names;
        // Set only when the index still knows a file to restore; Record writes the identity even
        // if it equals the recorded one.
        fileLost_ = !Known(checked_.file) && Known(saves[*found].file);
        return found;
    }
    // The folder named after the path, which the index does not know.
    struct stat folder {};
    if (!Recorded(stem) && ::fstatat(top(), stem.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0)
        stale = true;
    return std::nullopt;
}

bool History::Check(std::size_t at, bool& stale)
{
    const SaveRecord& save = index_.saves[at];
    checked_ = {};
    if (!ReadFolderFiles(save.id, checked_))
        return false;
    // Lost files do not make the index stale: a rebuild would then drop the index's record, the
    // one copy left.
    if ((checked_.names && *checked_.names != save.names) ||
        (Known(checked_.file) && !SameFile(checked_.file, save.file)))
        stale = true;
    return true;
}

// SplitOff has seen another name still leading to the old file, so the list written here keeps at
// least that one.
bool History::LeaveSave(std::size_t at, const std::string& realPath)
{
    SaveRecord& save = index_.saves[at];
    std::erase(save.names, realPath);
    const std::optional<OpenFolder> folder = Folder(save.id);
    if (!folder)
        return false;
    // The folder is synced after the rename, or a power cut could bring the old list with
    // `realPath` back.
    if (!WriteSmall(folder->fd(), kNames, FieldsText(save.names)) || !folder->Sync())
        return Fail(In(save.id + "/" + kNames));
    namesChanged_ = true;
    return true;
}

} // namespace savehistory
