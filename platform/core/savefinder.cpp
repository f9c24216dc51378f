#include "platform/core/savefinder.h"

#include "platform/core/filebytes.h"
#include "platform/core/savelocation.h"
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

Identity IdentityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> RealPath(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

// Whether `path` is `folder` or lies below it; both real paths.
bool Inside(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsFolder(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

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
    return static_cast<std::size_t>(std::max<ssize_t>(ReadUpTo(fd, buffer, size), 0));
}

// A launcher's small text file, or nothing when it is no regular file or
// cannot be read. A FIFO under such a name must not hang the search.
std::optional<std::string> ReadConfig(const std::string& path)
{
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes(
            std::min<std::size_t>(static_cast<std::size_t>(st.st_size), MaxConfigBytes), '\0');
        bytes.resize(ReadStart(fd, bytes.data(), bytes.size()));
        text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

// The names in `folder` but . and .. that `keep` takes, sorted, so that the
// order of sources does not depend on the file system's.
template <typename Keep>
std::vector<std::string> SortedNamesIn(const std::string& folder, const Keep& keep)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && keep(name))
            names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The names in `folder` (links followed) that are folders.
std::vector<std::string> SubfolderNames(const std::string& folder)
{
    return SortedNamesIn(folder, [&](std::string_view name) {
        struct stat st {};
        return IsFolder(Join(folder, name), st);
    });
}

// The files in `folder` named *`extension` (any case).
std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view extension)
{
    return SortedNamesIn(folder, [&](std::string_view name) {
        return name.size() > extension.size() && EndsWithNoCase(name, extension);
    });
}

// The subfolder of `folder` called `name` in any case; the exact spelling
// first.
std::optional<std::string> SubfolderNoCase(const std::string& folder, std::string_view name)
{
    struct stat st {};
    if (const std::string exact = Join(folder, name); IsFolder(exact, st))
        return exact;
    for (const std::string& candidate : SubfolderNames(folder))
        if (EqualsNoCase(candidate, name))
            return Join(folder, candidate);
    return std::nullopt;
}

std::string Stem(std::string_view fileName)
{
    const std::size_t dot = fileName.rfind('.');
    return std::string(dot == std::string_view::npos ? fileName : fileName.substr(0, dot));
}

// --- the launchers' files ----------------------------------------------------

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A YAML scalar as Lutris writes one: plain, 'single' or "double" quoted.
std::string YamlScalar(std::string_view value)
{
    value = Trim(value);
    std::string result;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const char quote = value.front();
        for (std::size_t i = 1; i < value.size(); ++i) {
            const char c = value[i];
            if (quote == '\'' && c == '\'' && i + 1 < value.size() && value[i + 1] == '\'') {
                result += '\'';
                ++i;
            } else if (quote == '"' && c == '\\' && i + 1 < value.size()) {
                result += value[++i];
            } else if (c == quote) {
                break;
            } else {
                result += c;
            }
        }
        return result;
    }
    if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos)
        value = Trim(value.substr(0, comment));
    if (value == "~" || value == "null")
        return {};
    return std::string(value);
}

// Splits "key: value"; no key when the line holds no such colon.
std::pair<std::string, std::string_view> YamlKeyValue(std::string_view line)
{
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == ':' && (i + 1 == line.size() || IsSpace(line[i + 1])))
            return {YamlScalar(line.substr(0, i)), line.substr(i + 1)};
    return {};
}

void AppendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Four hex digits at `at`, or nothing.
std::optional<unsigned long> Hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    unsigned long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = LowerAscii(text[i]);
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return value;
}

// A JSON string from the opening quote at `i`; `i` ends past the closing one.
std::string JsonString(std::string_view text, std::size_t& i)
{
    std::string out;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::optional<unsigned long> code = Hex4(text, i + 1);
            if (!code)
                break;
            i += 4;
            if (*code >= 0xD800 && *code < 0xDC00 && i + 2 < text.size() && text[i + 1] == '\\' &&
                text[i + 2] == 'u')
                if (const auto low = Hex4(text, i + 3); low && *low >= 0xDC00 && *low < 0xE000) {
                    code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    i += 6;
                }
            AppendUtf8(out, *code);
            break;
        }
        default: out += c; break;
        }
    }
    if (i < text.size())
        ++i;
    return out;
}

// --- the sources -------------------------------------------------------------

class Sources {
public:
    explicit Sources(const SaveSearch& search) : search_(search)
    {
        const auto variable = [&](std::string_view name) -> std::string {
            const auto found = search.environment.find(name);
            // The base directory variables count only when absolute.
            return found != search.environment.end() && found->second.starts_with('/')
                       ? found->second
                       : std::string();
        };
        configHome_ = variable("XDG_CONFIG_HOME");
        if (configHome_.empty())
            configHome_ = Join(search.home, ".config");
        dataHome_ = variable("XDG_DATA_HOME");
        if (dataHome_.empty())
            dataHome_ = Join(search.home, ".local/share");
        winePrefix_ = variable("WINEPREFIX");
    }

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
    std::string Home(std::string_view below) const { return Join(search_.home, below); }

    // A leading ~ stands for the home folder, as the launchers write it.
    std::string Expanded(const std::string& path) const
    {
        if (path == "~")
            return search_.home;
        if (path.starts_with("~/"))
            return Join(search_.home, path.substr(2));
        return path;
    }

    void Add(SaveSourceKind kind, const std::string& name, const std::string& path)
    {
        const std::optional<std::string> real = RealPath(path);
        struct stat st {};
        if (!real || !IsFolder(*real, st) || !seen_.insert(IdentityOf(st)).second)
            return;
        list_.push_back({kind, kind == SaveSourceKind::Wine ? *real : name, *real});
    }

    void Steam()
    {
        const std::string flatpak = Home(".var/app/com.valvesoftware.Steam");
        const std::vector<std::string> roots = {Home(".steam/steam"),
                                                Home(".steam/root"),
                                                Home(".steam/debian-installation"),
                                                Join(dataHome_, "Steam"),
                                                Home(".local/share/Steam"),
                                                Join(flatpak, ".local/share/Steam"),
                                                Join(flatpak, "data/Steam")};
        std::vector<std::string> libraries;
        std::set<Identity> known;
        const auto addLibrary = [&](const std::string& path) {
            const std::optional<std::string> real = RealPath(path);
            struct stat st {};
            if (real && IsFolder(*real, st) && known.insert(IdentityOf(st)).second)
                libraries.push_back(*real);
        };
        for (const std::string& root : roots) {
            addLibrary(root);
            std::vector<std::string> lists = {Join(root, "config/libraryfolders.vdf")};
            if (const auto steamapps = SubfolderNoCase(root, "steamapps"))
                lists.insert(lists.begin(), Join(*steamapps, "libraryfolders.vdf"));
            for (const std::string& list : lists)
                if (const std::optional<std::string> text = ReadConfig(list))
                    for (const std::string& library : SteamLibraryPaths(*text))
                        addLibrary(Expanded(library));
        }
        for (const std::string& library : libraries) {
            const std::optional<std::string> steamapps = SubfolderNoCase(library, "steamapps");
            if (!steamapps)
                continue;
            if (const auto compatdata = SubfolderNoCase(*steamapps, "compatdata"))
                for (const std::string& app : SubfolderNames(*compatdata))
                    if (const auto pfx = SubfolderNoCase(Join(*compatdata, app), "pfx"))
                        Add(SaveSourceKind::SteamApp, app, *pfx);
            if (const auto common = SubfolderNoCase(*steamapps, "common"))
                for (const std::string& game : SubfolderNames(*common))
                    Add(SaveSourceKind::SteamGame, game, Join(*common, game));
        }
    }

    void Lutris()
    {
        for (const std::string& folder : {Join(configHome_, "lutris/games"),
                                          Home(".var/app/net.lutris.Lutris/config/lutris/games")})
            for (const std::string& file : FilesEndingIn(folder, ".yml"))
                if (const std::optional<std::string> text = ReadConfig(Join(folder, file))) {
                    const LutrisGame game = ReadLutrisGame(*text);
                    if (!game.prefix.empty())
                        Add(SaveSourceKind::Lutris, game.name.empty() ? Stem(file) : game.name,
                            Expanded(game.prefix));
                }
    }

    void Heroic()
    {
        for (const std::string& folder :
             {Join(configHome_, "heroic/GamesConfig"),
              Home(".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig")})
            for (const std::string& file : FilesEndingIn(folder, ".json"))
                if (const std::optional<std::string> text = ReadConfig(Join(folder, file)))
                    for (const std::string& prefix : HeroicWinePrefixes(*text))
                        Add(SaveSourceKind::Heroic, Stem(file), Expanded(prefix));
    }

    void Bottles()
    {
        for (const std::string& folder :
             {Join(dataHome_, "bottles/bottles"),
              Home(".var/app/com.usebottles.bottles/data/bottles/bottles")})
            for (const std::string& bottle : SubfolderNames(folder))
                Add(SaveSourceKind::Bottles, bottle, Join(folder, bottle));
    }

    void Wine()
    {
        if (!winePrefix_.empty())
            Add(SaveSourceKind::Wine, {}, winePrefix_);
        Add(SaveSourceKind::Wine, {}, Home(".wine"));
        for (const std::string& folder :
             {Join(dataHome_, "wineprefixes"), Home(".local/share/wineprefixes")})
            for (const std::string& prefix : SubfolderNames(folder))
                Add(SaveSourceKind::Wine, {}, Join(folder, prefix));
    }

    const SaveSearch& search_;
    std::string configHome_;
    std::string dataHome_;
    std::string winePrefix_;
    std::vector<SaveSource> list_;
    std::set<Identity> seen_;
};

// --- the walk ----------------------------------------------------------------

class Walker {
public:
    Walker(const SaveSearch& search, std::vector<FoundSave>& found)
        : minimumSize_(search.minimumSize), userFolders_(search), found_(found)
    {
    }

    void Search(const SaveSource& source)
    {
        if (source.kind == SaveSourceKind::SteamGame) {
            Walk(source.root, 0, Level::Other, source);
            return;
        }
        const std::optional<std::string> driveC = SubfolderNoCase(source.root, "drive_c");
        if (!driveC)
            return;
        const std::optional<std::string> real = RealPath(*driveC);
        if (real && Inside(*real, source.root))
            Walk(*real, 0, Level::DriveC, source);
    }

private:
    // Where in a prefix a folder lies: Wine's links to the home folder are
    // the children of drive_c/users/<user>.
    enum class Level { Other, DriveC, Users, User };

    // `path` is a real path.
    void Walk(const std::string& path, int depth, Level level, const SaveSource& source)
    {
        const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !folders_.insert(IdentityOf(st)).second) {
            ::close(fd);
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        // Subfolders are walked after this folder is closed, so that a deep
        // walk holds one descriptor.
        std::vector<std::string> folders;
        std::vector<std::string> links;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat child {};
                if (::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(child.st_mode)   ? DT_DIR
                       : S_ISLNK(child.st_mode) ? DT_LNK
                       : S_ISREG(child.st_mode) ? DT_REG
                                                : DT_UNKNOWN;
            }
            if (type == DT_REG && EndsWithNoCase(name, ".asd"))
                Consider(::dirfd(dir), entry->d_name, path, source);
            else if (type == DT_DIR && !(level == Level::DriveC && EqualsNoCase(name, "windows")))
                folders.emplace_back(name);
            else if (type == DT_LNK)
                links.emplace_back(name);
        }
        ::closedir(dir);
        if (depth >= MaxSaveDepth)
            return;
        for (const std::string& name : folders) {
            const Level next = level == Level::DriveC && EqualsNoCase(name, "users") ? Level::Users
                               : level == Level::Users                               ? Level::User
                                                                                     : Level::Other;
            Walk(Join(path, name), depth + 1, next, source);
        }
        for (const std::string& name : links) {
            const std::optional<std::string> target = RealPath(Join(path, name));
            struct stat targetSt {};
            if (!target || !IsFolder(*target, targetSt))
                continue;
            if (Inside(*target, source.root) ||
                (level == Level::User && userFolders_.MayLeadTo(*target))) {
                Walk(*target, depth + 1, Level::Other, source);
            } else if (level == Level::User && *target == userFolders_.home()) {
                // Wine without XDG links makes Documents the home, where
                // games keep My Games; the rest of the home is no prefix's.
                if (const auto myGames = SubfolderNoCase(*target, "My Games"))
                    if (const auto real = RealPath(*myGames); real && Inside(*real, *target))
                        Walk(*real, depth + 1, Level::Other, source);
            }
        }
    }

    void Consider(int dirFd, const char* name, const std::string& folder, const SaveSource& source)
    {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) < minimumSize_ ||
            files_.contains(IdentityOf(st)))
            return;
        int fd = -1;
        do
            fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return;
        std::array<char, SniffBytes> start{};
        const std::size_t got = ReadStart(fd, start.data(), start.size());
        ::close(fd);
        if (std::memchr(start.data(), '\0', got) == nullptr)
            return;
        files_.insert(IdentityOf(st));
        found_.push_back({Join(folder, name), folder, static_cast<std::uint64_t>(st.st_size),
                          st.st_mtim, source});
    }

    std::uint64_t minimumSize_;
    UserFolders userFolders_;
    std::vector<FoundSave>& found_;
    std::set<Identity> folders_;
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
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        search.home = result->pw_dir;
    return search;
}

SaveSearch SaveSearch::OfThisProcess(std::uint64_t minimumSize)
{
    SaveSearch search;
    search.minimumSize = minimumSize;
    if (const char* home = std::getenv("HOME"); home && *home) {
        search.home = home;
    } else {
        struct passwd entry {};
        struct passwd* result = nullptr;
        std::array<char, 4096> buffer{};
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
            search.home = result->pw_dir;
    }
    for (const char* name : {"WINEPREFIX", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        if (const char* value = std::getenv(name))
            search.environment.emplace(name, value);
    return search;
}

std::vector<SaveSource> FindSaveSources(const SaveSearch& search)
{
    if (search.home.empty())
        return {};
    return Sources(search).Find();
}

std::vector<FoundSave> FindSaves(const SaveSearch& search)
{
    std::vector<FoundSave> found;
    Walker walker(search, found);
    for (const SaveSource& source : FindSaveSources(search))
        walker.Search(source);
    std::sort(found.begin(), found.end(), [](const FoundSave& a, const FoundSave& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec > b.modified.tv_nsec;
        return a.path < b.path;
    });
    return found;
}

std::vector<SaveFolder> FoldersHoldingSaves(const std::vector<FoundSave>& saves)
{
    std::vector<SaveFolder> folders;
    std::set<std::string> seen;
    for (const FoundSave& save : saves)
        if (seen.insert(save.folder).second)
            folders.push_back({save.folder, save.source});
    return folders;
}

std::vector<std::string> SteamLibraryPaths(std::string_view vdf)
{
    std::vector<std::string> paths;
    for (VdfPair& pair : ReadVdf(vdf)) {
        // The current form has "path" in each library's section; the
        // older one numbered paths right under "libraryfolders".
        if (!pair.value.empty() &&
            (EqualsNoCase(pair.key, "path") || (pair.sections.size() == 1 && AllDigits(pair.key))))
            paths.push_back(std::move(pair.value));
    }
    return paths;
}

LutrisGame ReadLutrisGame(std::string_view yml)
{
    LutrisGame game;
    bool inGame = false;
    std::size_t childIndent = 0; // of the game's keys; 0 until its first
    while (!yml.empty()) {
        const std::size_t end = std::min(yml.find('\n'), yml.size());
        std::string_view line = yml.substr(0, end);
        yml.remove_prefix(std::min(end + 1, yml.size()));
        const std::size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
        line = Trim(line.substr(indent));
        if (line.empty() || line.front() == '#')
            continue;
        const auto [key, value] = YamlKeyValue(line);
        if (indent == 0) {
            inGame = key == "game";
            childIndent = 0;
            if (key == "name" && game.name.empty())
                game.name = YamlScalar(value);
            continue;
        }
        if (!inGame)
            continue;
        if (childIndent == 0)
            childIndent = indent;
        if (indent == childIndent && key == "prefix")
            game.prefix = YamlScalar(value);
    }
    return game;
}

std::vector<std::string> HeroicWinePrefixes(std::string_view json)
{
    std::vector<std::string> prefixes;
    std::optional<std::string> lastString;
    bool wantValue = false;
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            std::string text = JsonString(json, i);
            if (wantValue && !text.empty())
                prefixes.push_back(std::move(text));
            else if (!wantValue)
                lastString = std::move(text);
            wantValue = false;
            continue;
        }
        if (c == ':')
            wantValue = lastString && *lastString == "winePrefix";
        else if (!IsSpace(c))
            wantValue = false;
        if (!IsSpace(c))
            lastString.reset();
        ++i;
    }
    return prefixes;
}
