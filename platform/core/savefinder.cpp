/*
 * Finds save files in two stages: launcher files and well-known folders are first turned into a
 * list of real prefix and game folder paths, then each of those is walked and files that look
 * binary are collected. Folders and files are told apart by device and inode, not by path, so
 * several links or configurations leading to one place count once. The first source to reach a
 * place keeps it, which makes the order of the launchers part of the result. Sorting happens once,
 * after the last walk, and the list of folders is derived from that sorted list.
 */
#include "platform/core/savefinder.h"

#include "platform/core/filebytes.h"
#include "platform/core/folderlookup.h"
#include "platform/core/pathsplit.h"
#include "platform/core/savelocation.h"
#include "platform/core/textutil.h"
#include "platform/core/vdf.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// How much of a launcher's file is read; theirs are a few KiB.
constexpr std::size_t MaxConfigBytes = std::size_t{1} << 20;
// How much of a candidate is looked at for a NUL byte.
constexpr std::size_t SniffBytes = 4096;

using Identity = std::pair<dev_t, ino_t>;

// Inode numbers repeat across file systems, so the device has to be part of the key.
Identity IdentityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

// The length check must come first: with a text shorter than the ending, the subtraction would
// wrap around to a huge offset.
bool EndsWithNoCase(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// Follows links, so a link to a folder counts as one. Callers may use `st` only after a true
// result, since a failed stat leaves it as they passed it.
bool IsFolder(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A signal can interrupt an open before it completes; only that failure is retried, every other
// one is returned as a negative descriptor with errno set.
int OpenRetrying(const char* path, int flags)
{
    int fd = -1;
    do
        fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Up to `size` bytes from the start of the freshly opened `fd`; fewer at its
// end or where it cannot be read.
std::size_t ReadStart(int fd, char* buffer, std::size_t size)
{
    // The clamp to 0 comes before the cast, because a negative result turned into an unsigned size
    // would claim a gigantic read.
    return static_cast<std::size_t>(std::max<ssize_t>(ReadUpTo(fd, buffer, size), 0));
}

// The names in `folder` (links followed) that are folders.
std::vector<std::string> SubfolderNames(const std::string& folder)
{
    return SortedNamesIn(folder, [&](std::string_view name) {
        struct stat st {};
        return IsFolder(JoinPath(folder, name), st);
    });
}

// The files in `folder` named *`extension` (any case).
std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view extension)
{
    return SortedNamesIn(folder, [&](std::string_view name) {
        // The strict comparison leaves out a file called just ".yml", which would have an empty
        // stem.
        return name.size() > extension.size() && EndsWithNoCase(name, extension);
    });
}

// Cuts at the last dot only, so "game-1.2.yml" gives "game-1.2"; a name without a dot comes back
// whole.
std::string Stem(std::string_view fileName)
{
    const std::size_t dot = fileName.rfind('.');
    return std::string(dot == std::string_view::npos ? fileName : fileName.substr(0, dot));
}

// --- the launchers' files ----------------------------------------------------

// --- the sources -------------------------------------------------------------

class Sources {
public:
    explicit Sources(const SaveSearch& search) : search_(search)
    {
        // Yields an empty string both for an unset variable and for a relative value, so the
        // callers below need a single test for either. WINEPREFIX goes through the same check.
        const auto variable = [&](std::string_view name) -> std::string {
            const auto found = search.environment.find(name);
            // The base directory variables count only when absolute.
            return found != search.environment.end() && found->second.starts_with('/')
                       ? found->second
                       : std::string();
        };
        configHome_ = variable("XDG_CONFIG_HOME");
        if (configHome_.empty())
            configHome_ = JoinPath(search.home, ".config");
        dataHome_ = variable("XDG_DATA_HOME");
        if (dataHome_.empty())
            dataHome_ = JoinPath(search.home, ".local/share");
        // Has no default here: an empty value makes Wine() skip it, and ~/.wine is added there in
        // any case.
        winePrefix_ = variable("WINEPREFIX");
    }

    // The order of the calls decides who names a prefix that several sources share, because Add
    // keeps the first. Wine comes last so that a prefix a launcher also lists carries the
    // launcher's name for the game. The list is moved out while seen_ stays filled, so this is to
    // be called once per object.
    std::vector<SaveSource> Find()
    {
        Steam();
        Lutris();
        Heroic();
        Bottles();
        Wine();
        return std::move(list_);
    }

private:
    std::string Home(std::string_view below) const { return JoinPath(search_.home, below); }

    // A leading ~ stands for the home folder, as the launchers write it.
    std::string Expanded(const std::string& path) const
    {
        if (path == "~")
            return search_.home;
        if (path.starts_with("~/"))
            return JoinPath(search_.home, path.substr(2));
        // Anything else is returned untouched, including "~name/x", as only the searching user's
        // home is known.
        return path;
    }

    // Resolves the path before comparing, so that the stored root is a real path, as
    // Walker::Search needs for its containment checks. The insertion into seen_ stands last in the
    // condition: a path that is missing or no folder never claims an identity.
    void Add(SaveSourceKind kind, const std::string& name, const std::string& path)
    {
        const std::optional<std::string> real = RealPath(path);
        struct stat st {};
        if (!real || !IsFolder(*real, st) || !seen_.insert(IdentityOf(st)).second)
            return;
        // Wine prefixes have no title of their own, so their callers pass an empty name and the
        // resolved path takes its place.
        list_.push_back({kind, kind == SaveSourceKind::Wine ? *real : name, *real});
    }

    void Steam()
    {
        const std::vector<std::string> roots = SteamRoots(search_);
        std::vector<std::string> libraries;
        // Kept apart from seen_ because a library is only a place to look in, not a source; it
        // must not take part in the check that Add makes.
        std::set<Identity> known;
        const auto addLibrary = [&](const std::string& path) {
            const std::optional<std::string> real = RealPath(path);
            struct stat st {};
            if (real && IsFolder(*real, st) && known.insert(IdentityOf(st)).second)
                libraries.push_back(*real);
        };
        // Each root is a library itself, even when no list can be read. The list under steamapps
        // goes to the front and is read before the one under config; what both name is dropped by
        // `known`.
        for (const std::string& root : roots) {
            addLibrary(root);
            std::vector<std::string> lists = {JoinPath(root, "config/libraryfolders.vdf")};
            if (const auto steamapps = SubfolderNoCase(root, "steamapps"))
                lists.insert(lists.begin(), JoinPath(*steamapps, "libraryfolders.vdf"));
            for (const std::string& list : lists)
                if (const std::optional<std::string> text = ReadSmallFile(list, MaxConfigBytes))
                    for (const std::string& library : SteamLibraryPaths(*text))
                        addLibrary(Expanded(library));
        }
        for (const std::string& library : libraries) {
            const std::optional<std::string> steamapps = SubfolderNoCase(library, "steamapps");
            if (!steamapps)
                continue;
            // An app folder without a pfx folder in it yields nothing. The folder's name, the app
            // id, becomes the source's name.
            if (const auto compatdata = SubfolderNoCase(*steamapps, "compatdata"))
                for (const std::string& app : SubfolderNames(*compatdata))
                    if (const auto pfx = SubfolderNoCase(JoinPath(*compatdata, app), "pfx"))
                        Add(SaveSourceKind::SteamApp, app, *pfx);
            if (const auto common = SubfolderNoCase(*steamapps, "common"))
                for (const std::string& game : SubfolderNames(*common))
                    Add(SaveSourceKind::SteamGame, game, JoinPath(*common, game));
        }
    }

    // Lutris keeps its game files in ~/.config/lutris (before 0.5.13) or
    // ~/.local/share/lutris, the Flatpak's under its own; the names the
    // player gave are in pga.db beside them.
    void Lutris()
    {
        const std::string flatpak = Home(".var/app/net.lutris.Lutris");
        for (const auto& [games, database] :
             {std::pair{JoinPath(configHome_, "lutris/games"),
                        JoinPath(dataHome_, "lutris/pga.db")},
              std::pair{JoinPath(dataHome_, "lutris/games"), JoinPath(dataHome_, "lutris/pga.db")},
              std::pair{JoinPath(flatpak, "config/lutris/games"),
                        JoinPath(flatpak, "data/lutris/pga.db")},
              std::pair{JoinPath(flatpak, "data/lutris/games"),
                        JoinPath(flatpak, "data/lutris/pga.db")}}) {
            // Looking for game files first avoids opening the database where there is nothing to
            // name.
            const std::vector<std::string> files = FilesEndingIn(games, ".yml");
            if (files.empty())
                continue;
            // Maps a game file's name without its extension to the title in the database. When two
            // rows share a key, emplace keeps the first.
            std::map<std::string, std::string> names;
            for (LutrisDatabaseGame& game : ReadLutrisDatabase(database))
                names.emplace(std::move(game.configPath), std::move(game.name));
            for (const std::string& file : files)
                if (const std::optional<std::string> text =
                        ReadSmallFile(JoinPath(games, file), MaxConfigBytes)) {
                    const LutrisGame game = ReadLutrisGame(*text);
                    // Without a prefix there is no folder to search, so the game is passed over.
                    if (game.prefix.empty())
                        continue;
                    const auto named = names.find(Stem(file));
                    // Takes the first name that is not empty: the database's, then the one inside
                    // the game file, then the file's stem. For "quake-17.yml" with no row in the
                    // database and no name inside, the result is "quake-17".
                    const std::string name = named != names.end() && !named->second.empty()
                                                 ? named->second
                                             : !game.name.empty() ? game.name
                                                                  : Stem(file);
                    Add(SaveSourceKind::Lutris, name, Expanded(game.prefix));
                }
        }
    }

    // Heroic's GamesConfig names each game's prefix (drive_c below pfx/ for
    // Proton); games it made a prefix for in its default folder are there
    // too. The titles come from its store caches.
    void Heroic()
    {
        const std::string flatpak = Home(".var/app/com.heroicgameslauncher.hgl/config/heroic");
        for (const std::string& heroic : {JoinPath(configHome_, "heroic"), flatpak}) {
            // Built anew for each installation, so titles from one are not applied to the other's
            // games. Since merge leaves existing keys alone, the first cache file in sorted order
            // that knows a game decides its title.
            std::map<std::string, std::string> titles;
            const std::string caches = JoinPath(heroic, "store_cache");
            for (const std::string& file : FilesEndingIn(caches, "_library.json"))
                if (const std::optional<std::string> text =
                        ReadSmallFile(JoinPath(caches, file), MaxConfigBytes))
                    titles.merge(ReadHeroicTitles(*text));
            // A game absent from the caches is shown under its app name rather than dropped.
            const auto title = [&](const std::string& appName) {
                const auto found = titles.find(appName);
                return found != titles.end() ? found->second : appName;
            };
            const std::string configs = JoinPath(heroic, "GamesConfig");
            for (const std::string& file : FilesEndingIn(configs, ".json"))
                if (const std::optional<std::string> text =
                        ReadSmallFile(JoinPath(configs, file), MaxConfigBytes))
                    for (const HeroicGame& game : ReadHeroicGamesConfig(*text)) {
                        const std::string prefix = Expanded(game.prefix);
                        // A Proton prefix has drive_c one level down, and Walker looks for drive_c
                        // directly in the root it is given, so the root must already include pfx.
                        Add(SaveSourceKind::Heroic, title(game.appName),
                            game.proton ? JoinPath(prefix, "pfx") : prefix);
                    }
        }
        // Comes after the configurations, so a prefix listed in both keeps its title and only the
        // rest are named by their folder. No setting tells here whether Proton was used, so the
        // presence of a pfx folder decides.
        const std::string prefixes = Home("Games/Heroic/Prefixes");
        for (const std::string& game : SubfolderNames(prefixes)) {
            const std::string prefix = JoinPath(prefixes, game);
            struct stat st {};
            Add(SaveSourceKind::Heroic, game,
                IsFolder(JoinPath(prefix, "pfx"), st) ? JoinPath(prefix, "pfx") : prefix);
        }
    }

    // Each subfolder is a prefix in itself; one lacking drive_c is still listed here and is passed
    // over later by Walker::Search.
    void Bottles()
    {
        for (const std::string& folder :
             {JoinPath(dataHome_, "bottles/bottles"),
              Home(".var/app/com.usebottles.bottles/data/bottles/bottles")})
            for (const std::string& bottle : SubfolderNames(folder))
                Add(SaveSourceKind::Bottles, bottle, JoinPath(folder, bottle));
    }

    void Wine()
    {
        if (!winePrefix_.empty())
            Add(SaveSourceKind::Wine, {}, winePrefix_);
        Add(SaveSourceKind::Wine, {}, Home(".wine"));
        // With XDG_DATA_HOME unset both entries are the same folder; the second round then adds
        // nothing, because seen_ already holds its prefixes.
        for (const std::string& folder :
             {JoinPath(dataHome_, "wineprefixes"), Home(".local/share/wineprefixes")})
            for (const std::string& prefix : SubfolderNames(folder))
                Add(SaveSourceKind::Wine, {}, JoinPath(folder, prefix));
    }

    // Held by reference, so the search must outlive this object; FindSaveSources creates and uses
    // it within one expression.
    const SaveSearch& search_;
    std::string configHome_;
    std::string dataHome_;
    std::string winePrefix_;
    std::vector<SaveSource> list_;
    // Shared by all launchers through Add, which is what makes a prefix appear once across them.
    std::set<Identity> seen_;
};

// --- the walk ----------------------------------------------------------------

class Walker {
public:
    // Results are appended to the caller's vector, which must therefore outlive the walker.
    Walker(const SaveSearch& search, std::vector<FoundSave>& found)
        : minimumSize_(search.minimumSize), userFolders_(search), found_(found)
    {
    }

    // One walker serves all sources in turn, and its sets persist between calls: a folder or save
    // reachable from two sources belongs to the one searched first.
    void Search(const SaveSource& source)
    {
        // A game folder starts at Level::Other, so neither the exception for "windows" nor the
        // rules for users' links apply in it.
        if (source.kind == SaveSourceKind::SteamGame) {
            Walk(source.root, 0, Level::Other, source);
            return;
        }
        const std::optional<std::string> driveC = SubfolderNoCase(source.root, "drive_c");
        if (!driveC)
            return;
        // drive_c may itself be a link. It is followed only if its target still lies inside the
        // prefix.
        const std::optional<std::string> real = RealPath(*driveC);
        if (real && PathInside(*real, source.root))
            Walk(*real, 0, Level::DriveC, source);
    }

private:
    // Where in a prefix a folder lies: Wine's links to the home folder are
    // the children of drive_c/users/<user>.
    enum class Level { Other, DriveC, Users, User };

    // `path` is a real path.
    void Walk(const std::string& path, int depth, Level level, const SaveSource& source)
    {
        // The path was resolved beforehand, so a link as its last component means that the folder
        // was replaced since; O_NOFOLLOW makes the open fail then.
        const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        // The identity is taken from the open descriptor, so it belongs to the very folder that
        // will be read. Recording it before the entries are read is what ends cycles.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !folders_.insert(IdentityOf(st)).second) {
            ::close(fd);
            return;
        }
        // On success the stream owns the descriptor and closedir closes it; only after a failure
        // does it have to be closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        // Subfolders are walked after this folder is closed, so that a deep
        // walk holds one descriptor.
        std::vector<std::string> folders;
        // Links are gathered apart because they need the checks further down, and because real
        // subfolders should go first: where drive_c holds "users" and a link to it, the folder is
        // walked as "users" with its own level, and the link then finds it already visited.
        std::vector<std::string> links;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned char type = entry->d_type;
            // Some file systems do not report entry types. The stat must not follow links, or a
            // link would pass for a folder and escape the checks made on links.
            if (type == DT_UNKNOWN) {
                struct stat child {};
                if (::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(child.st_mode)   ? DT_DIR
                       : S_ISLNK(child.st_mode) ? DT_LNK
                       : S_ISREG(child.st_mode) ? DT_REG
                                                : DT_UNKNOWN;
            }
            // Handled at once while the folder is open, since Consider works relative to its
            // descriptor and the entry's name lasts only until the next readdir. Names needed
            // later are copied into the vectors.
            if (type == DT_REG && EndsWithNoCase(name, ".asd"))
                Consider(::dirfd(dir), entry->d_name, path, source);
            else if (type == DT_DIR && !(level == Level::DriveC && EqualsNoCase(name, "windows")))
                folders.emplace_back(name);
            else if (type == DT_LNK)
                links.emplace_back(name);
        }
        ::closedir(dir);
        // Files at the deepest level have been considered by now; only the descent stops. With a
        // limit of 10, a save ten folders below the starting folder is found and one eleven below
        // is not.
        if (depth >= MaxSaveDepth)
            return;
        for (const std::string& name : folders) {
            // The level follows the place in the prefix: drive_c is DriveC, its "users" is Users,
            // each folder in that is User, and whatever lies deeper is Other. A "users" folder
            // elsewhere, such as in drive_c/games, stays Other.
            const Level next = level == Level::DriveC && EqualsNoCase(name, "users") ? Level::Users
                               : level == Level::Users                               ? Level::User
                                                                                     : Level::Other;
            Walk(JoinPath(path, name), depth + 1, next, source);
        }
        for (const std::string& name : links) {
            // Resolves the whole chain, so the checks see the final target and not an intermediate
            // link. Dangling links and links to files end here, which means that a save reached
            // only through a link to the file itself is not listed.
            const std::optional<std::string> target = RealPath(JoinPath(path, name));
            struct stat targetSt {};
            if (!target || !IsFolder(*target, targetSt))
                continue;
            // A target is walked as Level::Other, so the allowance for user folders is not passed
            // on: Documents may lead to ~/Documents, but a link found in there is followed only if
            // it leads back into the prefix or game folder.
            if (PathInside(*target, source.root) ||
                (level == Level::User && userFolders_.MayLeadTo(*target))) {
                Walk(*target, depth + 1, Level::Other, source);
            } else if (level == Level::User && *target == userFolders_.home()) {
                // Wine without XDG links makes Documents the home, where
                // games keep My Games; the rest of the home is no prefix's.
                if (const auto myGames = SubfolderNoCase(*target, "My Games"))
                    if (const auto real = RealPath(*myGames); real && PathInside(*real, *target))
                        Walk(*real, depth + 1, Level::Other, source);
            }
        }
    }

    // Checks run from cheap to costly, and the file is opened only once its type, size and
    // identity fit. `name` is relative to `dirFd`, which must still be open.
    void Consider(int dirFd, const char* name, const std::string& folder, const SaveSource& source)
    {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) < minimumSize_ ||
            files_.contains(IdentityOf(st)))
            return;
        // The file may have been swapped since the stat. O_NONBLOCK keeps the open from hanging on
        // a FIFO, O_NOCTTY keeps a terminal from becoming the controlling one, and O_NOFOLLOW
        // refuses a link.
        int fd = -1;
        do
            fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return;
        std::array<char, SniffBytes> start{};
        const std::size_t got = ReadStart(fd, start.data(), start.size());
        ::close(fd);
        // Only the bytes actually read may be searched, as the array starts out filled with zeros:
        // a text of 300 bytes would otherwise match in the 3796 unused ones. An empty or
        // unreadable file has `got` at 0 and is rejected.
        if (std::memchr(start.data(), '\0', got) == nullptr)
            return;
        // Recorded only on acceptance; a second hard link to the same file is then turned away by
        // the check at the top.
        files_.insert(IdentityOf(st));
        found_.push_back({JoinPath(folder, name), folder, static_cast<std::uint64_t>(st.st_size),
                          st.st_mtim, source});
    }

    std::uint64_t minimumSize_;
    UserFolders userFolders_;
    std::vector<FoundSave>& found_;
    // Folders already entered, across all sources.
    std::set<Identity> folders_;
    // Files already listed, across all sources.
    std::set<Identity> files_;
};

} // namespace

SaveSearch SaveSearch::OfUser(uid_t uid, std::uint64_t minimumSize)
{
    SaveSearch search;
    search.minimumSize = minimumSize;
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::array<char, 4096> buffer{};
    // A return of 0 with a null result means that no such user exists, so both are tested. The
    // entry's strings lie in `buffer`, hence the copy into `home` before it goes out of scope. On
    // failure the home stays empty and the search finds nothing.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        search.home = result->pw_dir;
    return search;
}

SaveSearch SaveSearch::OfThisProcess(std::uint64_t minimumSize)
{
    SaveSearch search;
    search.minimumSize = minimumSize;
    // An empty HOME counts as unset and leads to the passwd entry.
    if (const char* home = std::getenv("HOME"); home && *home) {
        search.home = home;
    } else {
        struct passwd entry {};
        struct passwd* result = nullptr;
        std::array<char, 4096> buffer{};
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
            search.home = result->pw_dir;
    }
    // Values are stored as they are, even empty or relative ones; the code that reads them ignores
    // whatever does not start with a slash.
    for (const char* name : {"WINEPREFIX", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        if (const char* value = std::getenv(name))
            search.environment.emplace(name, value);
    return search;
}

std::vector<std::string> SteamRoots(const SaveSearch& search)
{
    if (search.home.empty())
        return {};
    // Applies the same rule as the constructor of Sources: a relative value is treated as unset.
    // Both places must agree, or Steam would be sought under another data folder than the other
    // launchers.
    const auto found = search.environment.find("XDG_DATA_HOME");
    const std::string dataHome = found != search.environment.end() && found->second.starts_with('/')
                                     ? found->second
                                     : JoinPath(search.home, ".local/share");
    const std::string flatpak = JoinPath(search.home, ".var/app/com.valvesoftware.Steam");
    std::vector<std::string> roots;
    std::set<Identity> seen;
    // Several of these usually lead to one installation, often through links, so each is resolved
    // and compared by identity. The first match sets the position in the result and with it the
    // order in which libraries are read.
    for (const std::string& root :
         {JoinPath(search.home, ".steam/steam"), JoinPath(search.home, ".steam/root"),
          JoinPath(search.home, ".steam/debian-installation"), JoinPath(dataHome, "Steam"),
          JoinPath(search.home, ".local/share/Steam"), JoinPath(flatpak, ".local/share/Steam"),
          JoinPath(flatpak, "data/Steam")}) {
        const std::optional<std::string> real = RealPath(root);
        struct stat st {};
        if (real && IsFolder(*real, st) && seen.insert(IdentityOf(st)).second)
            roots.push_back(*real);
    }
    return roots;
}

std::vector<SaveSource> FindSaveSources(const SaveSearch& search)
{
    // Without a home most places cannot be formed, so the result is empty even if WINEPREFIX is
    // set.
    if (search.home.empty())
        return {};
    return Sources(search).Find();
}

// The vector is declared before the walker, which holds a reference to it and fills it source by
// source.
std::vector<FoundSave> FindSaves(const SaveSearch& search)
{
    std::vector<FoundSave> found;
    Walker walker(search, found);
    for (const SaveSource& source : FindSaveSources(search))
        walker.Search(source);
    // Compares whole seconds, then nanoseconds, both descending, and last the path ascending, so
    // that saves with equal times come out in the same order on every run.
    std::sort(found.begin(), found.end(), [](const FoundSave& a, const FoundSave& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec > b.modified.tv_nsec;
        return a.path < b.path;
    });
    return found;
}

// Relies on the input being sorted newest first, as FindSaves returns it. A folder is added at its
// first save, so saves in A, B and A again give A, B, and each entry carries the source of that
// first save.
std::vector<SaveFolder> FoldersHoldingSaves(const std::vector<FoundSave>& saves)
{
    std::vector<SaveFolder> folders;
    std::set<std::string> seen;
    for (const FoundSave& save : saves)
        if (seen.insert(save.folder).second)
            folders.push_back({save.folder, save.source});
    return folders;
}
