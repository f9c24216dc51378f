/*
 * Carries out the commands of the save editor's command line: it shows and sets stats, compares
 * their two copies, and lists, verifies and restores the versions kept of a save. The reading
 * commands load a file into a TQorFileDump, walk StatBlocks over it and print what they find as
 * text or JSON. Set and Restore give WriteSave a callback that edits the image, and Report turns a
 * SaveWriteOutcome into messages and an exit status. Commands return 0 or 1, while misused
 * arguments are thrown as UsageError. Warnings and failures go to err, so that JSON on out can be
 * parsed by itself.
 */
#include "cli/commands.h"

#include "cli/find.h"
#include "cli/messages.h"
#include "cli/problemtext.h"
#include "cli/saveimage.h"
#include "components/qorfileio.h"
#include "platform/core/exceptions.h"
#include "platform/core/gameprocess.h"
#include "platform/core/savehistory.h"
#include "platform/core/textutil.h"
#include "platform/core/userfolders.h"
#include "savedata/statvalue.h"
#include "savewrite/restore.h"
#include "savewrite/savewrite.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

// For a value the editor's boxes would refuse.
std::string OutOfRange(const std::string& assignment)
{
    // Names the whole assignment as it was typed, so that one refused out of several can be told
    // from the rest.
    return Tr("%1: a stat takes a whole number from %2 to %3",
              {assignment, std::to_string(MinStatValue), std::to_string(MaxStatValue)});
}

// What the file holds for one stat. A copy that lies beyond the file's end is
// not in the file and stays empty.
struct Reading {
    StatRef stat;
    std::optional<uint16_t> first;
    std::optional<uint16_t> second;

    // A missing copy is no difference: 300 and 301 differ, 300 and nothing do not. Once this is
    // true both optionals hold a value, which is why callers read them without a check.
    bool CopiesDiffer() const { return first && second && *first != *second; }
};

std::optional<uint16_t> ReadCopy(TQorFileDump& image, const StatRef& stat, StatCopy copy)
{
    // Takes the reference apart for the overload that works on a block and a kind; stat.block must
    // not be null.
    return ReadCopy(image, *stat.block, stat.kind, copy);
}

Reading Read(TQorFileDump& image, const StatRef& stat)
{
    return {stat, ReadCopy(image, stat, StatCopy::First), ReadCopy(image, stat, StatCopy::Second)};
}

std::vector<Reading> ReadBlock(TQorFileDump& image, const StatBlock& block)
{
    // Follows the order of block.entries, and includes stats the file is too short for. The
    // readings point to the block they were made from, so it must outlive them.
    std::vector<Reading> readings;
    for (const StatEntry& entry : block.entries)
        readings.push_back(Read(image, {&block, entry.kind}));
    return readings;
}

bool IsShort(const TQorFileDump& image)
{
    // A file of exactly SizeForAllStats() bytes is long enough.
    return image.ImageSize() < SizeForAllStats();
}

std::string ShortNote(const std::string& path, const TQorFileDump& image)
{
    // States the fact only. Show puts "warning:" before it, the dry run of Set adds that nothing
    // was written, and Check prints it as it is.
    return Tr("%1 is %2 bytes, shorter than the %3 bytes both blocks need",
              {path, std::to_string(image.ImageSize()), std::to_string(SizeForAllStats())});
}

// Terminal columns of a UTF-8 text whose non-ASCII characters are all wide,
// as the stat labels are.
int DisplayWidth(const std::string& text)
{
    // Counts the bytes that begin a character: 1 column for ASCII, 2 for a UTF-8 lead byte from
    // 0xC0 up, none for the continuation bytes between. Three characters of three bytes each are 9
    // bytes and give 6 columns.
    int width = 0;
    for (const char c : text) {
        // Plain char may be signed. Without the cast a byte such as 0xE4 could be negative and
        // pass for ASCII in the comparison below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            width += 1;
        else if (byte >= 0xC0)
            width += 2;
    }
    return width;
}

std::string Padded(const std::string& text, int width)
{
    // std::setw would count bytes and put wide labels out of line, so the spaces are worked out
    // from columns: a label 6 columns wide gets 8 spaces for a width of 14. Text wider than the
    // column gets none; without max, the negative difference would turn into a huge std::size_t.
    return text +
           std::string(static_cast<std::size_t>(std::max(0, width - DisplayWidth(text))), ' ');
}

void ShowText(const std::string& path, TQorFileDump& image, std::ostream& out)
{
    // The first copy stands as the value of a stat, and the second is mentioned only where it
    // differs.
    out << Tr("%1: %2 bytes", {path, std::to_string(image.ImageSize())}) << '\n';
    for (const StatBlock* block : StatBlocks) {
        out << block->name << '\n';
        for (const Reading& r : ReadBlock(image, *block)) {
            // setw holds for the next item alone, here the value or the dash, and sets it to the
            // right in 5 columns, enough for the largest 16-bit value, 65535.
            out << "  " << Padded(StatWord(r.stat.kind), 14) << std::setw(5);
            if (r.first)
                out << *r.first;
            else
                out << "-";
            if (r.CopiesDiffer())
                out << "  " << Tr("* second copy %1", {std::to_string(*r.second)});
            out << '\n';
        }
    }
    if (const std::string cloud = SteamCloudText(path, SaveSearch::OfThisProcess(0));
        !cloud.empty())
        out << cloud << '\n';
}

nlohmann::ordered_json OrNull(const std::optional<uint16_t>& value)
{
    // Both arms are ordered_json because the conditional needs one type. A missing copy becomes
    // null, so that it cannot be taken for a stored 0.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void ShowJson(const std::string& path, TQorFileDump& image, std::ostream& out)
{
    using nlohmann::ordered_json;
    // Made as an array from the start: a default-made value would be printed as null instead of []
    // if nothing were added.
    ordered_json characters = ordered_json::array();
    for (const StatBlock* block : StatBlocks) {
        ordered_json stats = ordered_json::array();
        // The library takes a braced list as an object when each element is a pair that starts
        // with a string, so every line here must stay a key and a value. Both copies are given
        // whether or not they differ, unlike in the text.
        for (const Reading& r : ReadBlock(image, *block))
            stats.push_back({{"stat", AsciiName(r.stat)},
                             {"label", StatLabel(r.stat.kind)},
                             {"value", OrNull(r.first)},
                             {"second_copy", OrNull(r.second)},
                             {"copies_differ", r.CopiesDiffer()}});
        characters.push_back({{"name", block->name}, {"stats", std::move(stats)}});
    }
    // ordered_json prints the keys in the order they are written here, where plain json would sort
    // them.
    const ordered_json doc{{"file", path},
                           {"size", image.ImageSize()},
                           {"needed_size", SizeForAllStats()},
                           {"short", IsShort(image)},
                           {"characters", std::move(characters)},
                           {"steam_cloud", SteamCloudJson(path, SaveSearch::OfThisProcess(0))}};
    // A path need not be UTF-8; dumping must not fail over it.
    out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

// Said once when a writer has waited a second for another writer.
std::function<void()> WaitNotice(const std::string& path, std::ostream& err)
{
    // Both are captured by reference, so the function must not be called once the caller's path or
    // stream is gone. Set and Restore hand it to a WriteSave call made while both still live.
    return [&path, &err] { err << Tr("waiting for another writer of %1", {path}) << '\n'; };
}

// Why a save could not be opened: EINVAL stands for anything in its place
// that is no regular file.
std::string OpenProblem(int error)
{
    return error == EINVAL ? Tr("not a regular file") : Cause(error);
}

// Tells how a write ended; the exit status. The core's own problems
// come on a line of their own, after the line that says what failed.
int Report(const std::string& path, const SaveWriteOutcome& outcome, std::ostream& err)
{
    // What was recovered is told before the result. The Torn case tells it itself, and the test
    // keeps it from being said twice there.
    if (outcome.status != SaveWriteStatus::Torn)
        TellRecovery(path, outcome.recovery, err);
    // Holds an errno value; CannotOpen below chooses its wording by it.
    const int error = outcome.problem.error;
    const auto problemLine = [&err](const Problem& problem) {
        if (problem)
            err << ProblemText(problem) << '\n';
    };
    // For the two outcomes that use this, outcome.problem is about the version in the history and
    // not about the write itself, so it is worded as a warning and leaves the status alone.
    const auto noVersionWarning = [&] {
        if (outcome.problem)
            err << Tr("warning: no version of %1 kept in the history:", {path}) << '\n'
                << ProblemText(outcome.problem) << '\n';
    };
    switch (outcome.status) {
    case SaveWriteStatus::Written:
        // A problem with the backup or the history is told, but the stats are in the file, so the
        // status stays 0.
        problemLine(outcome.backupProblem);
        noVersionWarning();
        // Names the backup file if one was made, and otherwise the version in the history.
        err << Tr("%1: stats written (backup: %2)",
                  {path, outcome.backup.empty() ? outcome.version : outcome.backup})
            << '\n';
        return 0;
    case SaveWriteStatus::Busy:
        err << Tr("another writer of %1 still holds it; nothing written", {path}) << '\n';
        return 1;
    case SaveWriteStatus::GameRunning:
        // outcome.game is read without a check, so this status must come with the process that was
        // found.
        err << Tr("the game runs (process %1, %2) and may write its own copy over the edit when "
                  "it saves or quits; nothing written (--force writes all the same)",
                  {std::to_string(outcome.game->pid), outcome.game->name})
            << '\n';
        return 1;
    case SaveWriteStatus::NoLock:
        err << Tr("cannot lock %1; nothing written", {path}) << '\n';
        problemLine(outcome.problem);
        return 1;
    case SaveWriteStatus::OwnBackUpName:
        err << Tr("%1 has its own backup's name; nothing written", {path}) << '\n';
        return 1;
    case SaveWriteStatus::ForeignLink:
        err << Tr("%1 leads through the link %2, which belongs to neither you nor the owner of "
                  "what it leads to; nothing written",
                  {path, outcome.link})
            << '\n';
        return 1;
    case SaveWriteStatus::NameIsALink:
        err << Tr("%1 is a symbolic link, and a copy is not written through one; nothing written",
                  {path})
            << '\n';
        return 1;
    case SaveWriteStatus::CannotOpen:
        // What no file stands for cannot be opened; what refuses the write,
        // cannot be written.
        err << (error == ENOENT || error == EISDIR || error == EINVAL
                    ? Tr("cannot open %1: %2; nothing written", {path, OpenProblem(error)})
                    : Tr("cannot write %1: %2; nothing written", {path, OpenProblem(error)}))
            << '\n';
        return 1;
    case SaveWriteStatus::CannotRead:
        err << Tr("cannot read %1: %2; nothing written", {path, Cause(error)}) << '\n';
        return 1;
    case SaveWriteStatus::ChangedSinceLoad:
    case SaveWriteStatus::Moved:
        // Two statuses share this text: for the user, both mean that the file is no longer the one
        // the write began with.
        err << Tr("%1 was replaced or changed by another program during the write; nothing "
                  "written",
                  {path})
            << '\n';
        return 1;
    case SaveWriteStatus::TooShort:
        err << Tr("%1 is %2 bytes, shorter than the %3 bytes both blocks need; nothing written",
                  {path, std::to_string(outcome.size), std::to_string(SizeForAllStats())})
            << '\n';
        return 1;
    case SaveWriteStatus::NoCopy:
        // The backup's problem comes before the line that says what failed, and the history's
        // after it, so each stands next to what it explains.
        problemLine(outcome.backupProblem);
        err << Tr("cannot keep a version of %1 in the history; nothing written", {path}) << '\n';
        problemLine(outcome.problem);
        return 1;
    case SaveWriteStatus::CannotReplace:
        err << Tr("cannot write %1: its new content could not be put in place; nothing written",
                  {path})
            << '\n';
        return 1;
    case SaveWriteStatus::Torn:
        TellRecovery(path, outcome.recovery, err);
        err << Tr("nothing written; velmo_e-stats restore puts a whole kept copy back over it")
            << '\n';
        return 1;
    case SaveWriteStatus::CannotWrite:
        // onlyInVersion parts two very different endings. Either the save is spoiled and its old
        // content is left only in the kept version, whose path the user then needs, or the save
        // still holds what it held.
        if (outcome.onlyInVersion)
            err << Tr("writing %1 failed and could not be undone; what it held is in %2",
                      {path, outcome.version})
                << '\n';
        else
            err << Tr("writing %1 failed; it holds what it held before", {path}) << '\n';
        return 1;
    case SaveWriteStatus::NotDurable:
        // Prints neither "stats written" nor "nothing written", since neither is certain. The sync
        // problem comes last and the status is 1, so that a script does not take the write for
        // finished.
        problemLine(outcome.backupProblem);
        noVersionWarning();
        problemLine(outcome.syncProblem);
        return 1;
    }
    // The cases above all return, so only a status without a case gets here, and it counts as a
    // failure. As there is no default, a compiler that checks enum switches can point out a status
    // added later.
    return 1;
}

} // namespace

void WordFolderProblems(std::ostream& err)
{
    // The teller keeps a reference to err, so the stream must live for as long as a folder problem
    // may be told.
    SetFolderProblemTeller([&err](const Problem& problem) {
        err << Tr("velmo_e-stats: a folder of the editor's own cannot be used:") << '\n'
            << ProblemText(problem) << '\n';
    });
}

std::vector<Assignment> ParseAssignments(const std::vector<std::string>& texts)
{
    // Stops at the first text that is wrong, by throwing, so a caller gets either the whole list
    // or none of it. Set can thus count on stats that are each named once and on values within the
    // range.
    std::vector<Assignment> assignments;
    for (const std::string& text : texts) {
        // Splits at the first '=', so a later one stays in the value. Text that begins with '='
        // gives an empty name, which goes to FindStat like any other.
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            throw UsageError(Tr("'%1' is not STAT=VALUE", {text}));
        const std::string name = text.substr(0, equals);
        const std::optional<StatRef> stat = FindStat(name);
        if (!stat)
            throw UsageError(Tr("unknown stat '%1'; the stats are:", {name}) + "\n" +
                             StatNameList());
        // Compares the stats found and not the names typed, so a stat named in two ways would be
        // caught as well. Without this, the later of two values would quietly win.
        if (std::ranges::any_of(assignments, [&](const Assignment& a) { return a.stat == *stat; }))
            throw UsageError(Tr("%1 is named more than once", {DisplayName(*stat)}));
        const std::string number = text.substr(equals + 1);
        // Wider than the 16 bits of a stored copy, so that a number such as 70000 can reach the
        // range check as it is and does not wrap to 4464.
        int32_t value = 0;
        try {
            value = ParseStatValue(number);
        } catch (const EConvertError&) {
            // The parser's own exception is turned into a UsageError, so a bad number is treated
            // like the other mistakes in the arguments.
            throw UsageError(Tr("%1: '%2' is not a whole number", {text, Trim(number)}));
        }
        if (!IsValidStatValue(value))
            throw UsageError(OutOfRange(text));
        assignments.push_back({*stat, value});
    }
    return assignments;
}

int Show(const std::string& path, bool json, std::ostream& out, std::ostream& err)
{
    TQorFileDump image(nullptr);
    if (!LoadSave(path, image, err))
        return 1;
    // A short save is still shown, with status 0. Stats beyond its end come out as "-" in the text
    // and null in the JSON.
    if (IsShort(image))
        err << Tr("warning: %1", {ShortNote(path, image)}) << '\n';
    if (json)
        ShowJson(path, image, out);
    else
        ShowText(path, image, out);
    return 0;
}

int Set(const std::string& path, const std::vector<Assignment>& assignments, bool dryRun,
        bool force, std::optional<std::chrono::milliseconds> wait, std::ostream& out,
        std::ostream& err)
{
    // What changes is told from the content the change is made to.
    const auto tellAndStore = [&](TQorFileDump& image, bool store) {
        // Used by the dry run and the real write alike, so both tell the same lines for the same
        // content; store is the only difference.
        for (const Assignment& a : assignments) {
            // Must come before WriteStat below, or the line would show the new value as the old
            // one.
            const Reading r = Read(image, a.stat);
            // first is read without a check, so the image must be long enough for both blocks.
            out << DisplayName(a.stat) << ": " << *r.first << " -> " << a.value;
            if (r.CopiesDiffer())
                out << " "
                    << Tr("(second copy %1 -> %2)",
                          {std::to_string(*r.second), std::to_string(a.value)});
            out << '\n';
            if (store)
                WriteStat(image, *a.stat.block, a.stat.kind, a.value);
        }
    };
    if (dryRun) {
        TQorFileDump image(nullptr);
        if (!LoadSave(path, image, err))
            return 1;
        // Unlike Show, which only warns, the dry run stops here, since the lambda needs every stat
        // it names to be in the file.
        if (IsShort(image)) {
            err << Tr("%1; nothing written", {ShortNote(path, image)}) << '\n';
            return 1;
        }
        tellAndStore(image, false);
        err << Tr("dry run: nothing written") << '\n';
        // With --force a running game would not stop the write, so it is not looked for and the
        // dry run ends with 0.
        const std::optional<GameProcess> game = force ? std::nullopt : FindGameOf(path);
        if (!game)
            return 0;
        err << Tr("a write would be refused: the game runs (process %1, %2)",
                  {std::to_string(game->pid), game->name})
            << '\n';
        // The status of the write refused so (Report), so that a script can tell.
        return 1;
    }
    SaveWriteOptions options;
    options.wait = wait;
    options.whileGameRuns = force;
    options.onWait = WaitNotice(path, err);
    // The lines of old and new values are printed from inside the write. They may therefore be on
    // out already when Report tells of a failure; the exit status says how it ended.
    const SaveWriteOutcome outcome = WriteSave(
        path, [&](TQorFileDump& image) { tellAndStore(image, true); }, options);
    return Report(path, outcome, err);
}

int Check(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err)
{
    // Gathers over all paths what becomes the status. A file that cannot be read counts as a
    // finding too, and the files after it are still checked. With no paths the status is 0.
    bool found = false;
    for (const std::string& path : paths) {
        TQorFileDump image(nullptr);
        if (const std::string problem = ReadImage(path, image); !problem.empty()) {
            err << problem << '\n';
            found = true;
            continue;
        }
        // Starts afresh for each file, so that one bad file does not keep the next from being told
        // as ok.
        bool sound = true;
        // A short file is not given up: stats with both copies inside it are still compared below,
        // and those without are passed over, as CopiesDiffer is false for them.
        if (IsShort(image)) {
            out << ShortNote(path, image) << '\n';
            sound = false;
        }
        for (const StatBlock* block : StatBlocks)
            for (const Reading& r : ReadBlock(image, *block))
                if (r.CopiesDiffer()) {
                    out << Tr("%1: %2 copies differ: %3 / %4",
                              {path, DisplayName(r.stat), std::to_string(*r.first),
                               std::to_string(*r.second)})
                        << '\n';
                    sound = false;
                }
        if (sound)
            out << Tr("%1: ok", {path}) << '\n';
        found = found || !sound;
    }
    return found ? 1 : 0;
}

namespace {

std::string LocalTime(int64_t seconds, const char* format)
{
    // Seconds since the Unix epoch, shown in the time zone of this process, so the same version
    // may show another time on another machine.
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    // The longest format used here gives 24 characters, as in 2026-03-15T14:00:00+0100. If a
    // result does not fit, strftime returns 0 and leaves the content of the buffer undefined, so a
    // longer format may need more room.
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// A stat whose first copy in a version differs from the save now.
struct Difference {
    StatRef stat;
    // Empty, as now may be, where the file it was read from ends before this stat's first copy.
    std::optional<uint16_t> then;
    std::optional<uint16_t> now;
};

std::vector<Difference> Differences(TQorFileDump& version, TQorFileDump& now)
{
    // Looks at first copies only. A version that differs from the save in a second copy or in any
    // other byte gives an empty list, which History words as the same stats and not as the same
    // file.
    std::vector<Difference> differences;
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries) {
            const StatRef stat{block, entry.kind};
            const std::optional<uint16_t> then = ReadCopy(version, stat, StatCopy::First);
            const std::optional<uint16_t> current = ReadCopy(now, stat, StatCopy::First);
            // Compares the optionals themselves: two missing copies are equal, while 120 against a
            // missing one is listed as a difference.
            if (then != current)
                differences.push_back({stat, then, current});
        }
    return differences;
}

std::string ValueText(const std::optional<uint16_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

// How a restore's source is named: a version as history numbers it.
std::string SourceName(const RestoreChoice& source)
{
    return source.version ? Tr("version %1 (%2)", {std::to_string(*source.version), source.path})
                          : source.path;
}

// Says why a restore of `path` has nothing to put back.
void TellNoSource(const std::string& path, std::optional<int> number, const RestoreChoice& source,
                  std::ostream& err)
{
    using Status = RestoreChoice::Status;
    switch (source.status) {
    case Status::Found: return;
    case Status::HistoryUnreadable: TellHistoryProblem(path, source.problem, err); return;
    // number is read without a check, so this status may only come from a restore that asked for a
    // version by its number.
    case Status::NoSuchVersion: TellNoSuchVersion(path, *number, source.count, err); return;
    case Status::NothingKept:
        err << Tr("no backup of %1: no file %2 and no version in its history",
                  {path, source.backup})
            << '\n';
        return;
    }
}

// Both copies of every stat as `from` holds them, each on its own.
void CopyStats(TQorFileDump& from, TQorFileDump& image)
{
    // Goes copy by copy, where Set uses WriteStat with one value for the stat. A version that held
    // 12 and 15 is thus put back as 12 and 15. Both images must hold both blocks; Restore checks
    // the source's size and asks for the same of the target through needsBothBlocks.
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries)
            for (const StatCopy copy : {StatCopy::First, StatCopy::Second})
                WriteStatCopy(image, *block, entry.kind, copy,
                              ReadStatCopy(from, *block, entry.kind, copy));
}

std::string SourceProblem(const std::string& source, const RestoreSource& read)
{
    using Status = RestoreSource::Status;
    // The texts leave off what came of it, which Restore adds. Only the two about size offer
    // --force, because that is the flag Restore passes on to let a source of unusual size through.
    switch (read.status) {
    case Status::Read: return {};
    case Status::Missing: return Tr("%1 does not exist", {source});
    case Status::NotPlain: return Tr("%1 is a link or not a plain file", {source});
    case Status::NotYours: return Tr("%1 belongs to neither you nor the save's owner", {source});
    case Status::CannotRead: return Tr("cannot read %1: %2", {source, Cause(read.error)});
    case Status::IsTheSave: return Tr("%1 is the save itself", {source});
    case Status::TooShort:
        return Tr("%1 is %2 bytes, shorter than the %3 bytes of a save (--force takes it)",
                  {source, std::to_string(read.size), std::to_string(SizeForAllStats())});
    case Status::TooLarge:
        return Tr("%1 is %2 bytes, larger than any save (--force takes it)",
                  {source, std::to_string(read.size)});
    }
    return {};
}

const char* IntegrityName(VersionIntegrity integrity)
{
    // These words go into the JSON and are not translated, so that a script can compare them.
    // NotVerified leaves the switch and shares the last return with any value that has no case.
    switch (integrity) {
    case VersionIntegrity::NotVerified: break;
    case VersionIntegrity::Unchecked: return "unchecked";
    case VersionIntegrity::Sound: return "sound";
    case VersionIntegrity::Damaged: return "damaged";
    case VersionIntegrity::Unknown: return "unknown";
    }
    return "not verified";
}

// Says why a version in doubt is refused, or taken as --force asks; true
// when it may be put back.
bool TellVerdict(const RestoreChoice& source, const RestoreVerdict& verdict, std::ostream& err)
{
    if (!verdict.doubt)
        return true;
    // Damaged and Unchecked have texts of their own, and any other doubt gets the last one, about
    // sums that cannot be read. A new kind of doubt needs its own branch here, or it will be
    // explained wrongly.
    const std::string why =
        *verdict.doubt == VersionIntegrity::Damaged
            ? Tr("%1 is damaged: its bytes differ from the SHA-256 recorded when it was kept",
                 {SourceName(source)})
        : *verdict.doubt == VersionIntegrity::Unchecked
            ? Tr("%1 cannot be checked: no SHA-256 of it was recorded", {SourceName(source)})
            : Tr("%1 cannot be checked: the SHA-256s recorded for its save cannot be read",
                 {SourceName(source)});
    // --force was already weighed in the verdict; here it decides only the wording and whether
    // Restore goes on. The doubt is told in both cases.
    if (!verdict.may) {
        err << Tr("%1 (--force takes it); nothing restored", {why}) << '\n';
        return false;
    }
    err << Tr("%1; taken all the same, as --force asks", {why}) << '\n';
    return true;
}

// How `history` marks a version that is not known to be sound; empty for one that is.
std::string IntegrityMark(VersionIntegrity integrity)
{
    // The text has one mark for Unchecked and Unknown; the JSON keeps them apart through
    // IntegrityName.
    if (integrity == VersionIntegrity::Damaged)
        return Tr("[damaged]");
    if (integrity == VersionIntegrity::Unchecked || integrity == VersionIntegrity::Unknown)
        return Tr("[cannot be checked]");
    return {};
}

// "   2  2026-03-15 14:00:00    1218 bytes"
std::string VersionRow(int number, const SaveVersion& version)
{
    const std::string size = std::to_string(version.size);
    const std::size_t width = size.size();
    std::ostringstream row;
    // The size is padded by hand because it stands inside a translated text, where setw would pad
    // the whole phrase. 1218 has 4 digits and gets 2 spaces to fill 6 columns. The test for more
    // than 6 digits keeps the unsigned 6 - width from wrapping around.
    row << std::setw(4) << number << "  " << LocalTime(version.time, "%Y-%m-%d %H:%M:%S") << "  "
        << Tr("%1 bytes", {std::string(width > 6 ? 0 : 6 - width, ' ') + size});
    return row.str();
}

// The versions of a save that is gone: there is no now to compare with.
int ListGone(const std::string& path, const SaveVersions& history, bool json, std::ostream& out)
{
    using nlohmann::ordered_json;
    // The name is taken as given, since there is no file left whose links could be followed, as
    // History does.
    const std::vector<std::string> earlier =
        EarlierRollbackCopies(std::filesystem::path(path).filename());
    const std::size_t count = history.newestFirst.size();
    if (json) {
        ordered_json versions = ordered_json::array();
        int number = 0;
        // "differs" is null because no comparison was made; History puts an array there.
        for (const SaveVersion& version : history.newestFirst)
            versions.push_back({{"version", ++number},
                                {"time", LocalTime(version.time, "%Y-%m-%dT%H:%M:%S%z")},
                                {"size", version.size},
                                {"path", version.path},
                                {"differs", nullptr},
                                {"integrity", IntegrityName(version.integrity)}});
        const ordered_json doc{{"file", path},
                               {"exists", false},
                               {"versions", std::move(versions)},
                               {"earlier_rollback_copies", earlier},
                               {"steam_cloud", SteamCloudJson(path, SaveSearch::OfThisProcess(0))}};
        out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    // TrN fills %1 with the count, so the texts passed to it begin at %2.
    out << TrN("%2 is gone; %1 version kept, newest first, not compared with any file",
               "%2 is gone; %1 versions kept, newest first, not compared with any file", count,
               {path})
        << '\n';
    // Counts from 1 for the newest version, as History does, so a number means the same version
    // whether or not the save is still there.
    int number = 0;
    for (const SaveVersion& version : history.newestFirst) {
        out << VersionRow(++number, version);
        if (!IntegrityMark(version.integrity).empty())
            out << "  " << IntegrityMark(version.integrity);
        out << '\n';
    }
    for (const std::string& copy : earlier)
        out << Tr("left by an interrupted write before the history: %1", {copy}) << '\n';
    if (const std::string cloud = SteamCloudText(path, SaveSearch::OfThisProcess(0));
        !cloud.empty())
        out << cloud << '\n';
    return 0;
}

// Why the version cannot be made a new file at `target`; empty when it can.
std::string CannotMakeText(const std::string& target, const std::string& save, bool elsewhere,
                           const CannotMakeReason& reason)
{
    using Why = CannotMakeReason::Why;
    switch (reason.why) {
    case Why::None: return {};
    case Why::StatsOnly:
        return Tr("%1 is gone, and --stats-only puts the stats into a save that is there; "
                  "nothing restored",
                  {target});
    case Why::DanglingLink:
        return Tr("%1 is a link that leads nowhere; nothing restored", {target});
    case Why::FolderGone:
        // elsewhere is true when the target came from --to. The hint to use --to is given only to
        // those who have not used it.
        if (elsewhere)
            return Tr("the folder %1 is gone; nothing restored", {reason.folder});
        return Tr("the folder %1 of %2 is gone; nothing restored (--to PATH writes the version "
                  "to another file)",
                  {reason.folder, save});
    }
    return {};
}

} // namespace

int History(const std::string& path, bool json, std::ostream& out, std::ostream& err)
{
    // Asked before LoadSave, which would fail on a missing save although its versions can still be
    // listed. If the history has nothing under the name either (ENOENT or ENOTDIR), control goes
    // on to LoadSave, which then tells why the save cannot be opened.
    if (IsGone(path)) {
        const SaveVersions gone = VerifiedVersionsOf(path);
        if (gone.gone)
            return ListGone(path, gone, json, out);
        // Nothing kept under the name: it is a file that cannot be opened.
        if (gone.problem.error != ENOENT && gone.problem.error != ENOTDIR) {
            TellHistoryProblem(path, gone.problem, err);
            return 1;
        }
    }
    TQorFileDump now(nullptr);
    if (!LoadSave(path, now, err))
        return 1;
    const SaveVersions history = VerifiedVersionsOf(path);
    if (history.problem) {
        TellHistoryProblem(path, history.problem, err);
        return 1;
    }
    // Checksums that cannot be read do not stop the listing. The problem is told once here, and
    // the integrity of each version shows what could not be checked.
    if (history.sums)
        err << ProblemText(history.sums) << '\n';
    using nlohmann::ordered_json;
    ordered_json versions = ordered_json::array();
    const std::size_t count = history.newestFirst.size();
    if (!json)
        out << TrN("%2: %1 version kept, newest first", "%2: %1 versions kept, newest first", count,
                   {path})
            << '\n';
    int number = 0;
    for (const SaveVersion& version : history.newestFirst) {
        ++number;
        TQorFileDump then(nullptr);
        // A version that cannot be read keeps its row and its number, so that the numbers after it
        // do not shift. In the text the problem takes the place of the differences.
        const std::string problem = ReadImage(version.path, then);
        const bool loaded = problem.empty();
        const std::vector<Difference> differences =
            loaded ? Differences(then, now) : std::vector<Difference>{};
        if (json) {
            ordered_json differs = ordered_json::array();
            // "value" is what the version holds and "now" what the save holds, each null where
            // that file ends before the stat.
            for (const Difference& d : differences)
                differs.push_back({{"stat", AsciiName(d.stat)},
                                   {"value", OrNull(d.then)},
                                   {"now", OrNull(d.now)}});
            versions.push_back({{"version", number},
                                {"time", LocalTime(version.time, "%Y-%m-%dT%H:%M:%S%z")},
                                {"size", version.size},
                                {"path", version.path},
                                {"differs", std::move(differs)},
                                {"integrity", IntegrityName(version.integrity)}});
            continue;
        }
        // Each part added below begins with a space of its own, which makes two between the row
        // and what follows it.
        out << VersionRow(number, version) << " ";
        if (!IntegrityMark(version.integrity).empty())
            out << " " << IntegrityMark(version.integrity);
        if (!loaded)
            out << " " << problem;
        else if (differences.empty())
            out << " " << Tr("the same stats as now");
        // The list is empty for a version that could not be read, so nothing follows its problem.
        for (const Difference& d : differences)
            out << " " << AsciiName(d.stat) << " "
                << Tr("%1 (now %2)", {ValueText(d.then), ValueText(d.now)});
        out << '\n';
    }
    // Rollback copies from before the history, named after the save's base.
    std::error_code unresolved;
    // Follows links, so for a link that leads to another name the copies are looked up under the
    // name of the real file. If that fails, the name as given is used; passing an error_code keeps
    // canonical from throwing.
    const std::filesystem::path real = std::filesystem::canonical(path, unresolved);
    const std::vector<std::string> earlier =
        EarlierRollbackCopies((unresolved ? std::filesystem::path(path) : real).filename());
    if (json) {
        const ordered_json doc{{"file", path},
                               {"exists", true},
                               {"versions", std::move(versions)},
                               {"earlier_rollback_copies", earlier},
                               {"steam_cloud", SteamCloudJson(path, SaveSearch::OfThisProcess(0))}};
        out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    for (const std::string& copy : earlier)
        out << Tr("left by an interrupted write before the history: %1", {copy}) << '\n';
    if (const std::string cloud = SteamCloudText(path, SaveSearch::OfThisProcess(0));
        !cloud.empty())
        out << cloud << '\n';
    return 0;
}

int HistoryOfAll(bool json, std::ostream& out, std::ostream& err)
{
    // Works from the history alone and loads no save, so a save that is gone or broken is listed
    // like any other. With nothing kept, the list is empty and the status is 0.
    const KeptSaves all = AllKeptSaves();
    if (all.problem) {
        err << Tr("cannot read the history:") << '\n' << ProblemText(all.problem) << '\n';
        return 1;
    }
    using nlohmann::ordered_json;
    if (json) {
        ordered_json saves = ordered_json::array();
        // "path" is the first known name, or null when none is left, while "paths" holds them all.
        // "folder" identifies the entry even without a name.
        for (const KeptSave& save : all.saves)
            saves.push_back({{"path", save.names.empty() ? nullptr : ordered_json(save.names[0])},
                             {"paths", save.names},
                             {"versions", save.versions},
                             {"newest", LocalTime(save.newest, "%Y-%m-%dT%H:%M:%S%z")},
                             {"state", save.exists ? "exists" : "gone"},
                             {"folder", save.folder}});
        const ordered_json doc{{"saves", std::move(saves)}};
        out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    out << TrN("%1 save with versions kept, the newest first",
               "%1 saves with versions kept, the newest first", all.saves.size())
        << '\n';
    const std::string there = Tr("exists");
    const std::string gone = Tr("gone");
    // The two words are translated and may differ in width, so the column takes the wider one.
    const int width = std::max(DisplayWidth(there), DisplayWidth(gone));
    for (const KeptSave& save : all.saves) {
        const std::string versions = TrN("%1 version", "%1 versions", save.versions);
        out << LocalTime(save.newest, "%Y-%m-%d %H:%M:%S") << "  "
            << Padded(save.exists ? there : gone, width) << "  " << Padded(versions, 12) << "  "
            << (save.names.empty() ? Tr("(its name is lost) %1", {save.folder}) : save.names[0])
            << '\n';
        // Starts at 1 because names[0] is already in the row above.
        for (std::size_t i = 1; i < save.names.size(); ++i)
            out << Tr("  also kept as %1", {save.names[i]}) << '\n';
    }
    return 0;
}

int Restore(const std::string& path, std::optional<int> version,
            const std::optional<std::string>& to, bool statsOnly, bool force,
            std::optional<std::chrono::milliseconds> wait, std::ostream& err)
{
    // A .BAK may be any file the last write replaced; only the history says
    // which save a file was a version of.
    if (statsOnly && !version)
        throw UsageError(Tr("--stats-only needs --version N: the stats are taken from a version"));
    if (to && !version)
        throw UsageError(Tr("--to needs --version N: it writes a version elsewhere"));
    // Only the history writes its own files.
    if (to && IsInHistory(*to)) {
        err << Tr("%1 is in the history's own folder; nothing restored", {*to}) << '\n';
        return 1;
    }
    // --to changes only where the content goes. The version is still looked up under path, the
    // save it was kept for.
    const std::string& target = to ? *to : path;
    const RestoreChoice source = RestoreSourceFor(path, version);
    if (!source) {
        TellNoSource(path, version, source, err);
        return 1;
    }
    // Of a version whose stats alone are put back, its size matters only in
    // that it holds both blocks.
    const RestoreSource read =
        ReadRestoreSource(source.path, target, source.version.has_value(), force || statsOnly);
    // The source is read against the target, so that a file is not restored from itself. Its size
    // is let pass for --force and for --stats-only, which has a check of its own below.
    if (read.status != RestoreSource::Status::Read) {
        err << Tr("%1; nothing restored", {SourceProblem(SourceName(source), read)}) << '\n';
        return 1;
    }
    // Larger than any save: not held whole, so not checked against its sum.
    if (read.file && source.version)
        err << Tr("%1 is %2 bytes, larger than any save, and is not checked against its SHA-256; "
                  "taken all the same, as --force asks",
                  {SourceName(source), std::to_string(read.size)})
            << '\n';
    else if (!TellVerdict(source, MayRestore(source, read.bytes, force), err))
        return 1;
    // Not even --force lifts this limit: CopyStats reads every stat from the source, so both
    // blocks must be in it. A source of exactly the needed size passes.
    if (statsOnly && read.size < SizeForAllStats()) {
        err << Tr("%1 is %2 bytes, shorter than the %3 bytes both blocks need; nothing restored",
                  {SourceName(source), std::to_string(read.size),
                   std::to_string(SizeForAllStats())})
            << '\n';
        return 1;
    }
    // Also decides makeIfMissing below, so leave to create a file is given only for a target found
    // missing here and after CannotMakeText had nothing against it.
    const bool gone = IsGone(target);
    if (gone) {
        if (const std::string problem =
                CannotMakeText(target, path, to.has_value(), CannotMake(target, statsOnly));
            !problem.empty()) {
            err << problem << '\n';
            return 1;
        }
    }
    TQorFileDump from(nullptr);
    from.SetImageBytes(read.bytes);
    SaveWriteOptions options;
    options.wait = wait;
    options.whileGameRuns = force;
    options.onWait = WaitNotice(target, err);
    // A link under the name given for the copy may be anyone's.
    options.followLink = !to;
    // Such a file is too large to be held in read.bytes, so it is handed over open. The pointer is
    // only lent: read keeps the file and must outlive the WriteSave call.
    if (read.file && !statsOnly)
        options.contentFrom = read.file->get();
    // Made as a plain new file is: the mode from the umask.
    options.makeIfMissing = gone;
    // A whole file is put back at any length; stats only into a save that
    // holds them, as set stores them.
    options.needsBothBlocks = statsOnly;
    // The .BAK may be the source, and stays for another restore; the
    // history keeps what is replaced.
    options.makeBackUp = false;
    // A whole file puts right what a write cut short left torn.
    options.mayMendTorn = !statsOnly;
    const SaveWriteOutcome outcome = WriteSave(
        target,
        [&](TQorFileDump& image) {
            // With --stats-only the image keeps the target's own content and only the stats in it
            // change. Otherwise all of it is replaced, its length included.
            if (statsOnly)
                CopyStats(from, image);
            else
                image.SetImageBytes(read.bytes);
        },
        options);
    // Success is worded here, because Report would speak of stats written and of a backup, which
    // does not fit a restored file. Other outcomes go to Report, which gives them the same
    // messages and status as for Set.
    if (outcome.status == SaveWriteStatus::Written) {
        TellRecovery(target, outcome.recovery, err);
        if (outcome.version.empty())
            err << Tr("%1 made from %2", {target, SourceName(source)}) << '\n';
        else if (statsOnly)
            err << Tr("%1: the stats restored from %2, every other byte kept; what it held is "
                      "kept as %3",
                      {target, SourceName(source), outcome.version})
                << '\n';
        else
            err << Tr("%1 restored from %2; what it held is kept as %3",
                      {target, SourceName(source), outcome.version})
                << '\n';
        return 0;
    }
    return Report(target, outcome, err);
}

int VerifyHistory(const std::string& path, bool json, std::ostream& out, std::ostream& err)
{
    // The versions of a save that is gone are checked all the same.
    const bool gone = IsGone(path);
    // Looked up at once only for a missing save. For one that is there, the lookup waits until the
    // file has loaded.
    SaveVersions history = gone ? VerifiedVersionsOf(path) : SaveVersions{};
    if (!history.gone) {
        // Nothing kept under the name: it is a file that cannot be opened.
        if (gone && history.problem.error != ENOENT && history.problem.error != ENOTDIR) {
            TellHistoryProblem(path, history.problem, err);
            return 1;
        }
        // Loaded only to find out whether the save can be read and to tell why not; the versions
        // are checked against their recorded sums and not against this content.
        TQorFileDump now(nullptr);
        if (!LoadSave(path, now, err))
            return 1;
        history = VerifiedVersionsOf(path);
    }
    if (history.problem) {
        TellHistoryProblem(path, history.problem, err);
        return 1;
    }
    if (history.sums)
        err << ProblemText(history.sums) << '\n';
    using nlohmann::ordered_json;
    ordered_json versions = ordered_json::array();
    std::vector<int> damaged;
    std::vector<int> unchecked;
    // Compared with the number of versions for the status: 4 sound out of 5 give 1. A history with
    // no versions and none missing gives 0, as 0 equals 0.
    uint64_t sound = 0;
    int number = 0;
    for (const SaveVersion& version : history.newestFirst) {
        ++number;
        versions.push_back({{"version", number},
                            {"path", version.path},
                            {"integrity", IntegrityName(version.integrity)}});
        // Whatever is neither Damaged nor Sound goes to unchecked, so a version in doubt for any
        // reason keeps the status from being 0.
        if (version.integrity == VersionIntegrity::Damaged)
            damaged.push_back(number);
        else if (version.integrity == VersionIntegrity::Sound)
            ++sound;
        else
            unchecked.push_back(number);
    }
    // Only a history whose every version is there and sound passes.
    const int status = sound == history.newestFirst.size() && history.missing.empty() ? 0 : 1;
    if (json) {
        // Versions that cannot be checked have no list of their own here; a script finds them by
        // the "integrity" of each version.
        const ordered_json doc{{"file", path},
                               {"exists", !history.gone},
                               {"versions", std::move(versions)},
                               {"damaged", damaged},
                               {"missing", history.missing}};
        out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return status;
    }
    // The total counts missing versions too, so the four groups add up to it: 4 sound, 1 damaged
    // and 1 missing are told as 6 versions.
    out << TrN("%2: %1 version checked: %3 sound, %4 damaged, %5 cannot be checked, %6 missing",
               "%2: %1 versions checked: %3 sound, %4 damaged, %5 cannot be checked, %6 missing",
               history.newestFirst.size() + history.missing.size(),
               {path, std::to_string(sound), std::to_string(damaged.size()),
                std::to_string(unchecked.size()), std::to_string(history.missing.size())})
        << '\n';
    // Turns a number as printed back into an index: version 1 is newestFirst[0]. n must come from
    // the lists filled above, as the index is not checked.
    const auto pathOf = [&history](int n) {
        return history.newestFirst[static_cast<std::size_t>(n - 1)].path;
    };
    for (const int n : damaged)
        out << Tr("version %1 is damaged: %2", {std::to_string(n), pathOf(n)}) << '\n';
    for (const int n : unchecked)
        out << Tr("version %1 cannot be checked: %2", {std::to_string(n), pathOf(n)}) << '\n';
    for (const std::string& missing : history.missing)
        out << Tr("a version is missing: %1", {missing}) << '\n';
    return status;
}
