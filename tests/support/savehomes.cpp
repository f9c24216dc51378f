/*
 * Builds throwaway home folders for tests of a search for game saves, laid out as Steam, Lutris,
 * Heroic, Bottles and plain Wine leave them. Small writers put files, links and a Lutris database
 * below a given home. SaveLayouts() holds a table whose rows pair a function that fills a home
 * with the save and source expected from it. Filling happens when a caller runs that function, not
 * when the table is made, and paths in the rows are relative to the home. MakeSteamCloudHome()
 * stands apart from the table and writes a Steam sync index whose hashes fit one save and not
 * another.
 */
#include "tests/support/savehomes.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>

namespace testing_support {

namespace {

namespace fs = std::filesystem;
using Env = LayoutEnvironment;

// `below` must not start with a slash. At("/tmp/h", ".wine") gives "/tmp/h/.wine".
std::string At(const std::string& home, const std::string& below)
{
    return home + "/" + below;
}

// Used where the content should pass for a save. Cases that need a file to be rejected for its
// content call PutFile with their own bytes instead.
void Save(const std::string& home, const std::string& below)
{
    PutFile(At(home, below), SaveLikeBytes());
}

// Read when a layout's function runs, not while the table is built, so SaveLayouts() itself does
// not depend on this string being initialised already.
const std::string SteamUser = "steamuser";

} // namespace

// Makes the missing parent folders first, so a layout can name a deep path without preparing it.
// Folders that exist already are left alone, and a failure to make one throws.
void PutFile(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteBytes(path, bytes);
}

// `target` is stored as given and need not exist yet, so a link may be made before the files it
// leads to. A relative target counts from the link's own folder, not from the working directory.
// An existing `link` makes this throw.
void PutLink(const std::string& target, const std::string& link)
{
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(target, link);
}

// Writes a new database with one row per pair of game name and config path. The path must not hold
// a `games` table already, since CREATE TABLE would then fail and the function throw. The pairs
// keep their order, so a caller can put a game that should not match ahead of the one that should.
void PutLutrisDatabase(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& games)
{
    fs::create_directories(fs::path(path).parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot make " + path);
    // The columns Lutris 0.5 has, as far as the reader cares.
    std::string sql = "CREATE TABLE games (id INTEGER PRIMARY KEY, name TEXT, slug TEXT, "
                      "runner TEXT, directory TEXT, installed INTEGER, configpath TEXT);";
    for (const auto& [name, configPath] : games) {
        // %Q puts the value in single quotes and doubles those inside it, so a name like Bob's
        // becomes 'Bob''s' and cannot end the statement early. The `directory` column is not
        // listed and stays NULL.
        char* row = sqlite3_mprintf("INSERT INTO games (name, slug, runner, installed, configpath) "
                                    "VALUES (%Q, 'velmora', 'wine', 1, %Q);",
                                    name.c_str(), configPath.c_str());
        sql += row;
        // sqlite3_mprintf allocates the text with SQLite's allocator, so it goes back through
        // sqlite3_free once it has been copied into `sql`.
        sqlite3_free(row);
    }
    // sqlite3_exec runs the semicolon-separated statements in turn and stops at the first that
    // fails, so one status covers the table and its rows. It is kept until the database is closed,
    // which lets the throw below leave no open handle.
    const int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (status != SQLITE_OK)
        throw std::runtime_error("cannot fill " + path);
}

namespace {

// Gives the digest as 40 upper-case hex digits, two for each of SHA-1's 20 bytes, high half first:
// the byte 0xAF becomes "AF", and 0x05 becomes "05" with its leading zero.
std::string Sha1Of(const Bytes& bytes)
{
    // Sized for the largest digest OpenSSL can give. `length` receives the number of bytes really
    // written, and the loop below goes by that.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("no SHA-1");
    static constexpr char kDigits[] = "0123456789ABCDEF"; // Steam writes either case
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        (text += kDigits[digest[i] >> 4]) += kDigits[digest[i] & 0x0f];
    return text;
}

} // namespace

// Makes one installed Steam app with two saves and the index Steam Cloud would keep for them. The
// index records the true hash of the first save, while the second differs from its recorded hash.
// The files' places come from the constants SteamCloudSynced and SteamCloudChanged, which must
// agree with the root and relative path of the index entries written below.
void MakeSteamCloudHome(const std::string& home)
{
    const std::string steamapps = At(home, ".local/share/Steam/steamapps");
    const std::string acf = "\"AppState\" { \"appid\" \"1234560\" \"name\" \"Velmora\" "
                            "\"installdir\" \"Velmora\" }";
    // The app id in the manifest's name and body is also the folder name below userdata, which
    // ties the index to this app.
    PutFile(steamapps + "/appmanifest_1234560.acf", Bytes(acf.begin(), acf.end()));
    const Bytes synced = SaveLikeBytes();
    PutFile(At(home, SteamCloudSynced), synced);
    Bytes changed = SaveLikeBytes();
    // Flipping one bit leaves the length as it was, so size alone cannot reveal the change; only
    // the hash can. at() would throw if the save had fewer than 11 bytes.
    changed.at(10) ^= 1;
    PutFile(At(home, SteamCloudChanged), changed);
    // Paths below the app's roots: the game folder (0) and Documents (2).
    const std::string vdf =
        "\"1234560\"\n{\n\t\"ChangeNumber\"\t\t\"7\"\n\t\"ostype\"\t\t\"-184\"\n"
        "\t\"save/SLOT1.asd\"\n\t{\n\t\t\"root\"\t\t\"0\"\n\t\t\"size\"\t\t\"1218\"\n"
        "\t\t\"localtime\"\t\t\"1700000000\"\n\t\t\"time\"\t\t\"1700000001\"\n"
        "\t\t\"sha\"\t\t\"" +
        Sha1Of(synced) +
        "\"\n\t}\n\t\"Velmora\\\\SLOT2.asd\"\n\t{\n\t\t\"root\"\t\t\"2\"\n\t\t\"size\"\t\t"
        "\"1218\"\n\t\t\"time\"\t\t\"1690000000\"\n\t\t\"sha\"\t\t\"" +
        Sha1Of(SaveLikeBytes()) + "\"\n\t}\n}\n";
    // The second entry's hash is taken from unaltered SaveLikeBytes(), not from `changed`, which
    // is what makes that save look modified since its last sync. This needs SaveLikeBytes() to
    // give the same bytes on each call. The second entry also has no "localtime", unlike the
    // first, and its path has an escaped backslash where the first has a slash.
    PutFile(At(home, ".local/share/Steam/userdata/87654321/1234560/remotecache.vdf"),
            Bytes(vdf.begin(), vdf.end()));
}

// Pattern bytes with a zero in the middle: for 1218 bytes, the one at index 609. The zero sets the
// result apart from plain text such as the Lisp file in the layouts, which has none. `size` must
// be above zero, or at() has no byte to reach.
Bytes SaveLikeBytes(std::size_t size)
{
    Bytes bytes = PatternBytes(size);
    bytes.at(size / 2) = 0;
    return bytes;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints a layout,
// so a failing case shows its name instead of a dump of the object's bytes.
void PrintTo(const SaveLayout& layout, std::ostream* os)
{
    *os << layout.name;
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid and callers share the same rows. A row holds a name, the function that fills a home, the
// expected save's path below that home, the kind of source, the source's own name and the title
// shown. An empty path means that no save should be found. Each function expects a fresh home,
// because PutLink throws if its link exists.
const std::vector<SaveLayout>& SaveLayouts()
{
    static const std::vector<SaveLayout> layouts = {
        {"NativeSteamSecondLibrary",
         [](const std::string& home, Env&) {
             // ~/.steam/steam leads to the real root, whose list names a
             // second library elsewhere.
             fs::create_directories(At(home, ".local/share/Steam/steamapps"));
             // The link is absolute, so one library can be reached by two paths, ~/.steam/steam
             // and ~/.local/share/Steam.
             PutLink(At(home, ".local/share/Steam"), At(home, ".steam/steam"));
             const std::string vdf = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                                     At(home, ".local/share/Steam") +
                                     "\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n\t\"1\"\n\t{\n\t\t"
                                     "\"path\"\t\t\"" +
                                     At(home, "Games/SteamLibrary") + "\"\n\t}\n}\n";
             PutFile(At(home, ".local/share/Steam/steamapps/libraryfolders.vdf"),
                     Bytes(vdf.begin(), vdf.end()));
             const std::string acf = "\"AppState\"\n{\n\t\"appid\"\t\t\"123450\"\n\t\"name\"\t\t"
                                     "\"Velmora\"\n\t\"installdir\"\t\t\"Velmora\"\n}\n";
             // The manifest lies in the second library, beside the prefix of the same app id. Its
             // name is what turns the expected title into "Velmora" instead of "123450".
             PutFile(At(home, "Games/SteamLibrary/steamapps/appmanifest_123450.acf"),
                     Bytes(acf.begin(), acf.end()));
             Save(home, "Games/SteamLibrary/steamapps/compatdata/123450/pfx/drive_c/users/" +
                            SteamUser + "/AppData/Roaming/Velmora/SAVE01.asd");
         },
         "Games/SteamLibrary/steamapps/compatdata/123450/pfx/drive_c/users/steamuser/AppData/"
         "Roaming/Velmora/SAVE01.asd",
         SaveSourceKind::SteamApp, "123450", "Velmora — Steam"},
        {"FlatpakSteam",
         [](const std::string& home, Env&) {
             // There is no manifest here, so the expected title falls back to the app id, 223450.
             // The extension is in capitals, so matching it must ignore case.
             Save(home, ".var/app/com.valvesoftware.Steam/data/Steam/steamapps/compatdata/223450/"
                        "pfx/drive_c/users/steamuser/Documents/My Games/Velmora/SLOT1.ASD");
         },
         ".var/app/com.valvesoftware.Steam/data/Steam/steamapps/compatdata/223450/pfx/drive_c/"
         "users/steamuser/Documents/My Games/Velmora/SLOT1.ASD",
         SaveSourceKind::SteamApp, "223450", "223450 — Steam"},
        {"CompatdataPrefixInAnyCase",
         [](const std::string& home, Env&) {
             // SteamApps, Drive_C, Users and save.Asd all differ in case from the other layouts.
             // On a case-sensitive file system a search for the fixed lower-case names would miss
             // this save.
             Save(home, ".steam/steam/SteamApps/compatdata/323450/pfx/Drive_C/Users/steamuser/"
                        "Saved Games/Velmora/save.Asd");
         },
         ".steam/steam/SteamApps/compatdata/323450/pfx/Drive_C/Users/steamuser/Saved Games/"
         "Velmora/save.Asd",
         SaveSourceKind::SteamApp, "323450", "323450 — Steam"},
        {"SteamGameFolder",
         [](const std::string& home, Env&) {
             // The save lies in the game's own install folder, outside a Wine prefix, so the
             // source is named after the folder below `common`.
             Save(home, ".local/share/Steam/steamapps/common/Velmora/save/SAVE02.asd");
         },
         ".local/share/Steam/steamapps/common/Velmora/save/SAVE02.asd", SaveSourceKind::SteamGame,
         "Velmora", "Velmora — Steam"},
        {"Lutris",
         [](const std::string& home, Env&) {
             // The prefix is quoted and the exe is not, so both YAML styles occur. The title comes
             // from `name`, "Velmora Lutris", which differs from the prefix folder's name,
             // "velmora".
             const std::string yml = "game:\n  exe: " + At(home, "Games/velmora/drive_c/x.exe") +
                                     "\n  prefix: '" + At(home, "Games/velmora") +
                                     "'\ngame_slug: velmora\nname: Velmora Lutris\nrunner: wine\n";
             PutFile(At(home, ".config/lutris/games/velmora-1700000000.yml"),
                     Bytes(yml.begin(), yml.end()));
             Save(home, "Games/velmora/drive_c/Program Files/Velmora/save/SAVE01.asd");
         },
         "Games/velmora/drive_c/Program Files/Velmora/save/SAVE01.asd", SaveSourceKind::Lutris,
         "Velmora Lutris", "Velmora Lutris — Lutris"},
        {"LutrisDataHomeNamedInItsDatabase",
         [](const std::string& home, Env&) {
             // Lutris 0.5.13 and later, with no ~/.config/lutris; a game
             // added by hand has no name: in its file.
             const std::string yml = "game:\n  exe: drive_c/Velmora/Velmora.exe\n  prefix: " +
                                     At(home, "Games/velmora-tilde") + "\nwine: {}\n";
             PutFile(At(home, ".local/share/lutris/games/velmora-tilde-1700000003.yml"),
                     Bytes(yml.begin(), yml.end()));
             // The YAML file's name without its extension, velmora-tilde-1700000003, equals the
             // second row's configpath, and that row supplies the title. The row for "Other" comes
             // first so that simply taking the first game would give the wrong title.
             PutLutrisDatabase(At(home, ".local/share/lutris/pga.db"),
                               {{"Other", "other-1"}, {"Velmora", "velmora-tilde-1700000003"}});
             Save(home, "Games/velmora-tilde/drive_c/users/player/Saved Games/Velmora/s.asd");
         },
         "Games/velmora-tilde/drive_c/users/player/Saved Games/Velmora/s.asd",
         SaveSourceKind::Lutris, "Velmora", "Velmora — Lutris"},
        {"FlatpakLutrisWithABrokenDatabase",
         [](const std::string& home, Env&) {
             const std::string yml =
                 "name: Velmora\ngame:\n  prefix: " + At(home, "Games/velmora-flatpak") + "\n";
             PutFile(At(home, ".var/app/net.lutris.Lutris/data/lutris/games/velmora-2.yml"),
                     Bytes(yml.begin(), yml.end()));
             // Only the opening text of an SQLite file, with no pages behind it, so no game can be
             // read from it. The YAML names both game and prefix, so the save and its title should
             // still turn up.
             const std::string broken = "SQLite format 3";
             PutFile(At(home, ".var/app/net.lutris.Lutris/data/lutris/pga.db"),
                     Bytes(broken.begin(), broken.end()));
             Save(home, "Games/velmora-flatpak/drive_c/ProgramData/Velmora/s.asd");
         },
         "Games/velmora-flatpak/drive_c/ProgramData/Velmora/s.asd", SaveSourceKind::Lutris,
         "Velmora", "Velmora — Lutris"},
        {"HeroicWithProtonTitledByItsStore",
         [](const std::string& home, Env&) {
             // The configured prefix ends at Quail, while the save lies in Quail/pfx/drive_c:
             // Proton keeps the Wine prefix in a `pfx` folder below the configured one. "version"
             // is a plain string beside the game's object, so not every member describes a game.
             const std::string json = "{\"Quail\": {\"winePrefix\": \"" +
                                      At(home, "Games/Heroic/Prefixes/proton/Quail") +
                                      "\", \"wineVersion\": {\"name\": \"Proton - Proton 8.0\", "
                                      "\"type\": \"proton\"}}, \"version\": \"v0\"}";
             PutFile(At(home, ".config/heroic/GamesConfig/Quail.json"),
                     Bytes(json.begin(), json.end()));
             // The library's app_name matches the key in GamesConfig, which gives the title
             // "Velmora" in place of the key "Quail".
             const std::string library = "{\"library\": [{\"app_name\": \"Quail\", \"title\": "
                                         "\"Velmora\", \"runner\": \"legendary\"}]}";
             PutFile(At(home, ".config/heroic/store_cache/legendary_library.json"),
                     Bytes(library.begin(), library.end()));
             Save(home, "Games/Heroic/Prefixes/proton/Quail/pfx/drive_c/users/steamuser/"
                        "Documents/Velmora/s.asd");
         },
         "Games/Heroic/Prefixes/proton/Quail/pfx/drive_c/users/steamuser/Documents/Velmora/"
         "s.asd",
         SaveSourceKind::Heroic, "Velmora", "Velmora — Heroic"},
        {"HeroicsOwnPrefixesFolder",
         [](const std::string& home, Env&) {
             // No Heroic settings exist here, so the prefix can only be found by looking in the
             // folder Heroic keeps prefixes in, and it is named after its own folder.
             Save(home, "Games/Heroic/Prefixes/Velmora/drive_c/users/player/AppData/Roaming/"
                        "Velmora/s.asd");
         },
         "Games/Heroic/Prefixes/Velmora/drive_c/users/player/AppData/Roaming/Velmora/s.asd",
         SaveSourceKind::Heroic, "Velmora", "Velmora — Heroic"},
        {"WineDocumentsIsTheHomeWithMyGames",
         [](const std::string& home, Env&) {
             // Wine without XDG links: Documents is the home itself.
             PutLink(home, At(home, ".wine/drive_c/users/player/Documents"));
             Save(home, "My Games/Velmora/s.asd");
             // With Documents leading to the home, this save is reachable too, but it is not
             // expected: in that situation only what lies below My Games counts.
             Save(home, "Velmora/not-below-my-games.asd");
         },
         "My Games/Velmora/s.asd", SaveSourceKind::Wine, ".wine", "Velmora — Wine"},
        {"Heroic",
         [](const std::string& home, Env&) {
             const std::string json = "{\n  \"VelmoraEpic\": {\n    \"autoInstallDxvk\": true,\n"
                                      "    \"winePrefix\": \"" +
                                      At(home, "Games/Heroic/Prefixes/Velmora") +
                                      "\",\n    \"wineVersion\": {\"name\": \"Wine\"}\n  },\n"
                                      "  \"version\": \"v0\"\n}\n";
             // The prefix is the same folder as in HeroicsOwnPrefixesFolder, yet the expected name
             // is the settings key, VelmoraEpic. The settings entry thus takes precedence over the
             // folder's name, and with no library file present the key itself is the title.
             PutFile(At(home, ".config/heroic/GamesConfig/VelmoraEpic.json"),
                     Bytes(json.begin(), json.end()));
             Save(home, "Games/Heroic/Prefixes/Velmora/drive_c/ProgramData/Velmora/SAVE01.asd");
         },
         "Games/Heroic/Prefixes/Velmora/drive_c/ProgramData/Velmora/SAVE01.asd",
         SaveSourceKind::Heroic, "VelmoraEpic", "VelmoraEpic — Heroic"},
        {"Bottles",
         [](const std::string& home, Env&) {
             Save(home, ".local/share/bottles/bottles/Velmora-Bottle/drive_c/users/player/AppData/"
                        "Local/Velmora/a.asd");
         },
         ".local/share/bottles/bottles/Velmora-Bottle/drive_c/users/player/AppData/Local/Velmora/"
         "a.asd",
         SaveSourceKind::Bottles, "Velmora-Bottle", "Velmora-Bottle — Bottles"},
        {"FlatpakBottles",
         [](const std::string& home, Env&) {
             Save(home, ".var/app/com.usebottles.bottles/data/bottles/bottles/Games/drive_c/"
                        "ProgramData/Velmora/b.asd");
         },
         ".var/app/com.usebottles.bottles/data/bottles/bottles/Games/drive_c/ProgramData/Velmora/"
         "b.asd",
         SaveSourceKind::Bottles, "Games", "Games — Bottles"},
        {"DotWineDriveC",
         [](const std::string& home, Env&) { Save(home, ".wine/drive_c/SAVE01.asd"); },
         ".wine/drive_c/SAVE01.asd", SaveSourceKind::Wine, ".wine", "drive_c — Wine"},
        {"WinePrefixesFolder",
         [](const std::string& home, Env&) {
             // The source is expected as the prefix's path below the home, while the title comes
             // from the game's folder, "Velmora", not from the `saves` folder that holds the file.
             Save(home, ".local/share/wineprefixes/velmora/drive_c/GOG Games/Velmora/saves/s.asd");
         },
         ".local/share/wineprefixes/velmora/drive_c/GOG Games/Velmora/saves/s.asd",
         SaveSourceKind::Wine, ".local/share/wineprefixes/velmora", "Velmora — Wine"},
        {"WinePrefixVariable",
         [](const std::string& home, Env& environment) {
             // The variable goes into the environment object the caller passed in, not into the
             // process's own, so layouts do not affect one another. The prefix is in none of the
             // usual places, and only this entry leads to it.
             environment["WINEPREFIX"] = At(home, "prefixes/custom");
             Save(home, "prefixes/custom/drive_c/users/player/Documents/Velmora/c.asd");
         },
         "prefixes/custom/drive_c/users/player/Documents/Velmora/c.asd", SaveSourceKind::Wine,
         "prefixes/custom", "Velmora — Wine"},
        {"DocumentsLinkedTwiceIntoTheHome",
         [](const std::string& home, Env&) {
             // Plain Wine links the user's folders to the home's; older
             // versions add "My Documents" beside "Documents".
             Save(home, "Documents/Velmora/SAVE01.asd");
             // Both links end at the same real folder, so the save is reachable by two paths. The
             // row expects it under its real path in the home, not under either link.
             PutLink(At(home, "Documents"), At(home, ".wine/drive_c/users/player/Documents"));
             PutLink(At(home, "Documents"), At(home, ".wine/drive_c/users/player/My Documents"));
         },
         "Documents/Velmora/SAVE01.asd", SaveSourceKind::Wine, ".wine", "Velmora — Wine"},
        {"LispSystemFileIsNoSave",
         [](const std::string& home, Env&) {
             std::string lisp = "(defsystem \"velmora\"\n  :components ((:file \"package\")))\n";
             // Padding with semicolons, which start a comment in Lisp, brings the file to 4000
             // bytes. That is well above the length at which the next layout's file is too short,
             // so its size cannot be the reason for rejecting it; its content must be.
             lisp.resize(4000, ';');
             PutFile(At(home, "common-lisp/velmora/velmora.asd"), Bytes(lisp.begin(), lisp.end()));
             PutLink(At(home, "common-lisp"), At(home, ".wine/drive_c/users/player/Documents"));
         },
         "", SaveSourceKind::Wine, "", ""},
        {"TooShortForAllStats",
         [](const std::string& home, Env&) {
             // One byte less than the 1218 that the Steam Cloud index gives as a save's size,
             // which puts this file just below the limit.
             PutFile(At(home, ".wine/drive_c/users/player/short.asd"), SaveLikeBytes(1217));
         },
         "", SaveSourceKind::Wine, "", ""},
        {"BrokenLibraryFoldersCostsOnlyItself",
         [](const std::string& home, Env&) {
             // The text stops inside a quoted path, right after a backslash, so both the string
             // and the escape are unfinished. The save is in the library that holds this file, and
             // must be found without help from the list.
             const std::string broken = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\" \"\\";
             PutFile(At(home, ".local/share/Steam/steamapps/libraryfolders.vdf"),
                     Bytes(broken.begin(), broken.end()));
             Save(home, ".local/share/Steam/steamapps/compatdata/423450/pfx/drive_c/users/"
                        "steamuser/AppData/LocalLow/Velmora/d.asd");
         },
         ".local/share/Steam/steamapps/compatdata/423450/pfx/drive_c/users/steamuser/AppData/"
         "LocalLow/Velmora/d.asd",
         SaveSourceKind::SteamApp, "423450", "423450 — Steam"},
        {"BrokenLauncherFilesCostOnlyThemselves",
         [](const std::string& home, Env&) {
             const std::string yml = "game:\n  prefix: [\"unclosed\n\t- : :\n";
             PutFile(At(home, ".config/lutris/games/broken.yml"), Bytes(yml.begin(), yml.end()));
             const std::string json = "{\"x\": {\"winePrefix\": \"\\u12";
             PutFile(At(home, ".config/heroic/GamesConfig/broken.json"),
                     Bytes(json.begin(), json.end()));
             // A folder whose name ends like a settings file: it can be listed by its extension
             // but not read as a file.
             fs::create_directories(At(home, ".config/heroic/GamesConfig/folder.json"));
             // Opening a FIFO to read would wait for a writer.
             if (::mkfifo(At(home, ".config/lutris/games/fifo.yml").c_str(), 0600) != 0)
                 throw std::runtime_error("cannot make a FIFO");
             Save(home, ".wine/drive_c/Program Files (x86)/Velmora/e.asd");
         },
         ".wine/drive_c/Program Files (x86)/Velmora/e.asd", SaveSourceKind::Wine, ".wine",
         "Velmora — Wine"},
        {"LinkLoopsEndAndHomeItselfIsNotWalked",
         [](const std::string& home, Env&) {
             Save(home, ".wine/drive_c/users/player/AppData/Roaming/Velmora/f.asd");
             // The target counts from the Velmora folder, so `up` leads to Roaming, which contains
             // Velmora again: Velmora/up/Velmora/up and so on without end.
             PutLink("..", At(home, ".wine/drive_c/users/player/AppData/Roaming/Velmora/up"));
             // A second loop, this time by an absolute path back to the top of the drive.
             PutLink(At(home, ".wine/drive_c"), At(home, ".wine/drive_c/users/player/AppData/c"));
             // A Documents that is the home itself would walk the whole
             // home, other prefixes included.
             PutLink(home, At(home, ".wine/drive_c/users/player/Documents"));
             // Reachable only through the Documents link to the home, so finding this save would
             // show that the home had been walked.
             Save(home, "stray/g.asd");
         },
         ".wine/drive_c/users/player/AppData/Roaming/Velmora/f.asd", SaveSourceKind::Wine, ".wine",
         "Velmora — Wine"},
        {"NoLinkOutOfAPrefixOtherThanWines",
         [](const std::string& home, Env&) {
             Save(home, "elsewhere/Velmora/h.asd");
             // Both links lead out of the prefix from places where Wine itself makes no such
             // links. Unlike the Documents links in DocumentsLinkedTwiceIntoTheHome, they must not
             // be followed, so nothing is expected although a save lies behind them.
             PutLink(At(home, "elsewhere"), At(home, ".wine/drive_c/Program Files/Velmora"));
             PutLink(At(home, "elsewhere"),
                     At(home, ".wine/drive_c/users/player/AppData/Roaming/Velmora"));
         },
         "", SaveSourceKind::Wine, "", ""},
    };
    return layouts;
}

} // namespace testing_support
