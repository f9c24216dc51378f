/*
 * Extracts games, titles, Wine prefixes and folders from the files of Steam, Lutris and Heroic and
 * from the XDG user folder list. All but one of the readers work on text the caller has already
 * loaded; ReadLutrisDatabase takes a path and queries the file through an SQLite library loaded at
 * run time. Input that is broken or lacks a field leads to fewer or emptier results rather than an
 * error, so callers cannot tell a bad file from one without games.
 */
#include "platform/core/launcherfiles.h"

#include "platform/core/pathsplit.h"
#include "platform/core/textutil.h"
#include "platform/core/vdf.h"

#include <dlfcn.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

namespace {

// SQLite is opened on the first read of Lutris's database rather than linked:
// loading and relocating it would cost every start of the window, and a start
// reads no launcher's files.
struct Sqlite {
    // The header supplies only the types: decltype does not evaluate its operand, so calls are
    // checked against the real signatures without a link to the library.
    decltype(&sqlite3_open_v2) open = nullptr;
    decltype(&sqlite3_close) close = nullptr;
    decltype(&sqlite3_busy_timeout) busyTimeout = nullptr;
    decltype(&sqlite3_prepare_v2) prepare = nullptr;
    decltype(&sqlite3_finalize) finalize = nullptr;
    decltype(&sqlite3_step) step = nullptr;
    decltype(&sqlite3_column_text) columnText = nullptr;
};

// The pointer given back refers to a static and stays good for the rest of the run; null means
// that SQLite cannot be used.
const Sqlite* OpenSqlite()
{
    // Runs once, even with several threads calling, and its failure is kept too: a library that
    // was not found is not looked for again in this run.
    static const std::optional<Sqlite> sqlite = []() -> std::optional<Sqlite> {
        // Never closed: the finder reads Lutris's database again on each search.
        void* library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return std::nullopt;
        // Casts the address to the type of the field it fills, so each field keeps its own
        // signature.
        const auto symbol = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(library, name));
            return function != nullptr;
        };
        Sqlite found;
        // All or nothing: one missing function discards the lot, so users of the table need not
        // test single fields.
        if (!symbol(found.open, "sqlite3_open_v2") || !symbol(found.close, "sqlite3_close") ||
            !symbol(found.busyTimeout, "sqlite3_busy_timeout") ||
            !symbol(found.prepare, "sqlite3_prepare_v2") ||
            !symbol(found.finalize, "sqlite3_finalize") || !symbol(found.step, "sqlite3_step") ||
            !symbol(found.columnText, "sqlite3_column_text"))
            return std::nullopt;
        return found;
    }();
    return sqlite ? &*sqlite : nullptr;
}

// Independent of the locale, and well defined for negative chars such as UTF-8 bytes, which
// std::isspace is not.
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

// Empty text is not a number, though all_of alone would say yes.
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
    // Quoted text ends at its closing quote, and whatever follows, such as a comment, is dropped.
    // Without a closing quote the rest of the line is taken.
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const char quote = value.front();
        for (std::size_t i = 1; i < value.size(); ++i) {
            const char c = value[i];
            // In single quotes a doubled quote stands for one: 'it''s' becomes it's. This must be
            // tested before the closing quote, or the text would end at "it".
            if (quote == '\'' && c == '\'' && i + 1 < value.size() && value[i + 1] == '\'') {
                result += '\'';
                ++i;
            } else if (quote == '"' && c == '\\' && i + 1 < value.size()) {
                // The character after a backslash is taken as it stands, so an escaped quote does
                // not end the text.
                result += value[++i];
            } else if (c == quote) {
                break;
            } else {
                result += c;
            }
        }
        return result;
    }
    // A # starts a comment only after a space: "a#b" stays whole, "a #b" becomes "a".
    if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos)
        value = Trim(value.substr(0, comment));
    // Only the unquoted words mean no value; a quoted "null" has already been returned as text.
    if (value == "~" || value == "null")
        return {};
    return std::string(value);
}

// Splits "key: value"; no key when the line holds no such colon.
std::pair<std::string, std::string_view> YamlKeyValue(std::string_view line)
{
    // A colon counts only before white space or at the end of the line, so "exe: Z:/a" splits
    // after "exe" and the drive's colon stays in the value. The key comes back unquoted; the value
    // is a raw view into `line`, which YamlScalar has yet to read.
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == ':' && (i + 1 == line.size() || IsSpace(line[i + 1])))
            return {YamlScalar(line.substr(0, i)), line.substr(i + 1)};
    return {};
}

// A JSON text, or nothing when it is broken: a broken file costs only itself.
std::optional<nlohmann::json> ParseJson(std::string_view text)
{
    // The false turns exceptions off; a parse error then shows as a discarded value.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// An absent key and a value that is no string both give an empty string, so callers test for empty
// only.
std::string StringAt(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::vector<std::string> SteamLibraryPaths(std::string_view vdf)
{
    std::vector<std::string> paths;
    // In the older form "1" "/games" has one section above it. The depth check keeps out numeric
    // keys further down, such as the app ids listed within a library's section.
    for (VdfPair& pair : ReadVdf(vdf)) {
        // The current form has "path" in each library's section; the
        // older one numbered paths right under "libraryfolders".
        if (!pair.value.empty() &&
            (EqualsNoCase(pair.key, "path") || (pair.sections.size() == 1 && AllDigits(pair.key))))
            paths.push_back(std::move(pair.value));
    }
    return paths;
}

// A small line reader, not a YAML parser: it knows top-level keys and the direct children of
// "game", and tells them apart by indentation alone.
LutrisGame ReadLutrisGame(std::string_view yml)
{
    LutrisGame game;
    bool inGame = false;
    std::size_t childIndent = 0; // of the game's keys; 0 until its first
    while (!yml.empty()) {
        // A last line without a line break ends at the end of the text; the clamp below keeps
        // remove_prefix within the text for that same line.
        const std::size_t end = std::min(yml.find('\n'), yml.size());
        std::string_view line = yml.substr(0, end);
        yml.remove_prefix(std::min(end + 1, yml.size()));
        const std::size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
        line = Trim(line.substr(indent));
        if (line.empty() || line.front() == '#')
            continue;
        const auto [key, value] = YamlKeyValue(line);
        if (indent == 0) {
            // Each key at the margin opens or closes the "game" section, and the child indentation
            // is measured afresh.
            inGame = key == "game";
            childIndent = 0;
            if (key == "name" && game.name.empty())
                game.name = YamlScalar(value);
            continue;
        }
        if (!inGame)
            continue;
        // The first key inside sets the depth. If "env:" stands at 2 and a "prefix:" below it at
        // 4, that one is not the game's; a later "prefix:" at 2 is.
        if (childIndent == 0)
            childIndent = indent;
        if (indent == childIndent && key == "prefix")
            game.prefix = YamlScalar(value);
    }
    return game;
}

std::vector<HeroicGame> ReadHeroicGamesConfig(std::string_view json)
{
    // {"<app name>": {"winePrefix": ..., "wineVersion": {"type": "proton", ...}}, "version": ...}
    std::vector<HeroicGame> games;
    const std::optional<nlohmann::json> config = ParseJson(json);
    if (!config || !config->is_object())
        return games;
    for (const auto& [appName, settings] : config->items()) {
        // Passes over top-level entries that are no games, such as "version".
        if (!settings.is_object())
            continue;
        // Proton stays false unless "wineVersion" is an object whose type says so; a game without
        // a prefix is dropped.
        HeroicGame game{appName, StringAt(settings, "winePrefix"), false};
        if (game.prefix.empty())
            continue;
        if (const auto version = settings.find("wineVersion");
            version != settings.end() && version->is_object())
            game.proton = StringAt(*version, "type") == "proton";
        games.push_back(std::move(game));
    }
    return games;
}

std::map<std::string, std::string> ReadHeroicTitles(std::string_view json)
{
    // {"library": [{"app_name": ..., "title": ...}, ...]}, or "games" for older caches.
    std::map<std::string, std::string> titles;
    const std::optional<nlohmann::json> cache = ParseJson(json);
    if (!cache || !cache->is_object())
        return titles;
    // "library" is read first and emplace does not replace, so for an app in both lists the title
    // from "library" stands.
    for (const char* list : {"library", "games"}) {
        const auto games = cache->find(list);
        if (games == cache->end() || !games->is_array())
            continue;
        for (const nlohmann::json& game : *games)
            if (game.is_object()) {
                std::string appName = StringAt(game, "app_name");
                std::string title = StringAt(game, "title");
                if (!appName.empty() && !title.empty())
                    titles.emplace(std::move(appName), std::move(title));
            }
    }
    return titles;
}

std::vector<LutrisDatabaseGame> ReadLutrisDatabase(const std::string& path)
{
    std::vector<LutrisDatabaseGame> games;
    const Sqlite* sqlite = OpenSqlite();
    if (!sqlite)
        return games;
    sqlite3* opened = nullptr;
    // Read only, never made, and never waited for long: Lutris may be writing.
    const int status = sqlite->open(path.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the status is looked at, because SQLite usually hands out a handle even when
    // opening fails, and that one must be closed too.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(opened, sqlite->close);
    if (status != SQLITE_OK)
        return games;
    // A locked database is retried for up to 200 milliseconds, after which the call fails as busy.
    sqlite->busyTimeout(db.get(), 200);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite->prepare(db.get(),
                        "SELECT name, configpath, directory FROM games "
                        "WHERE configpath IS NOT NULL AND configpath != ''",
                        -1, &prepared, nullptr) != SQLITE_OK)
        return games;
    // Declared after `db` and so destroyed before it: sqlite3_close refuses to close a connection
    // that still has a statement.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> query(prepared,
                                                                           sqlite->finalize);
    // Copies at once, since the column's text lasts only until the next step. NULL becomes an
    // empty string.
    const auto text = [&](int column) {
        const unsigned char* value = sqlite->columnText(query.get(), column);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    // Anything but a row ends the loop, an error as well as the end; the rows read so far are
    // given back.
    while (sqlite->step(query.get()) == SQLITE_ROW)
        games.push_back({text(0), text(1), text(2)});
    return games;
}

std::vector<std::string> XdgUserFolders(std::string_view userDirs, const std::string& home)
{
    // Lines read XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path.
    std::vector<std::string> folders;
    while (!userDirs.empty()) {
        const std::size_t end = std::min(userDirs.find('\n'), userDirs.size());
        std::string_view line = userDirs.substr(0, end);
        userDirs.remove_prefix(std::min(end + 1, userDirs.size()));
        const std::size_t equals = line.find('=');
        // Lines must begin with the name itself, which also leaves out comments and indented
        // lines.
        if (!line.starts_with("XDG_") || equals == std::string_view::npos)
            continue;
        std::string_view value = line.substr(equals + 1);
        // The size is checked first because a lone quote would be both front and back. Text after
        // the closing quote, even a space, makes the line pass unread.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        std::string folder;
        // "$HOME/" is six characters, so "$HOME/Documents" joins `home` with "Documents". A value
        // that is neither this nor absolute leaves `folder` empty and is dropped below.
        if (value.starts_with("$HOME/"))
            folder = JoinPath(home, value.substr(6));
        else if (value.starts_with('/'))
            folder = std::string(value);
        // By the XDG convention a folder set to the home itself is switched off, so it is not
        // reported as one.
        if (!folder.empty() && folder != home)
            folders.push_back(std::move(folder));
    }
    return folders;
}

// Takes only keys directly under "AppState", as nested sections may use the same names, and of
// repeated keys the first that is not empty. An installdir that is a path, "." or ".." is emptied,
// so a caller must expect a manifest without one.
SteamAppManifest ReadSteamAppManifest(std::string_view acf)
{
    SteamAppManifest manifest;
    for (VdfPair& pair : ReadVdf(acf)) {
        if (pair.sections.size() != 1 || !EqualsNoCase(pair.sections.front(), "AppState"))
            continue;
        if (EqualsNoCase(pair.key, "appid") && manifest.appId.empty())
            manifest.appId = std::move(pair.value);
        else if (EqualsNoCase(pair.key, "name") && manifest.name.empty())
            manifest.name = std::move(pair.value);
        else if (EqualsNoCase(pair.key, "installdir") && manifest.installDir.empty())
            manifest.installDir = std::move(pair.value);
    }
    // An installdir is one folder's name.
    if (manifest.installDir.find('/') != std::string::npos || manifest.installDir == ".." ||
        manifest.installDir == ".")
        manifest.installDir.clear();
    return manifest;
}
