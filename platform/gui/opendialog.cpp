#include "platform/gui/opendialog.h"

#include "platform/core/savefinder.h"
#include "platform/gui/userdialogs.h"

#include <filesystem>

namespace {

std::string PlaceName(const SaveSource& source)
{
    switch (source.kind) {
    case SaveSourceKind::SteamApp:
    case SaveSourceKind::SteamGame: return "Steam " + source.name;
    case SaveSourceKind::Lutris: return "Lutris " + source.name;
    case SaveSourceKind::Heroic: return "Heroic " + source.name;
    case SaveSourceKind::Bottles: return "Bottles " + source.name;
    case SaveSourceKind::Wine: {
        // ~/.wine is Wine's own; other prefixes go by their folder's name.
        const std::string folder = std::filesystem::path(source.root).filename().string();
        return folder == ".wine" ? "Wine" : "Wine " + folder;
    }
    }
    return source.name;
}

// Searched when the dialog opens, never before: the search reads launchers'
// files and walks prefixes, which a start of the editor need not wait for.
std::vector<SidebarPlace> SavePlaces(std::uint64_t minimumSize)
{
    std::vector<SidebarPlace> places;
    for (const SaveFolder& folder :
         FoldersHoldingSaves(FindSaves(SaveSearch::OfThisProcess(minimumSize))))
        places.push_back({PlaceName(folder.source), folder.path});
    return places;
}

} // namespace

bool TOpenDialog::Execute()
{
    OpenFileRequest request{Filter, FileName, {}};
    if (SaveMinimumSize != 0)
        request.places = SavePlaces(SaveMinimumSize);
    const std::optional<std::string> chosen = Dialogs().openFile(request);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
