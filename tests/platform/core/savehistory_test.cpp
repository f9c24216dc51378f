/*
 * Checks how the save history chooses, stores, finds and verifies versions. The first tests call
 * VersionsToTrim on made-up version lists and compare the outcome with written rows or with the
 * age rule worked out a second time by WorkOut and Survivors. The rest share the KeptVersions
 * fixture, which points XDG_STATE_HOME at a temporary folder, keeps pattern contents there and
 * reads the history back, newest first. Fault and kill tests run the history tool as its own
 * process under strace, then check in this process what it left and that the next keep goes
 * through.
 */
#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"
#include "tests/support/problemprint.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// --- what the total cap trims ------------------------------------------------

// A "now" far after the versions' times below, so that no age keeps them.
constexpr int64_t kYearsLater = int64_t{10} * 365 * 86400;

// One row of the trim table. Versions are named by their position, so "1/0" is the oldest version
// of the second save.
struct TrimCase {
    const char* name;
    std::vector<std::vector<int64_t>> times; // of each save's versions, oldest first; 10 bytes each
    // Counted for each save by itself, not over all of them together.
    std::size_t keepNewest;
    uint64_t totalBytes;
    // Compared as a list, so the order in which the versions go matters as well as which ones go.
    std::vector<std::string> trimmed; // "save/index"
};

// GoogleTest finds this overload through the argument's type; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << c.name;
}

class Trimming : public testing::TestWithParam<TrimCase> {};

// Lays the row's times out as versions of 10 bytes, so that a cap of 35 has room for three of
// them, and compares the trimmed names with the row.
TEST_P(Trimming, TakesTheOldestFromTheMiddleOnlyOverTheCap)
{
    std::vector<std::vector<SaveVersion>> saves;
    for (std::size_t s = 0; s < GetParam().times.size(); ++s) {
        saves.emplace_back();
        for (std::size_t v = 0; v < GetParam().times[s].size(); ++v)
            saves.back().push_back(
                {std::to_string(s) + "/" + std::to_string(v), GetParam().times[s][v], 10});
    }
    HistoryLimits limits;
    limits.keepNewest = GetParam().keepNewest;
    limits.totalBytes = GetParam().totalBytes;
    // The times are a few seconds after 1970 and now is ten years on, so the day and month rules
    // keep none of them and only the position in the save and the cap decide.
    limits.now = kYearsLater;
    EXPECT_EQ(VersionsToTrim(saves, limits), GetParam().trimmed);
}

// In the second row six versions take 60 bytes against a cap of 35. The first and the last two are
// out of reach, so 0/1, 0/2 and 0/3 go, leaving 30. In the third row the oldest and the newest two
// are all there is, so even a cap of 0 takes nothing. In the last, 80 bytes must come down to 60:
// of the middle times 5, 9, 3 and 11 the two oldest are 3 and 5, hence 1/1 before 0/1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trimming,
    testing::Values(
        TrimCase{"UnderTheCapNothingGoes", {{1, 2, 3, 4, 5}}, 2, 1000, {}},
        TrimCase{"OverTheCapTheOldestOfTheMiddleGoFirst",
                 {{1, 2, 3, 4, 5, 6}},
                 2,
                 35,
                 {"0/1", "0/2", "0/3"}},
        TrimCase{"NeverTheOldestNorTheNewest", {{1, 2, 3}}, 2, 0, {}},
        TrimCase{"AcrossSavesByTime", {{1, 5, 9, 10}, {2, 3, 11, 12}}, 1, 60, {"1/1", "0/1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- keeping by age ------------------------------------------------------------

constexpr int64_t kDay = 86400;
// Must agree with the zone that TokyoTime sets, since TokyoDay and TokyoMonth count with this
// number and never ask the C library.
constexpr int64_t kTokyoOffset = 9 * 3600;

// A local time without daylight saving, nine hours ahead of UTC, so that a
// local day is not a UTC day; the zone is put back at the end.
class TokyoTime {
public:
    TokyoTime()
    {
        // In a POSIX zone string the sign is what must be added to local time to get UTC, so nine
        // hours ahead is written as -9. The C library takes up the new value for certain once
        // tzset is called.
        environment_.Set("TZ", "JST-9");
        ::tzset();
    }
    ~TokyoTime()
    {
        // TZ has to go before tzset reads it. The member's own destructor runs only after this
        // body, which would be too late for that call.
        environment_.Remove("TZ");
        ::tzset();
    }
    // A copy would undo the same change of the process's environment a second time.
    TokyoTime(const TokyoTime&) = delete;
    TokyoTime& operator=(const TokyoTime&) = delete;

private:
    ScopedEnvironment environment_;
};

// 2026-03-15 14:00 in Tokyo.
constexpr int64_t kNow = 1773550800;

// Numbers the Tokyo days from 1970-01-01. kNow plus nine hours is 1773583200, which is 20527 whole
// days and 50400 seconds, so day 20527 at 14:00.
int64_t TokyoDay(int64_t seconds)
{
    const int64_t shifted = seconds + kTokyoOffset;
    // Division in C++ rounds toward zero, which would put the last moments before 1970 into day 0.
    // With shifted at -1 the quotient is 0 and the remainder -1, so one is taken off and the day
    // is -1. An exact multiple has no remainder and needs no correction.
    return shifted / kDay - (shifted % kDay < 0 ? 1 : 0);
}

// Numbers the months so that neighbours differ by one across a year's end as well: December 2025
// is 2025 * 12 + 12 = 24312 and January 2026 is 24313. Going back twelve is then a plain
// subtraction.
int64_t TokyoMonth(int64_t seconds)
{
    const std::chrono::year_month_day date{
        std::chrono::sys_days(std::chrono::days(TokyoDay(seconds)))};
    return int64_t{static_cast<int>(date.year())} * 12 + static_cast<unsigned>(date.month());
}

// `count` times from `from` to `to`, in order, with uneven gaps (some none).
std::vector<int64_t> SpreadTimes(int64_t from, int64_t to, std::size_t count, uint32_t seed)
{
    // The gaps are drawn first and scaled afterwards, because their sum must be known before the
    // last time can be made to fall on `to`.
    std::vector<int64_t> gaps;
    int64_t sum = 0;
    // Written as i + 1 < count so that a count of 0 does not wrap around. With a count of 0 or 1
    // there is no gap and the result is `from` alone.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // The unsigned product wraps at 32 bits, which is well defined, so the same seed gives the
        // same times on every run and a failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        // About one gap in seven is nothing at all, which makes two versions of equal time and
        // puts the rule for ties to the test.
        const int64_t gap = (seed >> 16) % 7 == 0 ? 0 : (seed >> 16) % 1000;
        gaps.push_back(gap);
        sum += gap;
    }
    std::vector<int64_t> times{from};
    int64_t walked = 0;
    for (const int64_t gap : gaps) {
        walked += gap;
        // At the last gap `walked` equals `sum`, so the last time is exactly `to`. Multiplying
        // before dividing keeps the precision: 400 days times at most 450 * 1000 is about 1.6e13,
        // well within 64 bits. The lower bound of 1 avoids a division by zero when every gap came
        // out as 0.
        times.push_back(from + (to - from) * walked / std::max<int64_t>(sum, 1));
    }
    return times;
}

// The age rule worked out from the times alone: the newest of each of the
// last 30 Tokyo days and 12 Tokyo months (of equal times the later), and
// which versions nothing but the cap may trim.
struct AgeRule {
    std::vector<bool> protectedOnes; // the oldest and the newest `keepNewest`
    std::vector<bool> byAge;         // kept by age and not protected
};

// Goes over the times once, noting for each Tokyo day and month in its window the index of the
// newest version, then turns the two maps into marks. It shares no code with VersionsToTrim, so an
// error there does not repeat itself here.
AgeRule WorkOut(const std::vector<int64_t>& times, int64_t now, std::size_t keepNewest)
{
    // From the number of a day or month to the index of its newest version so far.
    std::map<int64_t, std::size_t> ofDay;
    std::map<int64_t, std::size_t> ofMonth;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const int64_t day = TokyoDay(times[i]);
        const int64_t month = TokyoMonth(times[i]);
        // The upper bound leaves out versions of a day still to come, the lower one lets in today
        // and the 29 days before it. Because of <=, a later index replaces an earlier one of equal
        // time.
        if (day <= TokyoDay(now) && day > TokyoDay(now) - 30 &&
            (!ofDay.contains(day) || times[ofDay[day]] <= times[i]))
            ofDay[day] = i;
        // The same for this month and the eleven before it.
        if (month <= TokyoMonth(now) && month > TokyoMonth(now) - 12 &&
            (!ofMonth.contains(month) || times[ofMonth[month]] <= times[i]))
            ofMonth[month] = i;
    }
    AgeRule rule{std::vector<bool>(times.size()), std::vector<bool>(times.size())};
    // Adding on the left avoids the unsigned size() - keepNewest, which would wrap when more are
    // to be kept than there are.
    for (std::size_t i = 0; i < times.size(); ++i)
        rule.protectedOnes[i] = i == 0 || i + keepNewest >= times.size();
    // A version that is the newest of both its day and its month is marked once. The protected
    // ones are left out, so the two marks never overlap and their counts may be added.
    for (const auto* newest : {&ofDay, &ofMonth})
        for (const auto& [key, i] : *newest)
            rule.byAge[i] = !rule.protectedOnes[i];
    return rule;
}

std::size_t Count(const std::vector<bool>& marks)
{
    return static_cast<std::size_t>(std::count(marks.begin(), marks.end(), true));
}

// Which versions survive when the cap leaves room for `room` of them: the
// ones no rule keeps go first, then those kept by age, oldest first.
std::set<std::size_t> Survivors(const std::vector<int64_t>& times, const AgeRule& rule,
                                std::size_t room)
{
    // The protected versions go into neither list, so the loop at the end cannot take them,
    // however little room there is.
    std::vector<std::size_t> unkept;
    std::vector<std::size_t> byAge;
    std::set<std::size_t> left;
    for (std::size_t i = 0; i < times.size(); ++i) {
        left.insert(i);
        if (!rule.protectedOnes[i])
            (rule.byAge[i] ? byAge : unkept).push_back(i);
    }
    const auto older = [&](std::size_t a, std::size_t b) { return times[a] < times[b]; };
    // Stable, so that of versions with equal times the one with the lower index goes first.
    std::stable_sort(unkept.begin(), unkept.end(), older);
    std::stable_sort(byAge.begin(), byAge.end(), older);
    // Now one queue in the order of leaving: what no rule keeps, oldest first, and after it what
    // only its age keeps.
    unkept.insert(unkept.end(), byAge.begin(), byAge.end());
    // Stops as soon as the rest fits, or with the queue used up. In that second case more than
    // `room` versions stay, namely the protected ones.
    for (std::size_t i = 0; i < unkept.size() && left.size() > room; ++i)
        left.erase(unkept[i]);
    return left;
}

// 450 writes over the 400 days before the last three, 50 in those three:
// the newest 50 cover only the last days, the age rule the rest.
std::vector<int64_t> FourHundredDays()
{
    // Close to one write a day, so many days and months have a newest version that lies outside
    // the last 50.
    std::vector<int64_t> times = SpreadTimes(kNow - 400 * kDay, kNow - 3 * kDay, 450, 7);
    // Starts a minute after the first stretch ends, so the joined list is still in order, oldest
    // first, as WorkOut needs it for the protected ends.
    for (const int64_t t : SpreadTimes(kNow - 3 * kDay + 60, kNow - 3600, 50, 11))
        times.push_back(t);
    return times;
}

// How much the cap leaves room for: everything, just what the rules keep, three fewer than that so
// the age rule itself must give way, or nothing.
enum class Room { All, ProtectedAndByAge, ThreeFewer, None };

struct AgeCase {
    const char* name;
    Room room;
};

void PrintTo(const AgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepingByAge : public testing::TestWithParam<AgeCase> {};

// Trims one save of 500 versions under a cap sized from the worked-out rule, and compares the
// indexes left with those Survivors expects.
TEST_P(KeepingByAge, LeavesExactlyTheVersionsItsRulesKeep)
{
    // Has to be in place before VersionsToTrim runs, which counts days in local time. The helpers
    // in this test do not depend on it.
    const TokyoTime tokyo;
    const std::vector<int64_t> times = FourHundredDays();
    ASSERT_EQ(times.size(), 500u);
    std::vector<std::vector<SaveVersion>> saves(1);
    for (std::size_t i = 0; i < times.size(); ++i)
        saves[0].push_back({std::to_string(i), times[i], 10});
    const HistoryLimits defaults;
    // Only keepNewest comes from the defaults here. WorkOut has the 30 days and 12 months written
    // out, so a change of those defaults has to be made there too.
    const AgeRule rule = WorkOut(times, kNow, defaults.keepNewest);
    // Enough of each rule to tell one from another.
    ASSERT_GE(Count(rule.byAge), 30u);
    // The two sets are disjoint, so the sum counts no version twice.
    const std::size_t kept = Count(rule.protectedOnes) + Count(rule.byAge);
    // Taking 3 off cannot wrap, since at least 30 versions were just seen to be kept by age.
    const std::size_t room = std::map<Room, std::size_t>{
        {Room::All, times.size()},
        {Room::ProtectedAndByAge, kept},
        {Room::ThreeFewer, kept - 3},
        {Room::None, 0}}.at(GetParam().room);

    HistoryLimits limits;
    // Each version is given as 10 bytes, so this many bytes hold exactly `room` of them.
    limits.totalBytes = room * 10;
    limits.now = kNow;
    const std::vector<std::string> trimmed = VersionsToTrim(saves, limits);
    // The names are the indexes written as text, which lets the trimmed names be turned back into
    // the set of those that stayed.
    std::set<std::size_t> left;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (std::find(trimmed.begin(), trimmed.end(), std::to_string(i)) == trimmed.end())
            left.insert(i);
    EXPECT_EQ(left, Survivors(times, rule, room));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepingByAge,
    testing::Values(AgeCase{"UnderTheCapAllStay", Room::All},
                    AgeCase{"OverItWhatNoRuleKeepsGoesFirst", Room::ProtectedAndByAge},
                    AgeCase{"ThenTheOldestKeptByAge", Room::ThreeFewer},
                    AgeCase{"AtNoRoomTheOldestAndTheNewestFiftyStay", Room::None}),
    [](const auto& info) { return std::string(info.param.name); });

// One save's versions at times around kNow (oldest first, 10 bytes each),
// with room for `room` of them: which go, by index.
struct AgeEdge {
    // In each row the first and last entries of `times` are protected, so the versions at issue
    // stand between them.
    const char* name;
    std::vector<int64_t> times;
    int keepDays;
    int keepMonths;
    // A count of versions, which the test turns into bytes. The rows leave room for one fewer than
    // they have, so exactly one must go.
    std::size_t room;
    std::vector<std::string> trimmed;
};

void PrintTo(const AgeEdge& c, std::ostream* os)
{
    *os << c.name;
}

class AgeEdges : public testing::TestWithParam<AgeEdge> {};

// The rules at their edges, in local time: each row's trimmed versions are
// the ones its rule leaves to the cap.
TEST_P(AgeEdges, KeepTheNewestOfEachLocalDayAndMonth)
{
    const TokyoTime tokyo;
    std::vector<std::vector<SaveVersion>> saves(1);
    for (std::size_t i = 0; i < GetParam().times.size(); ++i)
        saves[0].push_back({std::to_string(i), GetParam().times[i], 10});
    HistoryLimits limits;
    // With just the last version and the oldest protected, what happens to those between is left
    // to the day and month rules.
    limits.keepNewest = 1;
    limits.keepDays = GetParam().keepDays;
    limits.keepMonths = GetParam().keepMonths;
    limits.totalBytes = GetParam().room * 10;
    limits.now = kNow;
    EXPECT_EQ(VersionsToTrim(saves, limits), GetParam().trimmed);
}

constexpr int64_t kHour = 3600;
// kNow is 14:00 in Tokyo, so fourteen hours earlier its day begins.
constexpr int64_t kTodaysMidnight = kNow - 14 * kHour; // in Tokyo
constexpr int64_t kLongAgo = kNow - 1000 * kDay;

// The second row has versions at 23:55 and 00:05 in Tokyo, which are one day in UTC. By local days
// the first is the newest of yesterday and stays, while the second gives way to the later ones of
// today. In the third, two days back at 23:00 is outside a window of two days; yesterday at 10:00
// is not kept either, but the older of the two goes. In the last row the dates are 14 January, 13
// February, 23 February and 15 March, and the January one goes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgeEdges,
    testing::Values(
        AgeEdge{"OfADayTheLaterStays",
                {kLongAgo, kTodaysMidnight - 10 * kHour, kTodaysMidnight - 2 * kHour, kNow},
                2,
                0,
                3,
                {"1"}},
        AgeEdge{"LocalMidnightSplitsTwoDays",
                {kLongAgo, kTodaysMidnight - 300, kTodaysMidnight + 300, kNow - kHour, kNow},
                2,
                0,
                4,
                {"2"}},
        AgeEdge{"ADayOutsideTheWindowIsNotKept",
                {kLongAgo, kTodaysMidnight - kDay - kHour, kTodaysMidnight - 14 * kHour,
                 kTodaysMidnight - kHour, kNow},
                2,
                0,
                4,
                {"1"}},
        AgeEdge{"AVersionFromTheFutureIsNotKeptByAge",
                {kLongAgo, kTodaysMidnight - kHour, kNow + 2 * kDay, kNow},
                2,
                0,
                3,
                {"2"}},
        AgeEdge{"OfEqualTimesTheLaterNumberedStays",
                {kLongAgo, kTodaysMidnight - kHour, kTodaysMidnight - kHour, kNow},
                2,
                0,
                3,
                {"1"}},
        // 2026-03-15: this month and February are kept, January is not.
        AgeEdge{"MonthsCountBackFromThisOne",
                {kLongAgo, kNow - 60 * kDay, kNow - 30 * kDay, kNow - 20 * kDay, kNow},
                0,
                2,
                4,
                {"1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- keeping versions ----------------------------------------------------------

class KeptVersions : public testing::Test {
protected:
    // Done before any keep, so that the history is made below this test's own folder and not in
    // the state folder of whoever runs it.
    KeptVersions() { environment.Set("XDG_STATE_HOME", state.path()); }

    // Writes `bytes` into the save `name` (in place) and keeps its content.
    KeptVersion Keep(const Bytes& bytes, const HistoryLimits& limits = {})
    {
        return KeepAt(save, bytes, limits);
    }
    // Writes the file, then hands KeepVersion an open descriptor, what fstat says of it and the
    // real path behind it.
    KeptVersion KeepAt(const std::string& name, const Bytes& bytes,
                       const HistoryLimits& limits = {})
    {
        WriteBytes(name, bytes);
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and so
        // cannot stand in a function that returns one.
        EXPECT_EQ(::fstat(fd, &st), 0);
        KeptVersion kept = KeepVersion(fd, st, RealPathOf(fd), limits);
        ::close(fd);
        return kept;
    }

    // Reads the contents back through VersionsOf, newest first, which is the order in which Seeds
    // lists what is expected.
    std::vector<Bytes> History(const std::string& name) const
    {
        std::vector<Bytes> contents;
        for (const SaveVersion& version : VersionsOf(name).newestFirst)
            contents.push_back(ReadBytes(version.path));
        return contents;
    }

    std::string HistoryFolder() const { return state.path() + "/velmo_e/history"; }

    // The saves' folders in the history.
    std::vector<std::string> SaveFolders() const
    {
        std::vector<std::string> folders;
        // With an error code a missing history folder gives an empty walk and so an empty list,
        // where the other overload would throw.
        std::error_code ignored;
        // is_directory follows links, so a link to a folder has to be ruled out by name. Plain
        // files such as the index are passed over.
        for (const auto& entry : std::filesystem::directory_iterator(HistoryFolder(), ignored))
            if (entry.is_directory() && !entry.is_symlink())
                folders.push_back(entry.path().string());
        // A directory walk has no promised order; sorting makes the list fit for comparison.
        std::sort(folders.begin(), folders.end());
        return folders;
    }

    // The folder of the one save kept so far.
    std::string TheSaveFolder() const
    {
        const std::vector<std::string> folders = SaveFolders();
        EXPECT_EQ(folders.size(), 1u);
        // The failed expectation does not end the function, and front() of an empty list is
        // undefined, hence the empty string.
        return folders.empty() ? std::string() : folders.front();
    }

    // Declared before `environment` and so destroyed after it: the folder is still there while the
    // variables are being put back.
    TempDir state;
    ScopedEnvironment environment;
    TempDir dir;
    // Built from `dir`, so it has to be declared below it.
    const std::string save = dir.file("save.asd");
};

// The contents of the pattern seeds given, in that order.
std::vector<Bytes> Seeds(std::initializer_list<uint8_t> newestFirst)
{
    // The length of 100 must match the one the tests keep with, or equal seeds would compare as
    // different contents.
    std::vector<Bytes> contents;
    for (const uint8_t seed : newestFirst)
        contents.push_back(PatternBytes(100, seed));
    return contents;
}

std::string TextOf(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

// Replaces the file under `name` by a new one, as the game saves.
void ReplaceByRename(const std::string& name, const Bytes& bytes)
{
    // The rename puts another file under the name, while any other hard link still leads to the
    // old one. Writing in place, as KeepAt does, changes the content under all its links.
    WriteBytes(name + ".new", bytes);
    ASSERT_EQ(std::rename((name + ".new").c_str(), name.c_str()), 0);
}

std::string RealPath(const std::string& name)
{
    // canonical throws when nothing is there, so tests that remove a save have to ask for its real
    // path first.
    return std::filesystem::canonical(name).string();
}

// How the history tool shows the problem of each kind.
std::string ToolText(ProblemKind kind)
{
    // Taken from the printer of Problem itself, so the tests follow a change of its wording.
    std::ostringstream text;
    text << Problem{kind, {}} << ' ';
    return text.str();
}

const std::string kKeepText = ToolText(ProblemKind::CannotKeep);
const std::string kReadText = ToolText(ProblemKind::CannotRead);

// The tool's exit status and what it wrote to standard output.
struct ToolOutcome {
    int status;
    std::string output;
};

// Runs the history tool (`what` is keep or versions) on `file`, under
// strace with `options` when there are any.
ToolOutcome RunTool(const std::string& options, const std::string& what, const std::string& file,
                    const TempDir& work)
{
    // HISTORY_TOOL is a macro holding the path of the tool and comes from the build. The file name
    // is quoted, since it passes through a shell.
    const std::string tool = std::string(HISTORY_TOOL) + " " + what + " " + ShellQuote(file);
    const std::string out = work.file("tool-output.txt");
    // The redirections come after the whole command, so they hold for strace as well when it is
    // there. Standard error is dropped and cannot mix with the output under test.
    const int status = RunShell((options.empty() ? tool : UnderStrace(options, tool)) + " >" +
                                ShellQuote(out) + " 2>/dev/null");
    return {status, TextOf(out)};
}

// Puts the paths of the history's files in place of {names}, {index},
// {folder} (the save's), {sums}, {newest} (its newest version), {history},
// {state}.
std::string Expand(std::string options, const std::map<std::string, std::string>& paths)
{
    // Every occurrence of each key is replaced, the two braces included: {names} is 5 + 2 = 7
    // characters. The search starts again from the front each time, so a path must not contain its
    // own placeholder or the loop would not end.
    for (const auto& [key, path] : paths)
        for (std::size_t at; (at = options.find("{" + key + "}")) != std::string::npos;)
            options.replace(at, key.size() + 2, ShellQuote(path));
    return options;
}

TEST_F(KeptVersions, IdenticalConsecutiveContentIsKeptOnce)
{
    const KeptVersion first = Keep(PatternBytes(100, 1));
    ASSERT_FALSE(first.path.empty()) << first.problem;
    // The same content again gives back the path of the version already there and stores nothing.
    EXPECT_EQ(Keep(PatternBytes(100, 1)).path, first.path);
    Keep(PatternBytes(100, 2));
    // Content 1 is in the history already, but not as its newest version, so it is stored a second
    // time.
    Keep(PatternBytes(100, 1));
    EXPECT_EQ(History(save), (std::vector<Bytes>{PatternBytes(100, 1), PatternBytes(100, 2),
                                                 PatternBytes(100, 1)}));
}

TEST_F(KeptVersions, AreFoundFromEveryNameOfTheSave)
{
    Keep(PatternBytes(100, 1));
    const std::string link = dir.file("link.asd");
    const std::string hard = dir.file("hard.asd");
    // One more name through a symbolic link and one through a hard link, neither of which existed
    // when the version was kept.
    ASSERT_EQ(::symlink(save.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(save.c_str(), hard.c_str()), 0);
    EXPECT_EQ(History(link), std::vector<Bytes>{PatternBytes(100, 1)});
    EXPECT_EQ(History(hard), std::vector<Bytes>{PatternBytes(100, 1)});
    // A name that never existed must not be led to the history of its neighbour.
    EXPECT_TRUE(History(dir.file("link-less.asd")).empty());
}

// Over the cap, the save as it first was and the newest stay.
TEST_F(KeptVersions, TheCapKeepsTheOldestAndTheNewest)
{
    // Each version is 100 bytes. The three that stay take 300, over the cap of 250, because the
    // oldest and the newest two are not given up for it. From the fourth keep on, a version in the
    // middle goes each time.
    HistoryLimits small;
    small.keepNewest = 2;
    small.totalBytes = 250;
    for (uint8_t seed = 1; seed <= 6; ++seed)
        ASSERT_FALSE(Keep(PatternBytes(100, seed), small).path.empty());
    EXPECT_EQ(History(save), (std::vector<Bytes>{PatternBytes(100, 6), PatternBytes(100, 5),
                                                 PatternBytes(100, 1)}));
}

// Through the unit itself: version times are the save's modification times
// as it was kept, and one trim over the cap leaves what the rules keep.
TEST_F(KeptVersions, OverTheCapTheNewestOfEachDayAndMonthStay)
{
    const TokyoTime tokyo;
    // 41 times over 400 days, about ten days apart, so that the day rule and the month rule both
    // have something to keep.
    const std::vector<int64_t> times = SpreadTimes(kNow - 400 * kDay, kNow - 3600, 41, 5);
    HistoryLimits limits;
    limits.keepNewest = 3;
    limits.now = kNow;
    const AgeRule rule = WorkOut(times, kNow, limits.keepNewest);
    ASSERT_GE(Count(rule.byAge), 10u);
    // The cap found below is the smallest whose value less a sixteenth holds the kept versions.
    // For 16 of them, 1600 bytes, that is 1706: 1706 / 16 is 106, which leaves 1600, while 1705
    // leaves 1599.
    const std::size_t kept = Count(rule.protectedOnes) + Count(rule.byAge);
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Each seed differs from the one before, or the keep would find the content unchanged and
        // store no version.
        WriteBytes(save, PatternBytes(100, static_cast<uint8_t>(i + 1)));
        // The access and the modification time. They have to be set after the write, which moves
        // the modification time to the present.
        const struct timespec when[2] = {{times[i], 0}, {times[i], 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, save.c_str(), when, 0), 0);
        // The last keep goes over a cap whose trim, a sixteenth below it,
        // has room for exactly what the rules keep.
        if (i + 1 == times.size())
            for (limits.totalBytes = kept * 100;
                 limits.totalBytes - limits.totalBytes / 16 < kept * 100;)
                ++limits.totalBytes;
        // Done by hand and not through KeepAt, which would write the file again and lose the time
        // just set.
        const int fd = ::open(save.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const KeptVersion version = KeepVersion(fd, st, RealPathOf(fd), limits);
        ::close(fd);
        ASSERT_FALSE(version.path.empty()) << version.problem;
    }
    std::vector<Bytes> expected;
    // Counts down without going below zero: the test sees the value before the decrement, the body
    // the value after it, so the last round has i at 0.
    for (std::size_t i = times.size(); i-- > 0;)
        if (rule.protectedOnes[i] || rule.byAge[i])
            expected.push_back(PatternBytes(100, static_cast<uint8_t>(i + 1)));
    EXPECT_EQ(History(save), expected);
    std::vector<int64_t> listed;
    for (const SaveVersion& v : VersionsOf(save).newestFirst)
        listed.push_back(v.time);
    // The list is newest first, so read backwards its times must not fall. Equal ones are allowed.
    EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend()));
    EXPECT_EQ(listed.size(), expected.size());
}

TEST_F(KeptVersions, AnUnusableStateFolderIsNamed)
{
    const std::string notAFolder = dir.file("state-file");
    WriteBytes(notAFolder, Bytes{1});
    // Takes the place of the folder the fixture set. No folder can be made below a plain file, so
    // the keep fails and must name that path.
    environment.Set("XDG_STATE_HOME", notAFolder);
    const KeptVersion kept = Keep(PatternBytes(100));
    EXPECT_TRUE(kept.path.empty());
    EXPECT_NE(kept.problem.path.find(notAFolder), std::string::npos) << kept.problem;
}

// --- what the history does not survive in silence ------------------------------

// The history holds three versions; a fourth keep meets the fault.
struct KeepFault {
    const char* name;
    // Options for strace with placeholders in braces, which the test fills in by Expand once the
    // paths are known.
    const char* strace;
};

void PrintTo(const KeepFault& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class FailedKeeps : public KeptVersions, public testing::WithParamInterface<KeepFault> {};

// The keep stops, saying so, and neither starts the save's history anew nor
// stores a copy it could not compare: the history stays whole.
TEST_P(FailedKeeps, StopTheKeepAndLeaveTheHistoryWhole)
{
    // Tracing can be forbidden, in a container for example; the test is then skipped and does not
    // count as failed.
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    for (const uint8_t seed : {1, 2, 3})
        ASSERT_FALSE(Keep(PatternBytes(100, seed)).path.empty());
    const std::string folder = TheSaveFolder();
    // Taken before the fault, for the path of the newest version that one row makes unreadable.
    const std::vector<SaveVersion> before = VersionsOf(save).newestFirst;
    ASSERT_EQ(before.size(), 3u);
    // New content, not yet kept, so that the tool has a version to store when it meets the fault.
    WriteBytes(save, PatternBytes(100, 4));
    const TempDir work;

    const ToolOutcome outcome =
        RunTool(Expand(GetParam().strace, {{"names", folder + "/names"},
                                           {"index", HistoryFolder() + "/index"},
                                           {"folder", folder},
                                           {"sums", folder + "/sums"},
                                           {"newest", before.front().path}}),
                "keep", save, work);

    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(kKeepText), std::string::npos) << outcome.output;
    // Still the one folder: a history that could not be read must not be taken for none and a
    // second one begun.
    EXPECT_EQ(SaveFolders(), std::vector<std::string>{folder});
    EXPECT_EQ(History(save), Seeds({3, 2, 1}));
    // Without the fault the same keep succeeds and goes on in the same folder, so the failed one
    // left nothing in its way.
    ASSERT_FALSE(Keep(PatternBytes(100, 4)).path.empty());
    EXPECT_EQ(History(save), Seeds({4, 3, 2, 1}));
    EXPECT_EQ(SaveFolders(), std::vector<std::string>{folder});
}

// -P limits the tracing to calls on one path, and the injected call returns EIO without being
// carried out. With when=1 only the first matching call fails; without it each one does, so trying
// again does not help. VersionSyncFails names no path and so strikes the first fsync of the whole
// run.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedKeeps,
    testing::Values(KeepFault{"NamesOpenFailsOnce",
                              "-P {folder} -e inject=openat:error=EIO:when=1"},
                    KeepFault{"NamesReadFailsOnce", "-P {names} -e inject=read:error=EIO:when=1"},
                    KeepFault{"NamesReadFails", "-P {names} -e inject=read:error=EIO"},
                    KeepFault{"IndexReadFails", "-P {index} -e inject=read:error=EIO"},
                    KeepFault{"NewestVersionReadFails", "-P {newest} -e inject=read:error=EIO"},
                    KeepFault{"VersionSyncFails", "-e inject=fsync:error=EIO:when=1"},
                    KeepFault{"SaveFolderSyncFails", "-P {folder} -e inject=fsync:error=EIO"},
                    KeepFault{"SumWriteFails", "-P {sums} -e inject=write:error=EIO"},
                    KeepFault{"SumSyncFails", "-P {sums} -e inject=fsync:error=EIO"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first keep of a save makes folders; their names are durable only once
// the folder above is synced.
struct FirstKeepFault {
    const char* name;
    const char* strace;
};

void PrintTo(const FirstKeepFault& c, std::ostream* os)
{
    *os << c.name;
}

class FailedFirstKeeps : public KeptVersions, public testing::WithParamInterface<FirstKeepFault> {};

TEST_P(FailedFirstKeeps, StopTheKeep)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    // Only written, not kept, so the tool under strace is the first to make any folder of the
    // history.
    WriteBytes(save, PatternBytes(100, 1));
    const TempDir work;

    const ToolOutcome outcome =
        RunTool(Expand(GetParam().strace,
                       {{"history", HistoryFolder()}, {"state", state.path() + "/velmo_e"}}),
                "keep", save, work);

    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(kKeepText), std::string::npos) << outcome.output;
    // The retry starts from whatever folders the failed keep made, and must still end with exactly
    // one version.
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    EXPECT_EQ(History(save), Seeds({1}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedFirstKeeps,
    testing::Values(FirstKeepFault{"StateFolderSyncFails", "-P {state} -e inject=fsync:error=EIO"},
                    FirstKeepFault{"HistorySyncFails", "-P {history} -e inject=fsync:error=EIO"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MadeFolder {
    const char* name;
    const char* parent; // below the state folder
};

void PrintTo(const MadeFolder& c, std::ostream* os)
{
    *os << c.name;
}

class FirstKeeps : public KeptVersions, public testing::WithParamInterface<MadeFolder> {};

// Reads the order of events from a trace: first a folder made in the parent, then an fsync of that
// same parent, both successful.
TEST_P(FirstKeeps, SyncTheFolderAFolderWasMadeIn)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    WriteBytes(save, PatternBytes(100, 1));
    const TempDir work;
    const std::string trace = work.file("trace.txt");
    // Folder descriptors are shown with their paths.
    const ToolOutcome outcome =
        RunTool("-y -e trace=mkdirat,fsync -o " + ShellQuote(trace) + " -e signal=none", "keep",
                save, work);
    ASSERT_EQ(outcome.status, 0) << outcome.output;

    // With -y strace prints a descriptor as 5</path>. The path is the resolved one, so the
    // temporary folder's real path is needed for the text to match.
    const std::string parent = "<" + RealPath(state.path()) + "/" + GetParam().parent + ">";
    std::istringstream lines(TextOf(trace));
    bool made = false;
    bool synced = false;
    for (std::string line; std::getline(lines, line);) {
        // The call must name the parent as its folder argument, followed by the quoted name of the
        // new one, and must have returned 0.
        if (line.find("mkdirat(") != std::string::npos &&
            line.find(parent + ", \"") != std::string::npos &&
            line.find(") = 0") != std::string::npos)
            made = true;
        // Counts only after the mkdirat was seen, since a sync that came earlier does not cover
        // the new entry. The closing bracket right after the path rules out folders further down.
        if (made && line.find("fsync(") != std::string::npos &&
            line.find(parent + ")") != std::string::npos && line.find(") = 0") != std::string::npos)
            synced = true;
    }
    EXPECT_TRUE(made) << TextOf(trace);
    EXPECT_TRUE(synced) << TextOf(trace);
}

INSTANTIATE_TEST_SUITE_P(Folders, FirstKeeps,
                         testing::Values(MadeFolder{"TheHistory", "velmo_e"},
                                         MadeFolder{"TheSaveFolder", "velmo_e/history"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- damaged names ----------------------------------------------------------------

struct NamesDamage {
    const char* name;
    // The names file's new content (none: removed), from the save's real path.
    std::function<std::optional<std::string>(const std::string&)> damage;
    // Removes the index as well, so that the damaged names cannot be made up for from there.
    bool indexLost;
};

void PrintTo(const NamesDamage& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedNames : public KeptVersions, public testing::WithParamInterface<NamesDamage> {};

TEST_P(DamagedNames, AreMadeAgainAndTheHistoryGoesOn)
{
    for (const uint8_t seed : {1, 2, 3})
        ASSERT_FALSE(Keep(PatternBytes(100, seed)).path.empty());
    const std::string folder = TheSaveFolder();
    const std::string names = folder + "/names";
    // Asked for while the save exists, as RealPath needs. An empty string leaves an empty file,
    // while no value at all removes it.
    if (const std::optional<std::string> text = GetParam().damage(RealPath(save)))
        WriteText(names, *text);
    else
        ASSERT_EQ(::unlink(names.c_str()), 0);
    if (GetParam().indexLost)
        std::filesystem::remove(HistoryFolder() + "/index");

    // Reading comes before the next keep, so the versions must be found while the damage is still
    // there, not just after a keep has mended it.
    EXPECT_EQ(History(save), Seeds({3, 2, 1}));
    ASSERT_FALSE(Keep(PatternBytes(100, 4)).path.empty());
    EXPECT_EQ(History(save), Seeds({4, 3, 2, 1}));
    EXPECT_EQ(SaveFolders(), std::vector<std::string>{folder});
    // A names file holds each real path followed by a zero byte. After the keep it is whole again,
    // with the one name and nothing left of the damage.
    EXPECT_EQ(TextOf(names), RealPath(save) + std::string(1, '\0'));
}

// Takes off the ending's last three letters and leaves out the closing zero byte too, so
// "save.asd" ends as "save.".
std::optional<std::string> CutShort(const std::string& path)
{
    return path.substr(0, path.size() - 3);
}
std::optional<std::string> Garbage(const std::string&)
{
    // The length is given because the text has a zero byte inside, at which a plain C string would
    // end.
    return std::string("\x7f\x01 not a path\0\xff", 15);
}
std::optional<std::string> Empty(const std::string&)
{
    return std::string();
}
std::optional<std::string> Removed(const std::string&)
{
    return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedNames,
                         testing::Values(NamesDamage{"CutShort", CutShort, false},
                                         NamesDamage{"Garbage", Garbage, false},
                                         NamesDamage{"Empty", Empty, false},
                                         NamesDamage{"Removed", Removed, false},
                                         NamesDamage{"CutShortWithTheIndexLost", CutShort, true},
                                         NamesDamage{"GarbageWithTheIndexLost", Garbage, true},
                                         NamesDamage{"RemovedWithTheIndexLost", Removed, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- saves that were moved or split ------------------------------------------------

enum class IndexDamage { None, Removed, CutShort, Garbage };

// One way to move a save, with the state of the index when the history is next looked for.
struct Move {
    const char* name;
    const char* to; // in the save's folder, or with a leading slash in another one
    IndexDamage index;
};

void PrintTo(const Move& c, std::ostream* os)
{
    *os << c.name;
}

class MovedSaves : public KeptVersions, public testing::WithParamInterface<Move> {};

TEST_P(MovedSaves, KeepTheirHistory)
{
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    ASSERT_FALSE(Keep(PatternBytes(100, 2)).path.empty());
    const TempDir elsewhere;
    // With a leading slash the rest is a name in a second temporary folder: "/save.asd" becomes
    // save.asd in `elsewhere`.
    const std::string to =
        GetParam().to[0] == '/' ? elsewhere.file(GetParam().to + 1) : dir.file(GetParam().to);
    // A rename keeps the file itself and changes only its name. It works only within one file
    // system, so both temporary folders have to be on the same one.
    ASSERT_EQ(std::rename(save.c_str(), to.c_str()), 0);
    const std::string index = HistoryFolder() + "/index";
    // Read before the damage, since the cut and the garbled index are made from its length.
    const std::string text = TextOf(index);
    switch (GetParam().index) {
    case IndexDamage::None: break;
    case IndexDamage::Removed: std::filesystem::remove(index); break;
    case IndexDamage::CutShort: WriteText(index, text.substr(0, text.size() / 2)); break;
    case IndexDamage::Garbage: WriteText(index, std::string(text.size(), 'x')); break;
    }

    // Looked up under the new name before any keep has recorded it there.
    EXPECT_EQ(History(to), Seeds({2, 1}));
    ASSERT_FALSE(KeepAt(to, PatternBytes(100, 3)).path.empty());
    EXPECT_EQ(History(to), Seeds({3, 2, 1}));
    // A second folder would mean that the moved save had been taken for a new one.
    EXPECT_EQ(SaveFolders().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MovedSaves,
    testing::Values(Move{"RenamedInItsFolder", "renamed.asd", IndexDamage::None},
                    Move{"MovedToAnotherFolder", "/save.asd", IndexDamage::None},
                    Move{"RenamedWithTheIndexRemoved", "renamed.asd", IndexDamage::Removed},
                    Move{"RenamedWithTheIndexCutShort", "renamed.asd", IndexDamage::CutShort},
                    Move{"RenamedWithTheIndexGarbled", "renamed.asd", IndexDamage::Garbage}),
    [](const auto& info) { return std::string(info.param.name); });

// A new file that took the place of a moved save's old name is another save.
// --- a history that outlives its save ---------------------------------------------

enum class GoneNow { TheFile, ItsFolder, ItsFolderNamedThroughALink };

struct GoneCase {
    const char* name;
    GoneNow removed;
};

void PrintTo(const GoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class GoneSaves : public KeptVersions, public testing::WithParamInterface<GoneCase> {};

// Kept in dir/prefix/drive_c/save.asd; named, once gone, as the case says.
TEST_P(GoneSaves, KeepTheirVersionsFoundByTheirName)
{
    // Two levels deep, so that a case can take away the folder and not just the file.
    const std::string folder = dir.file("prefix/drive_c");
    std::filesystem::create_directories(folder);
    const std::string kept = folder + "/save.asd";
    ASSERT_FALSE(KeepAt(kept, PatternBytes(100, 1)).path.empty());
    ASSERT_FALSE(KeepAt(kept, PatternBytes(100, 2)).path.empty());
    // A second save that stays, so the lookups and the listing have to tell the two apart.
    ASSERT_FALSE(KeepAt(save, PatternBytes(100, 3)).path.empty());
    // Must be asked for now, while the file is there; the listing at the end is expected to show
    // this path.
    const std::string real = RealPath(kept);
    std::string named = kept;
    switch (GetParam().removed) {
    case GoneNow::TheFile: ASSERT_EQ(::unlink(kept.c_str()), 0); break;
    case GoneNow::ItsFolder: std::filesystem::remove_all(dir.file("prefix")); break;
    // The link leads to prefix, which stays, while drive_c below it is removed. The name given
    // also has a "." in it, so it matches the recorded path only after the link is resolved and
    // the dot dropped.
    case GoneNow::ItsFolderNamedThroughALink:
        ASSERT_EQ(::symlink(dir.file("prefix").c_str(), dir.file("link").c_str()), 0);
        std::filesystem::remove_all(folder);
        named = dir.file("link/drive_c/./save.asd");
        break;
    }

    const SaveVersions versions = VersionsOf(named);
    EXPECT_FALSE(versions.problem) << versions.problem;
    // The versions are there and the save is not: that is reported by this mark, not as a problem.
    EXPECT_TRUE(versions.gone);
    EXPECT_EQ(History(named), Seeds({2, 1}));
    // A name in the same folder that was never kept gives a problem and no versions, so a name
    // that is gone is not confused with one that is unknown.
    const SaveVersions never = VersionsOf(folder + "/never.asd");
    EXPECT_TRUE(never.problem);
    EXPECT_TRUE(never.newestFirst.empty());

    const KeptSaves all = AllKeptSaves();
    ASSERT_FALSE(all.problem) << all.problem;
    ASSERT_EQ(all.saves.size(), 2u);
    // From a save's name to its number of versions and whether it still exists. As a map, the
    // comparison does not depend on the order of the listing.
    std::map<std::string, std::pair<std::size_t, bool>> listed;
    for (const KeptSave& s : all.saves) {
        ASSERT_EQ(s.names.size(), 1u);
        listed[s.names.front()] = {s.versions, s.exists};
    }
    EXPECT_EQ(listed, (std::map<std::string, std::pair<std::size_t, bool>>{
                          {real, {2, false}}, {RealPath(save), {1, true}}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GoneSaves,
                         testing::Values(GoneCase{"TheFileRemoved", GoneNow::TheFile},
                                         GoneCase{"ItsFolderRemoved", GoneNow::ItsFolder},
                                         GoneCase{"ItsFolderNamedThroughALink",
                                                  GoneNow::ItsFolderNamedThroughALink}),
                         [](const auto& info) { return std::string(info.param.name); });

// A save moved on gives up the name it left to the new file there: that
// name, gone, leads to the history of the file that was there last.
TEST_F(KeptVersions, AGoneNameLeadsToTheSaveGoneUnderEveryName)
{
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    const std::string moved = dir.file("moved.asd");
    ASSERT_EQ(std::rename(save.c_str(), moved.c_str()), 0);
    ASSERT_FALSE(KeepAt(moved, PatternBytes(100, 2)).path.empty());
    // The old name is free after the rename, so this write makes a new file, and a history of its
    // own begins with content 3.
    ASSERT_FALSE(Keep(PatternBytes(100, 3)).path.empty());
    ASSERT_FALSE(Keep(PatternBytes(100, 4)).path.empty());
    ASSERT_EQ(::unlink(save.c_str()), 0);
    // Both histories have had this name at some time. The moved save lives on under another one,
    // so the name leads to 4 and 3.
    EXPECT_EQ(History(save), Seeds({4, 3}));
    EXPECT_EQ(History(moved), Seeds({2, 1}));
}

// The newest first, each by the time of its newest version.
TEST_F(KeptVersions, AllKeptSavesComeNewestFirst)
{
    EXPECT_TRUE(AllKeptSaves().saves.empty());
    const std::vector<std::string> saves{dir.file("a.asd"), dir.file("b.asd"), dir.file("c.asd")};
    // Neither rising nor falling, so a listing in the order of keeping or of names would be wrong:
    // expected are a with 3000, c with 2000, b with 1000.
    const std::vector<int64_t> times{3000, 1000, 2000};
    for (std::size_t i = 0; i < saves.size(); ++i) {
        WriteBytes(saves[i], PatternBytes(100, static_cast<uint8_t>(i + 1)));
        const struct timespec when[2] = {{times[i], 0}, {times[i], 0}};
        // After the write, which would otherwise set the time to the present, and before the keep,
        // which takes it as the version's time.
        ASSERT_EQ(::utimensat(AT_FDCWD, saves[i].c_str(), when, 0), 0);
        ASSERT_FALSE(KeepVersionOf(saves[i]).path.empty());
    }
    std::vector<std::pair<std::string, int64_t>> listed;
    for (const KeptSave& s : AllKeptSaves().saves)
        listed.emplace_back(s.names.at(0), s.newest);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, int64_t>>{{RealPath(saves[0]), 3000},
                                                                    {RealPath(saves[2]), 2000},
                                                                    {RealPath(saves[1]), 1000}}));
}

TEST_F(KeptVersions, ANewFileUnderAMovedSavesNameHasAHistoryOfItsOwn)
{
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    const std::string moved = dir.file("moved.asd");
    ASSERT_EQ(std::rename(save.c_str(), moved.c_str()), 0);
    ASSERT_FALSE(KeepAt(moved, PatternBytes(100, 2)).path.empty());
    // The name was in the first history, but the file under it is another one, so content 3 must
    // not follow after 2.
    ASSERT_FALSE(Keep(PatternBytes(100, 3)).path.empty());
    EXPECT_EQ(History(moved), Seeds({2, 1}));
    EXPECT_EQ(History(save), Seeds({3}));
}

struct Split {
    const char* name;
    // Both ways round, so that neither the name recorded first nor the later one has a special
    // claim to the shared history.
    bool firstReplaced; // else the hard link made later
};

void PrintTo(const Split& c, std::ostream* os)
{
    *os << c.name;
}

class SplitHardLinks : public KeptVersions, public testing::WithParamInterface<Split> {};

// Two names of one file, both in its history, until the game replaces one of
// them: from then on the replaced one is a save of its own.
TEST_P(SplitHardLinks, GiveTheReplacedNameAHistoryOfItsOwn)
{
    const std::string twin = dir.file("twin.asd");
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    ASSERT_EQ(::link(save.c_str(), twin.c_str()), 0);
    ASSERT_FALSE(KeepAt(twin, PatternBytes(100, 2)).path.empty());
    // Content 2 was written through the second name and shows under the first, so both lead to one
    // history before the split.
    ASSERT_EQ(History(save), Seeds({2, 1}));
    const std::string replaced = GetParam().firstReplaced ? save : twin;
    const std::string other = GetParam().firstReplaced ? twin : save;

    // Only this name gets a new file; the other still leads to the old one. KeepAt then writes the
    // same bytes into it once more, which changes nothing.
    ReplaceByRename(replaced, PatternBytes(100, 3));
    ASSERT_FALSE(KeepAt(replaced, PatternBytes(100, 3)).path.empty());
    ASSERT_FALSE(KeepAt(other, PatternBytes(100, 4)).path.empty());

    EXPECT_EQ(History(replaced), Seeds({3}));
    // The other name goes on with the shared versions, 1 and 2, and adds 4 to them, while content
    // 3 is found only in the new history.
    EXPECT_EQ(History(other), Seeds({4, 2, 1}));
    EXPECT_EQ(SaveFolders().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitHardLinks,
                         testing::Values(Split{"TheFirstNameReplaced", true},
                                         Split{"TheLaterNameReplaced", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the rights of the history's folders --------------------------------------------

enum class Which { History, SaveFolder };
// What is done to the folder between two keeps. Only OpenToAll is mended; the other three must be
// refused.
enum class Change { OpenToAll, Link, File, SomeoneElses };

struct FolderState {
    const char* name;
    Which which;
    Change change;
};

void PrintTo(const FolderState& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryFolders : public KeptVersions, public testing::WithParamInterface<FolderState> {};

// Opened up, it is closed again and used; a link, no folder or someone
// else's is refused, naming it, and nothing is kept through it.
TEST_P(HistoryFolders, AreMendedOrRefused)
{
    // Makes both folders in the proper way first, so each case changes one thing in a history that
    // worked.
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    const std::string folder =
        GetParam().which == Which::History ? HistoryFolder() : TheSaveFolder();
    const std::string moved = folder + ".moved";
    switch (GetParam().change) {
    case Change::OpenToAll: ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); break;
    // The real folder is moved aside and a link put in its place, so everything could still be
    // reached through it if links were followed.
    case Change::Link:
        ASSERT_EQ(std::rename(folder.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(moved.c_str(), folder.c_str()), 0);
        break;
    case Change::File:
        std::filesystem::remove_all(folder);
        WriteBytes(folder, Bytes{1});
        break;
    case Change::SomeoneElses:
        // Changing the owner needs root, so without it these two cases are skipped.
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a folder away";
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        break;
    }

    const KeptVersion kept = Keep(PatternBytes(100, 2));
    if (GetParam().change == Change::OpenToAll) {
        ASSERT_FALSE(kept.path.empty()) << kept.problem;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        // The mask takes in the set-id and sticky bits besides the usual nine, so exactly 0700 is
        // asked for and nothing more.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(History(save), Seeds({2, 1}));
        return;
    }
    EXPECT_TRUE(kept.path.empty());
    EXPECT_NE(kept.problem.path.find(folder), std::string::npos) << kept.problem;
    // A refusal in words is not enough here: the folder behind the link is searched for the file
    // that a second version would have been.
    if (GetParam().change == Change::Link) {
        const std::vector<std::string> behind = [&] {
            std::vector<std::string> names;
            // Goes through all levels, because with the history itself moved the versions lie one
            // folder further down.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(moved))
                names.push_back(entry.path().filename().string());
            return names;
        }();
        EXPECT_EQ(std::count_if(behind.begin(), behind.end(),
                                [](const std::string& n) { return n == "000002.asd"; }),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, HistoryFolders,
    testing::Values(FolderState{"HistoryOpenToAll", Which::History, Change::OpenToAll},
                    FolderState{"SaveFolderOpenToAll", Which::SaveFolder, Change::OpenToAll},
                    FolderState{"HistoryIsALink", Which::History, Change::Link},
                    FolderState{"SaveFolderIsALink", Which::SaveFolder, Change::Link},
                    FolderState{"HistoryIsAFile", Which::History, Change::File},
                    FolderState{"SaveFolderIsAFile", Which::SaveFolder, Change::File},
                    FolderState{"HistoryIsSomeoneElses", Which::History, Change::SomeoneElses},
                    FolderState{"SaveFolderIsSomeoneElses", Which::SaveFolder,
                                Change::SomeoneElses}),
    [](const auto& info) { return std::string(info.param.name); });

// --- reading the history ---------------------------------------------------------------

struct Reading {
    const char* name;
    bool kept;          // one version kept first
    const char* strace; // empty: none
    const char* output; // the count, or a part of the problem
};

void PrintTo(const Reading& c, std::ostream* os)
{
    *os << c.name;
}

class ReadingTheHistory : public KeptVersions, public testing::WithParamInterface<Reading> {};

// A look at the history changes nothing and speaks of reading, never of
// keeping.
TEST_P(ReadingTheHistory, SaysWhatItRead)
{
    // Only the rows that inject a fault need strace; the others run everywhere.
    if (*GetParam().strace && !StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    WriteBytes(save, PatternBytes(100, 1));
    if (GetParam().kept) {
        ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    }
    // TheSaveFolder expects exactly one folder and would fail the row that has none.
    const std::string folder = GetParam().kept ? TheSaveFolder() : std::string();
    const TempDir work;

    const ToolOutcome outcome =
        RunTool(Expand(GetParam().strace,
                       {{"names", folder + "/names"}, {"index", HistoryFolder() + "/index"}}),
                "versions", save, work);

    EXPECT_NE(outcome.output.find(GetParam().output), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find(kKeepText), std::string::npos) << outcome.output;
    // Looking must not make the folder either: it is there afterwards only if a version was kept
    // before.
    EXPECT_EQ(Exists(HistoryFolder()), GetParam().kept);
}

// The problem's text is passed as a plain pointer, which stays valid because kReadText is a
// constant that lives as long as the program.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTheHistory,
    testing::Values(
        Reading{"NoHistoryYet", false, "", "0"}, Reading{"OneVersion", true, "", "1"},
        Reading{"IndexUnreadable", true, "-P {index} -e inject=read:error=EIO", kReadText.c_str()},
        Reading{"NamesUnreadable", true, "-P {names} -e inject=read:error=EIO", kReadText.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the versions' sums ----------------------------------------------------------------

// The sums file's lines, version name to sum.
std::map<std::string, std::string> SumLines(const std::string& sums)
{
    std::map<std::string, std::string> lines;
    // No sums file counts as no lines, since ReadBytes would have nothing to read.
    std::istringstream text(Exists(sums) ? TextOf(sums) : std::string());
    // Takes the words in pairs, name then sum. If a name comes twice the later line wins, so the
    // size of the result counts names and not lines.
    for (std::string name, sum; text >> name >> sum;)
        lines[name] = sum;
    return lines;
}

// Writes the lines back in order of name, whatever their order was before, so callers may rely on
// the pairs but not on the order.
void WriteSumLines(const std::string& sums, const std::map<std::string, std::string>& lines)
{
    std::string text;
    for (const auto& [name, sum] : lines)
        text.append(name).append(" ").append(sum).append("\n");
    WriteText(sums, text);
}

using V = VersionIntegrity;

struct SumDamage {
    const char* name;
    // Done to the save's folder, which holds 000001.asd to 000003.asd.
    std::function<void(const std::string& folder)> damage;
    // What the check must say of each version still there; one that was deleted has no entry.
    std::vector<VersionIntegrity> newestFirst;
    std::vector<std::string> missing; // names
};

void PrintTo(const SumDamage& c, std::ostream* os)
{
    *os << c.name;
}

class VersionSums : public KeptVersions, public testing::WithParamInterface<SumDamage> {};

// Each version is judged by its own sum alone, the same whether the whole
// history or that one version is checked.
TEST_P(VersionSums, FlagExactlyTheVersionsThatDifferFromTheirSums)
{
    // Long enough that the byte changed at 1000 and the cut to 1999 both fall inside the content.
    for (const uint8_t seed : {1, 2, 3})
        ASSERT_FALSE(Keep(PatternBytes(2000, seed)).path.empty());
    const std::string folder = TheSaveFolder();
    ASSERT_EQ(SumLines(folder + "/sums").size(), 3u);
    GetParam().damage(folder);

    const SaveVersions verified = VerifiedVersionsOf(save);
    ASSERT_FALSE(verified.problem) << verified.problem;
    std::vector<VersionIntegrity> found;
    for (const SaveVersion& version : verified.newestFirst) {
        found.push_back(version.integrity);
        // Checked alone, by its path and then by bytes already read, each version must get the
        // same answer as in the check of all.
        EXPECT_EQ(VerifyVersion(version.path), version.integrity) << version.path;
        EXPECT_EQ(VerifyVersionBytes(version.path, ReadBytes(version.path)), version.integrity)
            << version.path;
    }
    EXPECT_EQ(found, GetParam().newestFirst);
    std::vector<std::string> missing;
    for (const std::string& name : GetParam().missing)
        missing.push_back(std::string(folder).append("/").append(name));
    EXPECT_EQ(verified.missing, missing);
    // This problem is set only when the sums file is there and cannot be read. With no such file
    // the versions are Unchecked, and nothing went wrong.
    EXPECT_EQ(static_cast<bool>(verified.sums), found.front() == V::Unknown) << verified.sums;
    // The plain listing does no checking and must say so, not pass the versions off as sound.
    for (const SaveVersion& version : VersionsOf(save).newestFirst)
        EXPECT_EQ(version.integrity, V::NotVerified);
}

void NoDamage(const std::string&) {}

void FlipOneByteOfTheMiddle(const std::string& folder)
{
    Bytes bytes = ReadBytes(folder + "/000002.asd");
    // One bit changes and the length does not, so only a comparison of the content can show it.
    bytes[1000] ^= 0x01;
    WriteBytes(folder + "/000002.asd", bytes);
}

void CutTheNewestShort(const std::string& folder)
{
    ASSERT_EQ(::truncate((folder + "/000003.asd").c_str(), 1999), 0);
}

void DropTheOldestsLine(const std::string& folder)
{
    std::map<std::string, std::string> lines = SumLines(folder + "/sums");
    lines.erase("000001.asd");
    WriteSumLines(folder + "/sums", lines);
}

void ChangeTheOldestsSum(const std::string& folder)
{
    std::map<std::string, std::string> lines = SumLines(folder + "/sums");
    std::string& sum = lines.at("000001.asd");
    // Puts in another digit than the one there and keeps the length. The line still reads as a
    // sum, so the version counts as damaged; a line that is no sum leaves it unchecked.
    sum[0] = sum[0] == '0' ? '1' : '0';
    WriteSumLines(folder + "/sums", lines);
}

void GarbleTheMiddlesLine(const std::string& folder)
{
    std::map<std::string, std::string> lines = SumLines(folder + "/sums");
    lines.at("000002.asd") = "not-a-sum";
    WriteSumLines(folder + "/sums", lines);
}

void RemoveTheSums(const std::string& folder)
{
    ASSERT_EQ(::unlink((folder + "/sums").c_str()), 0);
}

void GarbleTheSums(const std::string& folder)
{
    WriteText(folder + "/sums", "\x01\xfe garbage\n000002.asd\n\xff");
}

void EmptyTheSums(const std::string& folder)
{
    WriteText(folder + "/sums", "");
}

// A folder can be opened but reading it as a file fails, for root as well, which taking away its
// rights would not achieve.
void MakeTheSumsAFolder(const std::string& folder)
{
    RemoveTheSums(folder);
    ASSERT_EQ(::mkdir((folder + "/sums").c_str(), 0700), 0);
}

void DeleteTheMiddle(const std::string& folder)
{
    ASSERT_EQ(::unlink((folder + "/000002.asd").c_str()), 0);
}

void DeleteTheNewest(const std::string& folder)
{
    ASSERT_EQ(::unlink((folder + "/000003.asd").c_str()), 0);
}

void PutAFolderInTheMiddlesPlace(const std::string& folder)
{
    DeleteTheMiddle(folder);
    ASSERT_EQ(::mkdir((folder + "/000002.asd").c_str(), 0700), 0);
}

// As a trim killed after its mark leaves it.
void TrimTheMiddleHalfway(const std::string& folder)
{
    WriteText(folder + "/sums", TextOf(folder + "/sums") + "000002.asd trimmed\n");
    DeleteTheMiddle(folder);
}

// As a keep killed while appending a line leaves it.
void TearTheLastLine(const std::string& folder)
{
    // Without a newline at the end, and with a sum that breaks off.
    WriteText(folder + "/sums", TextOf(folder + "/sums") + "000004.asd 01ab");
}

// A version is missing when its number has a line but no regular file, and a newer version is
// there. So without 000002 it is named, but without 000003 nothing is, because no later version
// shows that the keep was ever finished. The mark "trimmed" says that the file went on purpose.
INSTANTIATE_TEST_SUITE_P(
    Damage, VersionSums,
    testing::Values(
        SumDamage{"NoneAllSound", NoDamage, {V::Sound, V::Sound, V::Sound}, {}},
        SumDamage{"OneByteFlipped", FlipOneByteOfTheMiddle, {V::Sound, V::Damaged, V::Sound}, {}},
        SumDamage{"CutShortByOneByte", CutTheNewestShort, {V::Damaged, V::Sound, V::Sound}, {}},
        SumDamage{"SumChanged", ChangeTheOldestsSum, {V::Sound, V::Sound, V::Damaged}, {}},
        SumDamage{"NoLineIsUnchecked", DropTheOldestsLine, {V::Sound, V::Sound, V::Unchecked}, {}},
        SumDamage{
            "GarbledLineIsUnchecked", GarbleTheMiddlesLine, {V::Sound, V::Unchecked, V::Sound}, {}},
        SumDamage{"NoSumsFileAllUnchecked",
                  RemoveTheSums,
                  {V::Unchecked, V::Unchecked, V::Unchecked},
                  {}},
        SumDamage{
            "GarbageAllUnchecked", GarbleTheSums, {V::Unchecked, V::Unchecked, V::Unchecked}, {}},
        SumDamage{
            "EmptyAllUnchecked", EmptyTheSums, {V::Unchecked, V::Unchecked, V::Unchecked}, {}},
        SumDamage{
            "UnreadableAllUnknown", MakeTheSumsAFolder, {V::Unknown, V::Unknown, V::Unknown}, {}},
        SumDamage{
            "ADeletedVersionIsMissing", DeleteTheMiddle, {V::Sound, V::Sound}, {"000002.asd"}},
        SumDamage{"AVersionThatIsNoFileIsMissing",
                  PutAFolderInTheMiddlesPlace,
                  {V::Sound, V::Sound},
                  {"000002.asd"}},
        // Its line is what a keep killed before the version's name leaves.
        SumDamage{"TheNewestDeletedIsNotMissing", DeleteTheNewest, {V::Sound, V::Sound}, {}},
        SumDamage{"ATrimmedOneIsNotMissing", TrimTheMiddleHalfway, {V::Sound, V::Sound}, {}},
        SumDamage{"ATornLineIsPassedOver", TearTheLastLine, {V::Sound, V::Sound, V::Sound}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeptVersions, TrimmedVersionsLoseTheirSumsAndTheRestKeepTheirs)
{
    // As in the cap test above, versions 1, 5 and 6 are left of six.
    HistoryLimits small;
    small.keepNewest = 2;
    small.totalBytes = 250;
    for (uint8_t seed = 1; seed <= 6; ++seed)
        ASSERT_FALSE(Keep(PatternBytes(100, seed), small).path.empty());
    const SaveVersions verified = VerifiedVersionsOf(save);
    ASSERT_EQ(verified.newestFirst.size(), 3u) << verified.problem;

    std::vector<std::string> kept;
    for (const SaveVersion& version : verified.newestFirst) {
        EXPECT_EQ(version.integrity, V::Sound) << version.path;
        kept.push_back(std::filesystem::path(version.path).filename().string());
    }
    std::vector<std::string> summed;
    for (const auto& [name, sum] : SumLines(TheSaveFolder() + "/sums"))
        summed.push_back(name);
    // The names from the sums come sorted out of a map, while the versions come newest first.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(summed, kept);
}

// A version lost from the folder leaves its line; the next version of that
// number is judged by its own sum.
TEST_F(KeptVersions, ANumberUsedAgainTakesTheNewSum)
{
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    const std::string lost = Keep(PatternBytes(100, 2)).path;
    ASSERT_FALSE(lost.empty());
    ASSERT_EQ(::unlink(lost.c_str()), 0);
    // With 000002 gone the newest version there is 000001, so the next one gets the number and
    // path of the lost one, whose line still holds the sum of content 2.
    ASSERT_EQ(Keep(PatternBytes(100, 3)).path, lost);

    const SaveVersions verified = VerifiedVersionsOf(save);
    ASSERT_EQ(verified.newestFirst.size(), 2u) << verified.problem;
    EXPECT_EQ(verified.newestFirst[0].integrity, V::Sound);
    EXPECT_EQ(verified.newestFirst[1].integrity, V::Sound);
    // One entry for each of the two names; the old sum for 000002 no longer counts.
    EXPECT_EQ(SumLines(TheSaveFolder() + "/sums").size(), 2u);
}

// --- a version counts once its sum is written -------------------------------

// Every version there is sound, and none is missing.
void ExpectAllSound(const std::string& save)
{
    const SaveVersions verified = VerifiedVersionsOf(save);
    ASSERT_FALSE(verified.problem) << verified.problem;
    for (const SaveVersion& version : verified.newestFirst)
        EXPECT_EQ(version.integrity, V::Sound) << version.path;
    EXPECT_EQ(verified.missing, std::vector<std::string>{});
}

// A keep killed at every system call in turn, plain or over the cap (where
// it trims the history of seeds 1 to 3 down to 1 and the newest two).
struct KilledKeep {
    const char* name;
    // The tool's command: "keep", or "keep-small" for a cap low enough to make this keep trim.
    const char* what; // for the history tool
    // The histories that may be found after a kill, one for each step of the keep. Any other fails
    // the test.
    std::vector<std::vector<Bytes>> allowed;
    // The history after a keep that ran to its end, either untouched or as the next one after a
    // kill.
    std::vector<Bytes> afterTheNext;
};

void PrintTo(const KilledKeep& c, std::ostream* os)
{
    *os << c.name;
}

class KilledKeeps : public KeptVersions, public testing::WithParamInterface<KilledKeep> {};

// Each time, every version there has its sum and none is missing, and the
// next keep goes through.
TEST_P(KilledKeeps, LeaveEveryVersionWithItsSum)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    for (const uint8_t seed : {1, 2, 3})
        ASSERT_FALSE(Keep(PatternBytes(100, seed)).path.empty());
    WriteBytes(save, PatternBytes(100, 4));
    const TempDir work;
    const std::string history = HistoryFolder();
    // Each round starts from this copy, because a killed keep and the one after it both change the
    // history.
    const std::string before = work.file("history-before");
    std::filesystem::copy(history, before, std::filesystem::copy_options::recursive);
    const std::string tool = std::string(HISTORY_TOOL) + " " + GetParam().what + " " +
                             ShellQuote(save) + " >" + ShellQuote(work.file("out.txt")) + " 2>&1";
    const std::string trace = work.file("trace.txt");
    // One whole run under strace gives the list of calls to kill at. Only those that concern the
    // state folder are taken from it.
    ASSERT_EQ(RunShell(UnderStrace("", tool, trace)), 0);
    ASSERT_EQ(History(save), GetParam().afterTheNext);
    const std::vector<TracedCall> calls = TracedCallsFrom(trace, state.path());
    // Guards against an empty or nearly empty trace, with which the loop would pass without trying
    // anything.
    ASSERT_GT(calls.size(), 20u);

    std::set<std::size_t> seen;
    for (const TracedCall& call : calls) {
        SCOPED_TRACE(call.syscall + " #" + std::to_string(call.nth));
        std::filesystem::remove_all(history);
        std::filesystem::copy(before, history, std::filesystem::copy_options::recursive);
        // The shell reports death by a signal as 128 plus its number, and SIGKILL is 9. Any other
        // status means that this run never came to the call.
        EXPECT_EQ(RunShell(UnderStrace(KillAt(call), tool)), 137) << "the keep did not get here";
        ExpectAllSound(save);
        const std::vector<Bytes> now = History(save);
        const auto allowed = std::find(GetParam().allowed.begin(), GetParam().allowed.end(), now);
        EXPECT_NE(allowed, GetParam().allowed.end());
        // Notes which of the allowed histories this kill led to, by its place in the list.
        seen.insert(static_cast<std::size_t>(allowed - GetParam().allowed.begin()));
        // Without strace and on top of what the killed run left: this keep has to cope with
        // half-done work and reach the same end.
        ASSERT_EQ(RunShell(tool), 0) << TextOf(work.file("out.txt"));
        EXPECT_EQ(History(save), GetParam().afterTheNext);
        ExpectAllSound(save);
    }
    // Each allowed history must have turned up at least once, or the kills did not reach every
    // step.
    EXPECT_EQ(seen.size(), GetParam().allowed.size()) << "not every step was reached";
}

// Over the cap the new version is stored before the old one goes, so three states are allowed: 3,
// 2, 1 as before, then 4, 3, 2, 1, then 4, 3, 1. None of them lacks both 4 and 2.
INSTANTIATE_TEST_SUITE_P(
    Keeps, KilledKeeps,
    testing::Values(
        KilledKeep{"Plain", "keep", {Seeds({3, 2, 1}), Seeds({4, 3, 2, 1})}, Seeds({4, 3, 2, 1})},
        KilledKeep{"Trimming",
                   "keep-small",
                   {Seeds({3, 2, 1}), Seeds({4, 3, 2, 1}), Seeds({4, 3, 1})},
                   Seeds({4, 3, 1})}),
    [](const auto& info) { return std::string(info.param.name); });

// A version that is a FIFO is passed over and never opened for reading, so
// the next keep ends (bounded here, since an open of it waits for ever):
// it compares the save with the newest regular version, numbers its own
// after the FIFO, and the check names the FIFO missing.
TEST_F(KeptVersions, AVersionThatIsAFifoIsPassedOverUnopened)
{
    for (const uint8_t seed : {1, 2, 3})
        ASSERT_FALSE(Keep(PatternBytes(100, seed)).path.empty());
    const std::vector<SaveVersion> versions = VersionsOf(save).newestFirst;
    ASSERT_EQ(versions.size(), 3u);
    // The newest version, 000003.asd, makes way for the FIFO of the same name.
    const std::string fifo = versions[0].path;
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TempDir work;
    const std::string trace = work.file("trace.txt");
    const auto keep = [&](uint8_t seed) {
        WriteBytes(save, PatternBytes(100, seed));
        // Opening a FIFO for reading waits until someone writes to it. After 20 seconds the tool
        // is killed, so a mistake shows as a failure and not as a test that hangs.
        const std::string tool = "timeout -s KILL 20 " + std::string(HISTORY_TOOL) + " keep " +
                                 ShellQuote(save) + " >" + ShellQuote(work.file("out.txt"));
        return RunShell(StraceUsable() ? UnderStrace("-e trace=open,openat", tool, trace) : tool);
    };

    ASSERT_EQ(keep(2), 0);
    // Content 2 equals the newest regular version, so nothing is stored and the path of that
    // version is printed.
    EXPECT_EQ(TextOf(work.file("out.txt")), versions[1].path) << "the same as the newest there";
    ASSERT_EQ(keep(5), 0);
    EXPECT_EQ(TextOf(work.file("out.txt")), FolderOf(fifo) + "/000004.asd");
    if (StraceUsable()) {
        // Opened by its name in its folder, which strace -P would not resolve.
        const std::string name = '"' + BaseNameOf(fifo) + '"';
        EXPECT_EQ(TextOf(trace).find(name), std::string::npos) << TextOf(trace);
    }
    EXPECT_EQ(History(save), Seeds({5, 2, 1}));
    const SaveVersions verified = VerifiedVersionsOf(save);
    for (const SaveVersion& version : verified.newestFirst)
        EXPECT_EQ(version.integrity, V::Sound) << version.path;
    // The FIFO's line is still in the sums and 000004 is newer, so its number counts as lost.
    EXPECT_EQ(verified.missing, std::vector<std::string>{fifo});
}

// A line torn by a kill or a power cut is ended before the next is put
// after it.
TEST_F(KeptVersions, AKeepAfterATornLineIsSound)
{
    ASSERT_FALSE(Keep(PatternBytes(100, 1)).path.empty());
    const std::string sums = TheSaveFolder() + "/sums";
    // No newline at the end, and the next version is 000002 itself. Put straight after it, the new
    // line would run on as 0123000002.asd and the version would have no sum of its own.
    WriteText(sums, TextOf(sums) + "000002.asd 0123");
    ASSERT_FALSE(Keep(PatternBytes(100, 2)).path.empty());
    ExpectAllSound(save);
    EXPECT_EQ(VerifiedVersionsOf(save).newestFirst.size(), 2u);
}

} // namespace
