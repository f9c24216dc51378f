#pragma once

#include <string>

class TForm;

// A window's last position and size, kept under `key` as "Top", "Left",
// "Width" and "Height" (the outer frame, in logical pixels). Where the platform cannot place
// windows (Wayland), only the size is restored and stored; a stored place
// is kept as it was.

// Puts the window where it was last closed, within the available area of the
// screen the frame lies most on: made smaller where it is larger, then moved
// inside. When anything is
// missing or unreadable the restore stops there, and the window opens centred.
void RestorePlacement(TForm* window, const std::string& key);

// Records where the window is now. A store that cannot be written is left as
// it is, silently: the window closes all the same.
void StorePlacement(TForm* window, const std::string& key);
