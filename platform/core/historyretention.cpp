#include "platform/core/savehistory.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>

// Which versions a trim takes: pure functions over the saves' lists of
// versions, so that the rules are seen without a file.

namespace {

// Days and months of local time, numbered so that one before is one less.
struct LocalDate {
    int64_t day;
    int64_t month;
};

LocalDate LocalDateOf(int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&time, &local))
        return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
    const std::chrono::year_month_day date{
        std::chrono::year(local.tm_year + 1900),
        std::chrono::month(static_cast<unsigned>(local.tm_mon) + 1),
        std::chrono::day(static_cast<unsigned>(local.tm_mday))};
    return {std::chrono::sys_days(date).time_since_epoch().count(),
            (int64_t{local.tm_year} + 1900) * 12 + local.tm_mon};
}

// The last days and months that keep their newest version, `now`'s first.
class AgeWindow {
public:
    AgeWindow(int64_t now, int days, int months)
        : today_(LocalDateOf(now)), days_(days), months_(months)
    {
    }
    bool HoldsDay(const LocalDate& date) const
    {
        return date.day <= today_.day && date.day > today_.day - days_;
    }
    bool HoldsMonth(const LocalDate& date) const
    {
        return date.month <= today_.month && date.month > today_.month - months_;
    }

private:
    LocalDate today_;
    int64_t days_;
    int64_t months_;
};

// Which of a save's versions are the newest of a day or a month in the
// window; of equal times the later numbered.
std::vector<bool> KeptByAge(const std::vector<SaveVersion>& versions, const AgeWindow& window)
{
    std::map<int64_t, std::size_t> newestOfDay;
    std::map<int64_t, std::size_t> newestOfMonth;
    const auto take = [&versions](std::map<int64_t, std::size_t>& newest, int64_t key,
                                  std::size_t at) {
        const auto [it, added] = newest.try_emplace(key, at);
        if (!added && versions[it->second].time <= versions[at].time)
            it->second = at;
    };
    for (std::size_t at = 0; at < versions.size(); ++at) {
        const LocalDate date = LocalDateOf(versions[at].time);
        if (window.HoldsDay(date))
            take(newestOfDay, date.day, at);
        if (window.HoldsMonth(date))
            take(newestOfMonth, date.month, at);
    }
    std::vector<bool> kept(versions.size(), false);
    for (const auto* newest : {&newestOfDay, &newestOfMonth})
        for (const auto& [key, at] : *newest)
            kept[at] = true;
    return kept;
}

} // namespace

std::vector<std::string> VersionsToTrim(const std::vector<std::vector<SaveVersion>>& saves,
                                        const HistoryLimits& limits)
{
    const AgeWindow window(limits.now.value_or(static_cast<int64_t>(std::time(nullptr))),
                           limits.keepDays, limits.keepMonths);
    uint64_t total = 0;
    std::vector<const SaveVersion*> unkept;
    std::vector<const SaveVersion*> byAge;
    for (const std::vector<SaveVersion>& versions : saves) {
        for (const SaveVersion& v : versions)
            total += static_cast<uint64_t>(v.size);
        const std::vector<bool> aged = KeptByAge(versions, window);
        for (std::size_t i = 1; i + limits.keepNewest < versions.size(); ++i)
            (aged[i] ? byAge : unkept).push_back(&versions[i]);
    }
    const auto oldestFirst = [](const SaveVersion* a, const SaveVersion* b) {
        return a->time < b->time;
    };
    std::stable_sort(unkept.begin(), unkept.end(), oldestFirst);
    std::stable_sort(byAge.begin(), byAge.end(), oldestFirst);
    unkept.insert(unkept.end(), byAge.begin(), byAge.end());
    std::vector<std::string> trimmed;
    for (const SaveVersion* v : unkept) {
        if (total <= limits.totalBytes)
            break;
        trimmed.push_back(v->path);
        total -= static_cast<uint64_t>(v->size);
    }
    return trimmed;
}
