#pragma once

#include "platform/core/component.h"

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
    // saves of at least this many bytes and offers the folders holding them
    // in the side bar, named by where they were found ("Steam 123450").
    std::uint64_t SaveMinimumSize = 0;

    // Runs the dialog modally; on a choice FileName holds the full path and
    // true comes back, on a cancel FileName stays as it was.
    bool Execute();
};
