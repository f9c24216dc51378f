#include "platform/gui/opendialog.h"

#include "platform/core/savefinder.h"
#include "platform/core/savelocation.h"
#include "platform/gui/userdialogs.h"

#include <filesystem>
#include <map>

namespace {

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
    for (const char* generic : {"save", "saves", "savegames", "savedata", "saved games"}) {
        std::string name = path.filename().string();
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

} // namespace

std::vector<SidebarPlace> SidebarPlacesOf(const std::vector<SaveFolder>& folders,
                                          const std::vector<SaveLocation>& locations)
{
    std::vector<SidebarPlace> places;
    for (std::size_t i = 0; i < folders.size(); ++i)
        places.push_back(
            {GameName(folders[i], locations.at(i)) + " — " + LauncherName(folders[i].source.kind),
             folders[i].path});
    // Names alike are told apart by their prefix's folder, then by their own.
    for (const auto& tell : {+[](const SaveFolder& folder) { return PrefixName(folder.source); },
                             +[](const SaveFolder& folder) { return NameOf(folder.path); }}) {
        std::map<std::string, int> count;
        for (const SidebarPlace& place : places)
            ++count[place.name];
        for (std::size_t i = 0; i < places.size(); ++i)
            if (count[places[i].name] > 1)
                places[i].name += " (" + tell(folders[i]) + ")";
    }
    return places;
}

namespace {

// Searched when the dialog opens, never before and off the GUI thread: the
// search reads launchers' files and walks prefixes.
std::vector<SidebarPlace> SavePlaces(std::uint64_t minimumSize)
{
    const SaveSearch search = SaveSearch::OfThisProcess(minimumSize);
    const std::vector<FoundSave> saves = FindSaves(search);
    const std::vector<SaveFolder> folders = FoldersHoldingSaves(saves);
    std::vector<SaveLocation> locations;
    // Each folder is where its newest save lives.
    for (const SaveFolder& folder : folders)
        for (const FoundSave& save : saves)
            if (save.folder == folder.path) {
                locations.push_back(LocateSave(save.path, search));
                break;
            }
    return SidebarPlacesOf(folders, locations);
}

} // namespace

bool TOpenDialog::Execute()
{
    OpenFileRequest request{Filter, FileName, {}, {}};
    if (SaveMinimumSize != 0)
        request.findPlaces = [minimumSize = SaveMinimumSize] { return SavePlaces(minimumSize); };
    const std::optional<std::string> chosen = Dialogs().openFile(request);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
