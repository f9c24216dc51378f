/*
 * Looks up what Steam recorded about a synced save. SteamCloudCopyOf hashes the save once, then
 * walks the Steam roots and the accounts below each, reading the app's remotecache.vdf where there
 * is one. ReadSteamRemoteCache folds that file's flat key and value pairs into one entry per path,
 * and EndsWithPath picks the entries that can be the save's. The hash then decides between several
 * candidates.
 */
#include "platform/core/steamcloud.h"

#include "platform/core/digests.h"
#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/folderlookup.h"
#include "platform/core/vdf.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A remotecache.vdf holds one entry for each of the app's files.
constexpr std::size_t MaxCacheBytes = std::size_t{8} << 20;
// A save is a few KiB; a larger file is read this far for its SHA-1 only.
constexpr std::size_t MaxSaveBytes = std::size_t{64} << 20;

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
    return lowered;
}

// from_chars leaves the value alone when it fails, so text without a leading number, or one too
// large for the type, gives 0; "12x" gives 12.
template <typename Number> Number NumberOf(std::string_view text)
{
    Number value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Whether `below` (Steam's, with / or \) names the end of `path`, folder by
// folder and without regard to case.
bool EndsWithPath(std::string_view path, std::string below)
{
    std::replace(below.begin(), below.end(), '\\', '/');
    while (below.starts_with('/'))
        below.erase(0, 1);
    if (below.empty() || below.size() > path.size())
        return false;
    const std::string_view end = path.substr(path.size() - below.size());
    // The match must start at a folder boundary: for "/a/b/save.dat", "B\Save.dat" matches, but
    // "ave.dat" does not, as the byte before it is no slash.
    return Lowered(end) == Lowered(below) &&
           (path.size() == below.size() || path[path.size() - below.size() - 1] == '/');
}

std::vector<std::string> Accounts(const std::string& userdata)
{
    return SortedNamesIn(userdata, [](std::string_view name) {
        return !name.empty() &&
               std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
}

} // namespace

std::vector<SteamCloudEntry> ReadSteamRemoteCache(std::string_view vdf)
{
    // "<app id>" { "ChangeNumber" "5" "<path>" { "size" "..." "time" "..." "sha" "..." } }
    std::map<std::string, SteamCloudEntry> byPath;
    // The map sorts by path; this keeps the file's order, which decides between equally good
    // entries in SteamCloudCopyOf.
    std::vector<std::string> order;
    for (const VdfPair& pair : ReadVdf(vdf)) {
        // Only pairs directly inside a file's section count; ChangeNumber sits one level higher
        // and has a single section.
        if (pair.sections.size() != 2)
            continue;
        const std::string& path = pair.sections[1];
        // A path that occurs twice keeps its first place, and later values overwrite the earlier
        // ones.
        auto [entry, added] = byPath.try_emplace(path);
        if (added) {
            entry->second.path = path;
            order.push_back(path);
        }
        const std::string key = Lowered(pair.key);
        if (key == "size")
            entry->second.size = NumberOf<std::uint64_t>(pair.value);
        else if (key == "time")
            entry->second.time = NumberOf<std::time_t>(pair.value);
        else if (key == "sha")
            entry->second.sha1 = Lowered(pair.value);
    }
    std::vector<SteamCloudEntry> entries;
    for (const std::string& path : order)
        if (!path.empty())
            entries.push_back(std::move(byPath[path]));
    return entries;
}

std::optional<SteamCloudCopy> SteamCloudCopyOf(const SaveLocation& where, const SaveSearch& search)
{
    if (where.steamAppId.empty())
        return std::nullopt;
    const std::optional<std::string> save = ReadSmallFile(where.realPath, MaxSaveBytes);
    // An unreadable save leaves the sum empty; an entry can still be found by its path, but never
    // as matching.
    const std::string sha1 = save ? Sha1Hex(save->data(), save->size()) : std::string();
    std::optional<SteamCloudCopy> best;
    for (const std::string& root : SteamRoots(search))
        for (const std::string& account : Accounts(root + "/userdata")) {
            std::string cache = root;
            (((cache += "/userdata/") += account) += '/') += where.steamAppId;
            cache += "/remotecache.vdf";
            const std::optional<std::string> text = ReadSmallFile(cache, MaxCacheBytes);
            if (!text)
                continue;
            for (SteamCloudEntry& entry : ReadSteamRemoteCache(*text)) {
                if (!EndsWithPath(where.realPath, entry.path))
                    continue;
                // Without the check for empty, an unreadable save would match an entry that has no
                // "sha".
                const bool matches = !sha1.empty() && entry.sha1 == sha1;
                // The first entry that fits by path is kept until one with the save's sum replaces
                // it; after that nothing does.
                if (!best || (matches && !best->matches))
                    best = SteamCloudCopy{account, cache, std::move(entry), matches};
            }
        }
    return best;
}
