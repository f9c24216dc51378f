#pragma once

#include "platform/core/component.h"
#include "platform/core/savefinder.h"
#include "platform/core/savelocation.h"
#include "platform/gui/userdialogs.h"

#include <cstdint>
#include <string>

// The open-file dialog. Filter is "description|pattern"; the patterns match
// without regard to case. The dialog brings no title, folder or default
// extension of its own, and accepts a typed name of a file that does not exist.
class TOpenDialog : public TComponent {
public:
    using TComponent::TComponent;

    std::string FileName;
    std::string Filter;
    // When not 0, each opening searches the Wine and Proton prefixes for
    // saves of at least this many bytes while the dialog is open, and offers
    // the folders holding them in the side bar once found, named by game and
    // launcher ("Velmora — Steam").
    std::uint64_t SaveMinimumSize = 0;

    // Runs the dialog modally; on a choice FileName holds the full path and
    // true comes back, on a cancel FileName stays as it was.
    bool Execute();
};

// The side bar's entries for the folders holding saves, each located: the
// game and its launcher ("Velmora — Steam"), told apart where alike by the
// prefix's folder name ("Velmora — Wine (.wine)"), then by their own.
std::vector<SidebarPlace> SidebarPlacesOf(const std::vector<SaveFolder>& folders,
                                          const std::vector<SaveLocation>& locations);
