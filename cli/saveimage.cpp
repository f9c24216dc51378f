/*
 * Reads a save into memory for the commands and tells on `err` what went wrong on the way.
 * LoadSave first has RecoverSave settle a write that was cut short and tells the outcome, and only
 * then reads the file, so the image holds what the recovery left. ReadImage returns its failure as
 * text, empty on success, and leaves the printing to its caller. FindVersion turns a version's
 * number into the path of the kept file, and ReadCopy reads one copy of a stat if the image
 * reaches that far.
 */
#include "cli/saveimage.h"

#include "cli/messages.h"
#include "cli/problemtext.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/savehistory.h"
#include "savewrite/savewrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <ostream>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Positions in an image are 32-bit.
constexpr int64_t kLargestImage = std::numeric_limits<int32_t>::max();

} // namespace

void TellRecovery(const std::string& path, const JournalRecovery& recovery, std::ostream& err)
{
    using Result = JournalRecovery::Result;
    // The cases write their sentence without a line end, which follows once after the switch.
    // Those with nothing to tell return instead of breaking, or they would leave an empty line.
    switch (recovery.result) {
    case Result::NoRecord:
    case Result::Finished: return;
    case Result::Undone:
        err << Tr("%1: an earlier write was cut short; its old content was put back from %2",
                  {path, recovery.version});
        break;
    case Result::Failed:
        err << Tr("%1: an earlier write was cut short and could not be undone; its old content "
                  "is in %2",
                  {path, recovery.version});
        break;
    case Result::Damaged:
        err << Tr("%1: an earlier write was cut short; its old content was not put back, as the "
                  "version %2 is damaged (its SHA-256 is not the one recorded for it); %1 stays "
                  "as it is",
                  {path, recovery.version});
        break;
    case Result::Unreadable:
        err << Tr("%1 may be torn: the record of an earlier write of it, %2, cannot be read: %3",
                  {path, recovery.record, Cause(recovery.error)});
        break;
    case Result::Superseded:
        // Without a record's name nothing was set aside, so there is nothing to point the user to.
        if (recovery.record.empty())
            return;
        err << Tr("%1: the record of an earlier write cut short no longer tells of it, as a whole "
                  "file was put back; it was set aside as %2",
                  {path, recovery.record});
        break;
    case Result::SetAside:
        // `recorded` is the file that the record itself names. When it is empty, the record is
        // told as damaged; otherwise it is told as belonging to another file, and the placeholders
        // shift: %1 is then that file and %2 the save.
        err << (recovery.recorded.empty()
                    ? Tr("a damaged record of an earlier write was found for %1; it was set "
                         "aside as %2 and nothing was put back",
                         {path, recovery.record})
                    : Tr("a record of an earlier write cut short names %1, another file than "
                         "%2; it was set aside as %3 and nothing was put back",
                         {recovery.recorded, path, recovery.record}));
        break;
    }
    err << '\n';
}

void TellHistoryProblem(const std::string& save, const Problem& problem, std::ostream& err)
{
    err << Tr("cannot read the history of %1:", {save}) << '\n' << ProblemText(problem) << '\n';
}

void TellNoSuchVersion(const std::string& save, int number, std::size_t count, std::ostream& err)
{
    // TrN takes %1 for the count, so the further arguments start at %2. Asking for version 5 where
    // one is kept gives "no version 5 of a.sav; its history holds 1 version".
    err << TrN("no version %2 of %3; its history holds %1 version (see velmo_e-stats "
               "history)",
               "no version %2 of %3; its history holds %1 versions (see velmo_e-stats "
               "history)",
               count, {std::to_string(number), save})
        << '\n';
}

std::optional<std::string> FindVersion(const std::string& save, int number, std::ostream& err)
{
    const SaveVersions history = VersionsOf(save);
    // Tested before the count, or a history that cannot be read would be reported as one with too
    // few versions.
    if (history.problem) {
        TellHistoryProblem(save, history.problem, err);
        return std::nullopt;
    }
    const std::size_t count = history.newestFirst.size();
    // The test against 1 has to be there: 0 would pass the second one and then index the list at
    // -1, wrapped to a huge number. Version 1 is the newest, at index 0.
    if (number < 1 || static_cast<std::size_t>(number) > count) {
        TellNoSuchVersion(save, number, count, err);
        return std::nullopt;
    }
    return history.newestFirst[static_cast<std::size_t>(number - 1)].path;
}

std::string ReadImage(const std::string& path, TQorFileDump& image)
{
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const auto cannotOpen = [&path](const std::string& why) {
        return Tr("cannot open %1: %2", {path, why});
    };
    if (file.get() < 0)
        return cannotOpen(Cause(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read, even if another one takes its name meanwhile.
    if (::fstat(file.get(), &st) != 0)
        return cannotOpen(Cause(errno));
    // A folder can be opened for reading, so open does not refuse it; EISDIR borrows the system's
    // own words for it.
    if (S_ISDIR(st.st_mode))
        return cannotOpen(Cause(EISDIR));
    if (!S_ISREG(st.st_mode))
        return cannotOpen(Tr("not a regular file"));
    // Comes before the reserve, so that a huge file is refused without memory being asked for it.
    // 2147483647 bytes still pass, one more does not.
    if (st.st_size > kLargestImage)
        return Tr("%1 is %2 bytes, too large to be read whole", {path, std::to_string(st.st_size)});
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (!ReadWhole(file.get(), bytes))
        return Tr("cannot read %1: %2", {path, Cause(errno)});
    // The size from fstat is only that of one moment; a file that grows during the read can still
    // pass the limit.
    if (bytes.size() > static_cast<std::size_t>(kLargestImage))
        return Tr("%1 grew too large to be read whole while it was read", {path});
    // The image is changed only from here on: after any failure above it still holds what the
    // caller passed in.
    image.FileName = path;
    image.SetImageBytes(std::move(bytes));
    return {};
}

bool LoadSave(const std::string& path, TQorFileDump& image, std::ostream& err)
{
    // The outcome does not stop the load: after Failed or Damaged too, the file is read as it
    // stands, with the warning already told.
    TellRecovery(path, RecoverSave(path), err);
    const std::string problem = ReadImage(path, image);
    if (problem.empty())
        return true;
    err << problem << '\n';
    return false;
}

std::optional<uint16_t> ReadCopy(TQorFileDump& image, const StatBlock& block, StatKind kind,
                                 StatCopy copy)
{
    // Keeps a copy that lies beyond the end of a short file apart from one whose value is 0.
    if (!StatCopyInImage(image, block, kind, copy))
        return std::nullopt;
    return ReadStatCopy(image, block, kind, copy);
}
