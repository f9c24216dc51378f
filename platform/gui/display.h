#pragma once

#include <optional>
#include <string>

// Chooses the windowing platform and makes sure it can be reached, before the
// QApplication exists (Qt aborts when it finds no display). Where the user
// has not chosen a platform (QT_QPA_PLATFORM or Qt's -platform option) and an
// X server answers, X11 is used, also under Wayland (XWayland), because only
// there can windows be put back where they were. When no display can be
// reached, returns the one line to tell the user, headed by the program's
// name (from argv[0]).
std::optional<std::string> PrepareDisplay(int argc, char* argv[]);

// Whether the platform lets a program put its windows at a place of its
// choosing and tells where they are: X11 and the offscreen platform do,
// Wayland does not.
bool PlatformPlacesWindows();

// Lets a test stand in for a platform that places windows or one that does
// not; std::nullopt goes back to asking the platform.
void OverridePlatformPlacesWindows(std::optional<bool> places);
