#include "cli/commands.h"

#include "components/qorfileio.h"
#include "platform/core/exceptions.h"
#include "platform/core/savehistory.h"
#include "platform/core/textutil.h"
#include "savedata/messages.h"
#include "savedata/statvalue.h"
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
#include <sys/stat.h>

namespace {

// What the file holds for one stat. A copy that lies beyond the file's end is
// not in the file and stays empty.
struct Reading {
    StatRef stat;
    std::optional<uint16_t> first;
    std::optional<uint16_t> second;

    bool CopiesDiffer() const { return first && second && *first != *second; }
};

std::optional<uint16_t> ReadCopy(TQorFileDump& image, const StatRef& stat, StatCopy copy)
{
    if (!StatCopyInImage(image, *stat.block, stat.kind, copy))
        return std::nullopt;
    return ReadStatCopy(image, *stat.block, stat.kind, copy);
}

Reading Read(TQorFileDump& image, const StatRef& stat)
{
    return {stat, ReadCopy(image, stat, StatCopy::First), ReadCopy(image, stat, StatCopy::Second)};
}

std::vector<Reading> ReadBlock(TQorFileDump& image, const StatBlock& block)
{
    std::vector<Reading> readings;
    for (const StatEntry& entry : block.entries)
        readings.push_back(Read(image, {&block, entry.kind}));
    return readings;
}

bool IsShort(const TQorFileDump& image)
{
    return image.ImageSize() < SizeForAllStats();
}

std::string ShortNote(const std::string& path, const TQorFileDump& image)
{
    return path + " is " + std::to_string(image.ImageSize()) + " bytes, shorter than the " +
           std::to_string(SizeForAllStats()) + " bytes both blocks need";
}

// Terminal columns of a UTF-8 text whose non-ASCII characters are all wide,
// as the stat labels are.
int DisplayWidth(const std::string& text)
{
    int width = 0;
    for (const char c : text) {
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
    return text +
           std::string(static_cast<std::size_t>(std::max(0, width - DisplayWidth(text))), ' ');
}

void ShowText(const std::string& path, TQorFileDump& image, std::ostream& out)
{
    out << path << ": " << image.ImageSize() << " bytes\n";
    for (const StatBlock* block : StatBlocks) {
        out << block->name << '\n';
        for (const Reading& r : ReadBlock(image, *block)) {
            out << "  " << Padded(StatLabel(r.stat.kind), 8) << std::setw(5);
            if (r.first)
                out << *r.first;
            else
                out << "-";
            if (r.CopiesDiffer())
                out << "  * second copy " << *r.second;
            out << '\n';
        }
    }
}

nlohmann::ordered_json OrNull(const std::optional<uint16_t>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void ShowJson(const std::string& path, TQorFileDump& image, std::ostream& out)
{
    using nlohmann::ordered_json;
    ordered_json characters = ordered_json::array();
    for (const StatBlock* block : StatBlocks) {
        ordered_json stats = ordered_json::array();
        for (const Reading& r : ReadBlock(image, *block))
            stats.push_back({{"stat", AsciiName(r.stat)},
                             {"label", StatLabel(r.stat.kind)},
                             {"value", OrNull(r.first)},
                             {"second_copy", OrNull(r.second)},
                             {"copies_differ", r.CopiesDiffer()}});
        characters.push_back({{"name", block->name}, {"stats", std::move(stats)}});
    }
    const ordered_json doc{{"file", path},
                           {"size", image.ImageSize()},
                           {"needed_size", SizeForAllStats()},
                           {"short", IsShort(image)},
                           {"characters", std::move(characters)}};
    // A path need not be UTF-8; dumping must not fail over it.
    out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

// Loads `path` whole, or says why not in the component's words.
// Says how an earlier write cut short was settled, if it was.
void TellRecovery(const std::string& path, const JournalRecovery& recovery, std::ostream& err)
{
    if (recovery.result == JournalRecovery::Result::Undone)
        err << path << ": an earlier write was cut short; its old content was put back from "
            << recovery.version << '\n';
    else if (recovery.result == JournalRecovery::Result::Failed)
        err << path << ": an earlier write was cut short and could not be undone; its old "
            << "content is in " << recovery.version << '\n';
}

bool Load(TQorFileDump& image, const std::string& path, std::ostream& err)
{
    TellRecovery(path, RecoverSave(path), err);
    image.FileName = path;
    if (image.LoadFile())
        return true;
    err << image.ErrMsg << '\n';
    return false;
}

// Said once when a writer has waited a second for another writer.
std::function<void()> WaitNotice(const std::string& path, std::ostream& err)
{
    return [&path, &err] { err << "waiting for another writer of " << path << "\n"; };
}

// Said when no .BAK could be made, in the backup component's words.
const char* const BackUpFailedText = "バックアップ処理でエラーが発生しました。";

// Tells how a write ended; the exit status.
int Report(const std::string& path, const SaveWriteOutcome& outcome, std::ostream& err)
{
    if (!outcome.undoneFrom.empty())
        TellRecovery(path, {JournalRecovery::Result::Undone, outcome.undoneFrom}, err);
    const bool noBackUp = outcome.backup.empty() && outcome.backupError != 0;
    switch (outcome.status) {
    case SaveWriteStatus::Written:
        if (noBackUp)
            err << BackUpFailedText << '\n';
        if (!outcome.versionProblem.empty())
            err << "warning: no version kept in the history: " << outcome.versionProblem << '\n';
        err << StatsWrittenMessage
            << " (backup: " << (outcome.backup.empty() ? outcome.version : outcome.backup) << ")\n";
        return 0;
    case SaveWriteStatus::Busy: err << "another writer of " << path << " still holds it"; break;
    case SaveWriteStatus::GameRunning:
        err << "the game runs (process " << outcome.game->pid << ", " << outcome.game->name
            << ") and may write its own copy over the edit when it saves or quits (--force "
               "writes all the same)";
        break;
    case SaveWriteStatus::NoLock: err << outcome.lockProblem; break;
    case SaveWriteStatus::OwnBackUpName: err << path << " has its own backup's name"; break;
    case SaveWriteStatus::CannotOpen:
        // What no file stands for cannot be opened; what refuses the write,
        // cannot be made anew.
        err << (outcome.error == ENOENT || outcome.error == EISDIR || outcome.error == EINVAL
                    ? EFOpenError(path).Message
                    : EFCreateError(path).Message)
            << " (" << std::strerror(outcome.error) << ")";
        break;
    case SaveWriteStatus::CannotRead:
        err << EReadError().Message << " (" << std::strerror(outcome.error) << ")";
        break;
    case SaveWriteStatus::ChangedSinceLoad:
    case SaveWriteStatus::Moved:
        err << path << " was replaced or changed by another program during the write";
        break;
    case SaveWriteStatus::TooShort:
        err << path << " is " << outcome.size << " bytes, shorter than the " << SizeForAllStats()
            << " bytes both blocks need";
        break;
    case SaveWriteStatus::NoCopy:
        if (noBackUp)
            err << BackUpFailedText << '\n';
        err << outcome.versionProblem;
        break;
    case SaveWriteStatus::CannotReplace: err << EFCreateError(path).Message; break;
    case SaveWriteStatus::Torn:
        TellRecovery(path, {JournalRecovery::Result::Failed, outcome.version}, err);
        err << "nothing written\n";
        return 1;
    case SaveWriteStatus::CannotWrite:
        err << EWriteError().Message;
        if (outcome.onlyInVersion) {
            err << "\nwhat " << path << " held is in " << outcome.version << '\n';
            return 1;
        }
        break;
    }
    err << "; nothing written\n";
    return 1;
}

} // namespace

std::vector<Assignment> ParseAssignments(const std::vector<std::string>& texts)
{
    std::vector<Assignment> assignments;
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            throw UsageError("'" + text + "' is not STAT=VALUE");
        const std::string name = text.substr(0, equals);
        const std::optional<StatRef> stat = FindStat(name);
        if (!stat)
            throw UsageError("unknown stat '" + name + "'; the stats are:\n" + StatNameList());
        if (std::ranges::any_of(assignments, [&](const Assignment& a) { return a.stat == *stat; }))
            throw UsageError(DisplayName(*stat) + " is named more than once");
        int32_t value = 0;
        try {
            value = ParseStatValue(text.substr(equals + 1));
        } catch (const EConvertError& error) {
            throw UsageError(text + ": " + error.Message);
        }
        if (!IsValidStatValue(value))
            throw UsageError(text + ": " + StatRangeMessage);
        assignments.push_back({*stat, value});
    }
    return assignments;
}

int Show(const std::string& path, bool json, std::ostream& out, std::ostream& err)
{
    TQorFileDump image(nullptr);
    if (!Load(image, path, err))
        return 1;
    if (IsShort(image))
        err << "warning: " << ShortNote(path, image) << '\n';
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
        for (const Assignment& a : assignments) {
            const Reading r = Read(image, a.stat);
            out << DisplayName(a.stat) << ": " << *r.first << " -> " << a.value;
            if (r.CopiesDiffer())
                out << " (second copy " << *r.second << " -> " << a.value << ")";
            out << '\n';
            if (store)
                WriteStat(image, *a.stat.block, a.stat.kind, a.value);
        }
    };
    if (dryRun) {
        TQorFileDump image(nullptr);
        if (!Load(image, path, err))
            return 1;
        if (IsShort(image)) {
            err << ShortNote(path, image) << "; nothing written\n";
            return 1;
        }
        tellAndStore(image, false);
        err << "dry run: nothing written\n";
        return 0;
    }
    SaveWriteOptions options;
    options.wait = wait;
    options.whileGameRuns = force;
    options.onWait = WaitNotice(path, err);
    const SaveWriteOutcome outcome = WriteSave(
        path, [&](TQorFileDump& image) { tellAndStore(image, true); }, options);
    return Report(path, outcome, err);
}

int Check(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err)
{
    bool found = false;
    for (const std::string& path : paths) {
        TQorFileDump image(nullptr);
        image.FileName = path;
        if (!image.LoadFile()) {
            err << path << ": " << image.ErrMsg << '\n';
            found = true;
            continue;
        }
        bool sound = true;
        if (IsShort(image)) {
            out << ShortNote(path, image) << '\n';
            sound = false;
        }
        for (const StatBlock* block : StatBlocks)
            for (const Reading& r : ReadBlock(image, *block))
                if (r.CopiesDiffer()) {
                    out << path << ": " << DisplayName(r.stat) << " copies differ: " << *r.first
                        << " / " << *r.second << '\n';
                    sound = false;
                }
        if (sound)
            out << path << ": ok\n";
        found = found || !sound;
    }
    return found ? 1 : 0;
}

namespace {

std::string LocalTime(int64_t seconds, const char* format)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// A stat whose first copy in a version differs from the save now.
struct Difference {
    StatRef stat;
    std::optional<uint16_t> then;
    std::optional<uint16_t> now;
};

std::vector<Difference> Differences(TQorFileDump& version, TQorFileDump& now)
{
    std::vector<Difference> differences;
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries) {
            const StatRef stat{block, entry.kind};
            const std::optional<uint16_t> then = ReadCopy(version, stat, StatCopy::First);
            const std::optional<uint16_t> current = ReadCopy(now, stat, StatCopy::First);
            if (then != current)
                differences.push_back({stat, then, current});
        }
    return differences;
}

std::string ValueText(const std::optional<uint16_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

// What a restore puts back: the .BAK, the newest version without one, or
// the version asked for.
struct Source {
    std::string path;
    bool inHistory;
};

std::optional<Source> RestoreSourceFor(const std::string& path, std::optional<int> number,
                                       std::ostream& err)
{
    const std::string backup = BackUpNameFor(path);
    if (!number) {
        struct stat st {};
        // Not followed: a link under the .BAK's name is nobody's backup.
        if (!backup.empty() && ::lstat(backup.c_str(), &st) == 0)
            return Source{backup, false};
    }
    const SaveVersions history = VersionsOf(path);
    if (!history.problem.empty()) {
        err << history.problem << '\n';
        return std::nullopt;
    }
    const std::size_t count = history.newestFirst.size();
    if (!number) {
        if (count > 0)
            return Source{history.newestFirst.front().path, true};
        err << "no backup of " << path << ": no file " << backup
            << " and no version in its history\n";
        return std::nullopt;
    }
    if (static_cast<std::size_t>(*number) > count) {
        err << "no version " << *number << " of " << path << "; its history holds " << count
            << " (see velmo_e-stats history)\n";
        return std::nullopt;
    }
    return Source{history.newestFirst[static_cast<std::size_t>(*number - 1)].path, true};
}

std::string SourceProblem(const std::string& source, const RestoreSource& read)
{
    using Status = RestoreSource::Status;
    switch (read.status) {
    case Status::Read: return {};
    case Status::Missing: return source + " does not exist";
    case Status::NotPlain: return source + " is a link or not a plain file";
    case Status::NotYours: return source + " belongs to neither you nor the save's owner";
    case Status::CannotRead: return "cannot read " + source + ": " + std::strerror(read.error);
    case Status::IsTheSave: return source + " is the save itself";
    case Status::TooShort:
        return source + " is " + std::to_string(read.size) + " bytes, shorter than the " +
               std::to_string(SizeForAllStats()) + " bytes of a save (--force takes it)";
    case Status::TooLarge:
        return source + " is " + std::to_string(read.size) +
               " bytes, larger than any save (--force takes it)";
    }
    return {};
}

} // namespace

int History(const std::string& path, bool json, std::ostream& out, std::ostream& err)
{
    TQorFileDump now(nullptr);
    if (!Load(now, path, err))
        return 1;
    const SaveVersions history = VersionsOf(path);
    if (!history.problem.empty()) {
        err << history.problem << '\n';
        return 1;
    }
    using nlohmann::ordered_json;
    ordered_json versions = ordered_json::array();
    if (!json)
        out << path << ": " << history.newestFirst.size() << " versions kept, newest first\n";
    int number = 0;
    for (const SaveVersion& version : history.newestFirst) {
        ++number;
        TQorFileDump then(nullptr);
        then.FileName = version.path;
        const bool loaded = then.LoadFile();
        const std::vector<Difference> differences =
            loaded ? Differences(then, now) : std::vector<Difference>{};
        if (json) {
            ordered_json differs = ordered_json::array();
            for (const Difference& d : differences)
                differs.push_back({{"stat", AsciiName(d.stat)},
                                   {"value", OrNull(d.then)},
                                   {"now", OrNull(d.now)}});
            versions.push_back({{"version", number},
                                {"time", LocalTime(version.time, "%Y-%m-%dT%H:%M:%S%z")},
                                {"size", version.size},
                                {"path", version.path},
                                {"differs", std::move(differs)}});
            continue;
        }
        out << std::setw(4) << number << "  " << LocalTime(version.time, "%Y-%m-%d %H:%M:%S")
            << "  " << std::setw(6) << version.size << " bytes ";
        if (!loaded)
            out << " " << then.ErrMsg;
        else if (differences.empty())
            out << " the same stats as now";
        for (const Difference& d : differences)
            out << " " << AsciiName(d.stat) << " " << ValueText(d.then) << " (now "
                << ValueText(d.now) << ")";
        out << '\n';
    }
    // Rollback copies from before the history, named after the save's base.
    std::error_code unresolved;
    const std::filesystem::path real = std::filesystem::canonical(path, unresolved);
    const std::vector<std::string> earlier =
        EarlierRollbackCopies((unresolved ? std::filesystem::path(path) : real).filename());
    if (json) {
        const ordered_json doc{{"file", path},
                               {"versions", std::move(versions)},
                               {"earlier_rollback_copies", earlier}};
        out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
        return 0;
    }
    for (const std::string& copy : earlier)
        out << "left by an interrupted write before the history: " << copy << '\n';
    return 0;
}

int Restore(const std::string& path, std::optional<int> version, bool force,
            std::optional<std::chrono::milliseconds> wait, std::ostream& err)
{
    const std::optional<Source> source = RestoreSourceFor(path, version, err);
    if (!source)
        return 1;
    const RestoreSource read = ReadRestoreSource(source->path, path, source->inHistory, force);
    if (read.status != RestoreSource::Status::Read) {
        err << SourceProblem(source->path, read) << "; nothing restored\n";
        return 1;
    }
    SaveWriteOptions options;
    options.wait = wait;
    options.whileGameRuns = force;
    options.onWait = WaitNotice(path, err);
    options.needsBothBlocks = false;
    // The .BAK may be the source, and stays for another restore; the
    // history keeps what is replaced.
    options.makeBackUp = false;
    const SaveWriteOutcome outcome = WriteSave(
        path, [&read](TQorFileDump& image) { image.SetImageBytes(read.bytes); }, options);
    if (outcome.status == SaveWriteStatus::Written) {
        err << path << " restored from " << source->path << " (what it held: " << outcome.version
            << ")\n";
        return 0;
    }
    return Report(path, outcome, err);
}
