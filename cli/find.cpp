/*
 * Lists the saves that a search finds, as lines of text or as JSON, and words what Steam Cloud
 * keeps of a save. Find takes the saves from FindSaves, works out the place names of their folders
 * once for the whole list, then writes the saves in the order it got them. The cloud's facts come
 * from LocateSave and then SteamCloudCopyOf; CloudText and CloudJson only give the result its
 * form. SteamCloudText and SteamCloudJson run the same two steps for a single path. Results go to
 * `out` and the note that nothing was found to `err`, so the JSON stays whole.
 */
#include "cli/find.h"

#include "cli/messages.h"
#include "platform/core/savelocation.h"
#include "platform/core/steamcloud.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <ostream>
#include <string>

namespace {

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// kind is added; without a case it would come out as an empty string.
const char* KindName(SaveSourceKind kind)
{
    switch (kind) {
    case SaveSourceKind::SteamApp: return "steam_app";
    case SaveSourceKind::SteamGame: return "steam_game";
    case SaveSourceKind::Lutris: return "lutris";
    case SaveSourceKind::Heroic: return "heroic";
    case SaveSourceKind::Bottles: return "bottles";
    case SaveSourceKind::Wine: return "wine";
    }
    return "";
}

// Where the save lives, as the game check sees it; empty facts are left out.
nlohmann::ordered_json Lives(const SaveLocation& where)
{
    nlohmann::ordered_json lives = nlohmann::ordered_json::object();
    if (!where.gameName.empty())
        lives["game"] = where.gameName;
    if (!where.steamAppId.empty())
        lives["steam_app_id"] = where.steamAppId;
    if (!where.gameFolder.empty())
        lives["game_folder"] = where.gameFolder;
    // Written without a test, unlike the three facts above, so this key is there in every object.
    lives["prefixes"] = where.prefixes;
    return lives;
}

std::string LocalTime(std::time_t time, const char* format)
{
    struct tm local {};
    ::localtime_r(&time, &local);
    // strftime leaves the buffer undefined when the text does not fit. The longest format used
    // here gives 24 characters, as in 2024-01-31T12:00:00+0100, so 64 is ample; a longer format
    // must be measured against it.
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string LocalTime(const struct timespec& when, const char* format)
{
    // The nanoseconds are dropped: the formats used here show nothing below a second.
    return LocalTime(when.tv_sec, format);
}

std::string CloudText(const SteamCloudCopy& copy)
{
    const std::string synced = LocalTime(copy.entry.time, "%Y-%m-%d %H:%M:%S");
    return copy.matches
               ? Tr("Steam Cloud keeps a copy of it, synced %1; the save is that copy", {synced})
               : Tr("Steam Cloud keeps a copy of it, synced %1; the save has changed since, and "
                    "Steam may put its copy back",
                    {synced});
}

nlohmann::ordered_json CloudJson(const std::optional<SteamCloudCopy>& copy)
{
    // A null rather than a missing key: in Find's list, "steam_cloud" is there for every save.
    if (!copy)
        return nullptr;
    // nlohmann makes an object, not an array, of a list whose elements are all pairs that start
    // with a string.
    return {
        {"account", copy->account}, {"path", copy->entry.path},
        {"size", copy->entry.size}, {"synced", LocalTime(copy->entry.time, "%Y-%m-%dT%H:%M:%S%z")},
        {"sha1", copy->entry.sha1}, {"matches", copy->matches}};
}

} // namespace

int Find(const SaveSearch& search, bool json, std::ostream& out, std::ostream& err)
{
    const std::vector<FoundSave> saves = FindSaves(search);
    // Each save's place as a player knows it, by its folder, as the window's
    // side bar names it.
    const std::vector<SaveFolder> folders = FoldersHoldingSaves(saves);
    // Runs parallel to `folders`: placeOf finds a folder's index there and takes the name at the
    // same index, so neither list may be reordered alone.
    const std::vector<std::string> names =
        PlaceNamesOf(folders, LocationsOf(folders, saves, search));
    const auto placeOf = [&](const FoundSave& save) {
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (folders[i].path == save.folder)
                return names[i];
        return std::string();
    };
    if (json) {
        using nlohmann::ordered_json;
        ordered_json list = ordered_json::array();
        for (const FoundSave& save : saves) {
            // Without the `false` that SteamCloudText passes, as the game and its prefixes are
            // told here too, not just the cloud's facts.
            const SaveLocation where = LocateSave(save.path, search);
            list.push_back({{"path", save.path},
                            {"size", save.size},
                            {"time", LocalTime(save.modified, "%Y-%m-%dT%H:%M:%S%z")},
                            {"folder", save.folder},
                            {"found_in",
                             {{"kind", KindName(save.source.kind)},
                              {"name", save.source.name},
                              {"root", save.source.root}}},
                            {"place", placeOf(save)},
                            {"lives", Lives(where)},
                            {"steam_cloud", CloudJson(SteamCloudCopyOf(where, search))}});
        }
        // A path on Linux may hold bytes that are not UTF-8, on which dump would throw by default;
        // `replace` puts U+FFFD in their place, so one odd name does not cost the whole list.
        out << ordered_json{{"saves", std::move(list)}}.dump(2, ' ', false,
                                                             ordered_json::error_handler_t::replace)
            << '\n';
    } else {
        for (const FoundSave& save : saves) {
            out << save.path << "\n    " << Tr("%1 bytes", {std::to_string(save.size)}) << "  "
                << LocalTime(save.modified, "%Y-%m-%d %H:%M:%S") << "  " << placeOf(save) << '\n';
            if (const std::string cloud = SteamCloudText(save.path, search); !cloud.empty())
                out << "    " << cloud << '\n';
        }
    }
    // Tested after the output, so that a reader of the JSON still gets a document with an empty
    // "saves" beside the status 1.
    if (saves.empty()) {
        err << (search.home.empty()
                    ? Tr("no saves found in the Steam, Lutris, Heroic, Bottles or Wine folders of "
                         "this user")
                    : Tr("no saves found in the Steam, Lutris, Heroic, Bottles or Wine folders of "
                         "%1",
                         {search.home}))
            << '\n';
        return 1;
    }
    return 0;
}

// Steam's facts lie in the save's path: no launcher's file need be read.
std::string SteamCloudText(const std::string& path, const SaveSearch& search)
{
    const std::optional<SteamCloudCopy> copy =
        SteamCloudCopyOf(LocateSave(path, search, false), search);
    return copy ? CloudText(*copy) : std::string();
}

nlohmann::ordered_json SteamCloudJson(const std::string& path, const SaveSearch& search)
{
    return CloudJson(SteamCloudCopyOf(LocateSave(path, search, false), search));
}
