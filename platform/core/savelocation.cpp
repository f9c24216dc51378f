/*
 * Works out where a save belongs: its real path, the Wine prefixes it is seen through, its
 * launcher and game, and from these the labels that tell save folders apart. LocateSave settles
 * the real path first and hands the location to a Locator, which reads what the path itself tells
 * and then, if asked, goes through the sources the launchers know. Source, game name, app id and
 * game folder are filled only while empty, so the order of the steps decides which finding wins.
 * LocationsOf does this for each folder's newest save, and PlaceNamesOf needs its result in the
 * same order as the folders.
 */
#include "platform/core/savelocation.h"

#include "platform/core/folderlookup.h"
#include "platform/core/pathsplit.h"
#include "platform/core/textutil.h"
#include "platform/core/vdf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A launcher's file is a few KiB.
constexpr std::size_t MaxFileBytes = std::size_t{1} << 20;

// Both Steam kinds share one label, so folders of either are alike in PlaceNamesOf unless the
// game's name differs.
const char* LauncherName(SaveSourceKind kind)
{
    switch (kind) {
    case SaveSourceKind::SteamApp:
    case SaveSourceKind::SteamGame: return "Steam";
    case SaveSourceKind::Lutris: return "Lutris";
    case SaveSourceKind::Heroic: return "Heroic";
    case SaveSourceKind::Bottles: return "Bottles";
    case SaveSourceKind::Wine: return "Wine";
    }
    return "";
}

// A path that ends in a slash has no last name and gives an empty string.
std::string NameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The game as a player knows it: the launcher's name for it, else (plain
// Wine knows no games) the folder the game keeps its saves in.
std::string GameName(const SaveFolder& folder, const SaveLocation& where)
{
    if (!where.gameName.empty())
        return where.gameName;
    if (folder.source.kind != SaveSourceKind::Wine)
        return folder.source.name;
    std::filesystem::path path(folder.path);
    // Each generic name is tried once, in this order, against the last folder still left.
    // /g/Foo/Saved Games/save loses `save` first and `Saved Games` in the last round, which leaves
    // Foo.
    for (const char* generic : {"save", "saves", "savegames", "savedata", "saved games"}) {
        std::string name = path.filename().string();
        // Only this copy is put in lower case, and only A to Z, whatever the locale; the name
        // returned keeps its own case.
        for (char& c : name)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (name == generic && path.has_parent_path())
            path = path.parent_path();
    }
    return path.filename().string();
}

// The prefix's own folder name: compatdata/<app id>/pfx goes by its app id.
std::string PrefixName(const SaveSource& source)
{
    const std::string name = NameOf(source.root);
    return name == "pfx" ? NameOf(std::filesystem::path(source.root).parent_path().string()) : name;
}

// The parts are views into `path`, so the text behind it has to outlive them. Empty parts are
// dropped: /a//bc gives a and bc.
std::vector<std::string_view> Components(std::string_view path)
{
    std::vector<std::string_view> names;
    for (std::size_t start = 0; start < path.size();) {
        // Without a further slash, find gives npos and min turns it into the path's size; start
        // then moves one past the size and the loop ends.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Joins the first `count` names under the root: a, b, c with 2 gives /a/b, and 0 gives /. The
// result is absolute whatever the names came from, so they should come from an absolute path;
// `count` may not exceed their number.
std::string FolderOf(const std::vector<std::string_view>& names, std::size_t count)
{
    std::string folder;
    for (std::size_t i = 0; i < count; ++i)
        (folder += '/') += names[i];
    return folder.empty() ? "/" : folder;
}

// Fills the SaveLocation it is given, holding it and the search by reference, so both have to
// outlive it. The location's realPath must be set before Locate is called, as the steps compare
// against it.
class Locator {
public:
    Locator(const SaveSearch& search, SaveLocation& where)
        : search_(search), where_(where), folders_(search)
    {
    }

    void Locate(const std::string& named, bool launchers)
    {
        // The name it is given and its real path may lie in different
        // prefixes' views: both count.
        for (const std::string& path : {named, where_.realPath}) {
            NearestPrefixAbove(path);
            SteamFacts(path);
        }
        // What the path tells is known by now; a caller that passes false is spared the search
        // through the launchers' sources.
        if (!launchers)
            return;
        for (const SaveSource& source : FindSaveSources(search_)) {
            // A source fits if the save lies under its root, or if its root is a prefix found
            // above, perhaps only through the name given. Either test spares the walk through the
            // prefix's links below.
            if (PathInside(where_.realPath, source.root) ||
                std::find(where_.prefixes.begin(), where_.prefixes.end(), source.root) !=
                    where_.prefixes.end()) {
                Take(source);
                continue;
            }
            // A save outside a prefix can still belong to it, if a link in one of the prefix's
            // user folders leads to where the save lies. The path does not show such a prefix, so
            // it is added here.
            if (UserFolderLinksLeadTo(source.root)) {
                AddPrefix(source.root);
                Take(source);
            }
        }
    }

private:
    void Take(const SaveSource& source)
    {
        // Source and game name are settled apart. If plain Wine comes first it stays the source,
        // and a later launcher can still give the name.
        if (!where_.source)
            where_.source = source;
        // Plain Wine knows no games; the others name theirs (Steam without a
        // manifest by its app id or folder).
        if (where_.gameName.empty() && source.kind != SaveSourceKind::Wine)
            where_.gameName = source.name;
    }

    void AddPrefix(const std::string& path)
    {
        // Prefixes are kept by real path, so one reached by two routes is listed once. The root
        // and the home are refused: as a prefix, either would take in far more than one game's
        // files.
        const std::optional<std::string> real = RealPath(path);
        if (!real || *real == "/" || *real == folders_.home() || !IsFolder(*real))
            return;
        if (std::find(where_.prefixes.begin(), where_.prefixes.end(), *real) ==
            where_.prefixes.end())
            where_.prefixes.push_back(*real);
    }

    void NearestPrefixAbove(const std::string& path)
    {
        const std::vector<std::string_view> names = Components(path);
        // Starts at the folder that holds the last name and goes up, without trying the root. For
        // /g/p/drive_c/x/save it tries /g/p/drive_c/x, then /g/p/drive_c, then /g/p, which has a
        // drive_c and is added.
        for (std::size_t count = names.empty() ? 0 : names.size() - 1; count > 0; --count) {
            const std::string folder = FolderOf(names, count);
            if (SubfolderNoCase(folder, "drive_c")) {
                const std::optional<std::string> real = RealPath(folder);
                // A drive_c in the home or the root does not end the search; it goes on with the
                // folders above.
                if (real && *real != "/" && *real != folders_.home()) {
                    AddPrefix(folder);
                    return;
                }
            }
        }
    }

    // .../steamapps/compatdata/<id>/pfx/... or .../steamapps/common/<folder>/...
    void SteamFacts(const std::string& path)
    {
        const std::vector<std::string_view> names = Components(path);
        for (std::size_t i = 0; i + 2 < names.size(); ++i) {
            if (!EqualsNoCase(names[i], "steamapps"))
                continue;
            const std::string steamapps = FolderOf(names, i + 1);
            // In /s/steamapps/compatdata/1234/pfx/save, steamapps is at i = 1, so the id is
            // names[3] and pfx is names[4]. The bound has to be tested before names[i + 3] is
            // read.
            if (EqualsNoCase(names[i + 1], "compatdata") && i + 3 < names.size() &&
                EqualsNoCase(names[i + 3], "pfx")) {
                AppFromManifest(steamapps, std::string(names[i + 2]));
                return;
            }
            // Something has to lie below the game's folder: for a file directly in common, names[i
            // + 2] would be the file itself.
            if (EqualsNoCase(names[i + 1], "common") && i + 3 < names.size()) {
                AppFromGameFolder(steamapps, names[i + 2]);
                return;
            }
        }
    }

    void AppFromManifest(const std::string& steamapps, const std::string& appId)
    {
        // The id comes from the path and is set before the manifest is read, so it is known even
        // if the manifest cannot be read.
        if (where_.steamAppId.empty())
            where_.steamAppId = appId;
        const std::optional<std::string> text =
            ReadSmallFile(JoinPath(steamapps, "appmanifest_" + appId + ".acf"), MaxFileBytes);
        if (!text)
            return;
        const SteamAppManifest manifest = ReadSteamAppManifest(*text);
        Describe(steamapps, manifest);
    }

    void AppFromGameFolder(const std::string& steamapps, std::string_view folder)
    {
        if (where_.gameFolder.empty())
            where_.gameFolder = RealPath(JoinPath(steamapps, "common/" + std::string(folder)))
                                    .value_or(std::string());
        // The path gives only the folder's name, not the app id, so the manifests are read one
        // after another until one names that folder as its installDir.
        for (const std::string& name : SortedNamesIn(steamapps)) {
            if (!name.starts_with("appmanifest_") || !name.ends_with(".acf"))
                continue;
            const std::optional<std::string> text =
                ReadSmallFile(JoinPath(steamapps, name), MaxFileBytes);
            if (!text)
                continue;
            SteamAppManifest manifest = ReadSteamAppManifest(*text);
            // The prefix appmanifest_ has 12 characters and .acf has 4. appmanifest_1234.acf has
            // 20, so 20 - 12 - 4 = 4 characters from position 12 give 1234. The two tests above
            // make sure the name is long enough.
            if (manifest.appId.empty())
                manifest.appId = name.substr(12, name.size() - 12 - 4);
            if (EqualsNoCase(manifest.installDir, folder)) {
                if (where_.steamAppId.empty())
                    where_.steamAppId = manifest.appId;
                Describe(steamapps, manifest);
                return;
            }
        }
    }

    // Takes from the manifest what is still empty. The prefix is looked up by where_.steamAppId
    // and not by the manifest's id, so callers have to set that first.
    void Describe(const std::string& steamapps, const SteamAppManifest& manifest)
    {
        if (where_.gameName.empty())
            where_.gameName = manifest.name;
        if (where_.gameFolder.empty() && !manifest.installDir.empty())
            if (const auto common = SubfolderNoCase(steamapps, "common"))
                where_.gameFolder =
                    RealPath(JoinPath(*common, manifest.installDir)).value_or(std::string());
        // The game folder's game runs in its app's Proton prefix.
        if (!where_.steamAppId.empty())
            if (const auto compatdata = SubfolderNoCase(steamapps, "compatdata"))
                if (const auto pfx =
                        SubfolderNoCase(JoinPath(*compatdata, where_.steamAppId), "pfx"))
                    AddPrefix(*pfx);
    }

    bool UserFolderLinksLeadTo(const std::string& prefix) const
    {
        // Without a drive_c, the look-up for users is sent to a folder named -, which is not
        // expected to exist, so one test below covers both missing folders.
        const std::optional<std::string> users =
            SubfolderNoCase(SubfolderNoCase(prefix, "drive_c").value_or(prefix + "/-"), "users");
        if (!users)
            return false;
        for (const std::string& user : SortedNamesIn(*users)) {
            const std::string userFolder = JoinPath(*users, user);
            for (const std::string& name : SortedNamesIn(userFolder)) {
                const std::string link = JoinPath(userFolder, name);
                struct stat st {};
                // Only links matter here: a real folder lies inside the prefix, where the test
                // against the source's root already finds the save.
                if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
                    continue;
                const std::optional<std::string> target = RealPath(link);
                // The save has to lie in the link's target, and the target has to be a place
                // MayLeadTo accepts, so that a link to some wide folder such as the root does not
                // claim the save for this prefix.
                if (target && folders_.MayLeadTo(*target) && PathInside(where_.realPath, *target))
                    return true;
                // Documents that is the home itself: games keep ~/My Games.
                if (target && *target == folders_.home() &&
                    PathInside(where_.realPath, JoinPath(*target, "My Games")))
                    return true;
            }
        }
        return false;
    }

    const SaveSearch& search_;
    SaveLocation& where_;
    // Made once for each Locator, as building it resolves the home and reads the user-dirs file.
    UserFolders folders_;
};

} // namespace

// Compares text, so both sides should be resolved alike and `folder` should have no slash at its
// end. The folder counts as inside itself. /a/bc is not inside /a/b, as the character at position
// 4 is c and not a slash. The root is handled apart because it already ends in a slash.
bool PathInside(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string RealPathOfSave(const std::string& path)
{
    if (std::optional<std::string> real = RealPath(path))
        return *real;
    // A save that is not there has no real path of its own, so its folder's is used with the name
    // put back. If that fails too, or there is no slash, the path is only made absolute and
    // tidied, with no links followed.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        if (const std::optional<std::string> folder =
                RealPath(slash == 0 ? std::string("/") : path.substr(0, slash)))
            return JoinPath(*folder, path.substr(slash + 1));
    std::error_code error;
    return std::filesystem::absolute(path, error).lexically_normal().string();
}

SaveLocation LocateSave(const std::string& path, const SaveSearch& search, bool launchers)
{
    SaveLocation where;
    where.realPath = RealPathOfSave(path);
    std::error_code error;
    // Unlike realPath, this keeps the links in the name, so a prefix that the save is only reached
    // through is still seen.
    const std::string named = std::filesystem::absolute(path, error).lexically_normal().string();
    Locator(search, where).Locate(named, launchers);
    return where;
}

UserFolders::UserFolders(const SaveSearch& search)
    : home_(RealPath(search.home).value_or(search.home))
{
    // Only an absolute XDG_CONFIG_HOME counts; if it is unset, empty or relative, .config in the
    // home is used.
    const auto config = search.environment.find("XDG_CONFIG_HOME");
    const std::string configHome =
        config != search.environment.end() && config->second.starts_with('/')
            ? config->second
            : JoinPath(search.home, ".config");
    // Folders that resolve to the root or the home are left out, since with them MayLeadTo would
    // accept far too much. A missing or unreadable file leaves the list empty, and only the home
    // counts then.
    if (const std::optional<std::string> text =
            ReadSmallFile(JoinPath(configHome, "user-dirs.dirs"), MaxFileBytes))
        for (const std::string& folder : XdgUserFolders(*text, search.home))
            if (std::optional<std::string> real = RealPath(folder);
                real && *real != "/" && *real != home_)
                xdg_.push_back(std::move(*real));
}

bool UserFolders::MayLeadTo(const std::string& target) const
{
    // The home itself does not pass here, only what lies below it. With the root as home this test
    // is skipped, because any absolute path would pass.
    if (home_ != "/" && target != home_ && PathInside(target, home_))
        return true;
    return std::any_of(xdg_.begin(), xdg_.end(),
                       [&](const std::string& folder) { return PathInside(target, folder); });
}

std::vector<SaveLocation> LocationsOf(const std::vector<SaveFolder>& folders,
                                      const std::vector<FoundSave>& saves, const SaveSearch& search)
{
    std::vector<SaveLocation> locations;
    // Saves come newest first.
    for (const SaveFolder& folder : folders) {
        const auto newest = std::find_if(saves.begin(), saves.end(), [&](const FoundSave& save) {
            return save.folder == folder.path;
        });
        // A folder without a save gets an empty location instead of being skipped, which keeps
        // both lists at the same positions for PlaceNamesOf.
        locations.push_back(newest == saves.end() ? SaveLocation{}
                                                  : LocateSave(newest->path, search));
    }
    return locations;
}

std::vector<std::string> PlaceNamesOf(const std::vector<SaveFolder>& folders,
                                      const std::vector<SaveLocation>& locations)
{
    // Goes through both lists by position; at() throws if there are fewer locations than folders.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < folders.size(); ++i)
        names.push_back(GameName(folders[i], locations.at(i)) + " — " +
                        LauncherName(folders[i].source.kind));
    // Names alike are told apart by their prefix's folder, then by their own.
    for (const auto& tell : {+[](const SaveFolder& folder) { return PrefixName(folder.source); },
                             +[](const SaveFolder& folder) { return NameOf(folder.path); }}) {
        // Counted afresh in each round and before any name changes, so that each of several equal
        // names gets its addition, not just the later ones. Two folders named Foo in prefixes that
        // are both called p first gain (p) each, are still alike, and then gain their own folder
        // names in the second round.
        std::map<std::string, int> count;
        for (const std::string& name : names)
            ++count[name];
        for (std::size_t i = 0; i < names.size(); ++i)
            if (count[names[i]] > 1)
                names[i] += " (" + tell(folders[i]) + ")";
    }
    return names;
}
