#pragma once

#include <optional>
#include <string>

// Whether `path` is a folder (not a link to one) that only its owner, the
// effective user, may enter: owner euid and no rights for group or others.
bool IsPrivateFolder(const std::string& path);

// The user's own folder for the editor's state ($XDG_STATE_HOME/velmo_e, or
// ~/.local/state/velmo_e), made with mode 0700 when missing. Nothing when it
// cannot be made or is not private to the user.
std::optional<std::string> PrivateStateFolder();
