/*
 * Runs the modal open dialog through Dialogs() and turns folders that hold saves into side bar
 * entries. Execute hands the search over as a callback instead of running it, so the dialog can
 * already be up while the prefixes are walked.
 */
#include "platform/gui/opendialog.h"

#include "platform/core/savefinder.h"
#include "platform/core/savelocation.h"
#include "platform/gui/userdialogs.h"

std::vector<SidebarPlace> SidebarPlacesOf(const std::vector<SaveFolder>& folders,
                                          const std::vector<SaveLocation>& locations)
{
    // The loop pairs names[i] with folders[i], so it needs one name per folder, in the same order.
    const std::vector<std::string> names = PlaceNamesOf(folders, locations);
    std::vector<SidebarPlace> places;
    for (std::size_t i = 0; i < folders.size(); ++i)
        places.push_back({names[i], folders[i].path});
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
    return SidebarPlacesOf(folders, LocationsOf(folders, saves, search));
}

} // namespace

bool TOpenDialog::Execute()
{
    OpenFileRequest request{Filter, FileName, {}, {}};
    // The size is copied into the callback, which may still be running on its thread after the
    // dialog has closed.
    if (SaveMinimumSize != 0)
        request.findPlaces = [minimumSize = SaveMinimumSize] { return SavePlaces(minimumSize); };
    const std::optional<std::string> chosen = Dialogs().openFile(request);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
