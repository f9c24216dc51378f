/*
 * Picks the file a restore reads, judges whether its bytes may go back, and says why a missing
 * target cannot be made. RestoreSourceFor's choice feeds MayRestore; a .BAK carries no version
 * number, which is what lets it pass there without an integrity check. CannotMake relies on IsGone
 * having said yes for the same target.
 */
#include "savewrite/restore.h"

#include "savewrite/savewrite.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <utility>

RestoreChoice RestoreSourceFor(const std::string& save, std::optional<int> number)
{
    using Status = RestoreChoice::Status;
    RestoreChoice choice;
    if (!number) {
        const std::string backup = BackUpNameFor(save);
        struct stat st {};
        // Not followed: a link under the .BAK's name is nobody's backup.
        if (!backup.empty() && ::lstat(backup.c_str(), &st) == 0) {
            choice.status = Status::Found;
            choice.path = backup;
            return choice;
        }
        choice.backup = backup;
    }
    SaveVersions history = VersionsOf(save);
    if (history.problem) {
        choice.status = Status::HistoryUnreadable;
        choice.problem = std::move(history.problem);
        return choice;
    }
    const std::size_t count = history.newestFirst.size();
    const int wanted = number.value_or(1);
    // With three versions, 2 gives index 1; 0 or a negative number fails the first test, before
    // the cast could make it huge.
    if (wanted >= 1 && static_cast<std::size_t>(wanted) <= count) {
        choice.status = Status::Found;
        choice.path = history.newestFirst[static_cast<std::size_t>(wanted - 1)].path;
        choice.version = wanted;
        return choice;
    }
    // Without a number, wanted is 1, so only an empty history leads here.
    choice.status = number ? Status::NoSuchVersion : Status::NothingKept;
    choice.count = count;
    return choice;
}

RestoreVerdict MayRestore(const RestoreChoice& source, const std::vector<uint8_t>& bytes,
                          bool force)
{
    if (!source.version)
        return {};
    const VersionIntegrity integrity = VerifyVersionBytes(source.path, bytes);
    if (integrity == VersionIntegrity::Sound)
        return {};
    return {force, integrity};
}

bool IsGone(const std::string& path)
{
    struct stat st {};
    // Other errors, such as EACCES, do not count as gone.
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

CannotMakeReason CannotMake(const std::string& target, bool statsOnly)
{
    using Why = CannotMakeReason::Why;
    if (statsOnly)
        return {Why::StatsOnly, {}};
    struct stat st {};
    // IsGone's stat followed the name and found nothing, so a link seen here dangles.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return {Why::DanglingLink, {}};
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    // A bare file name has an empty parent, which stat would fail on.
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    return {Why::FolderGone, folder};
}
