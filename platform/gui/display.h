#pragma once

#include <optional>
#include <string>

// Chooses the windowing platform and makes sure it can be reached, before the
// QApplication exists (Qt aborts when it finds no display). Where the user
// has not chosen a platform and an X server answers, X11 is used, also under
// Wayland (XWayland), because only there can windows be put back where they
// were. Returns false after writing one line to standard error, headed by the
// program's name (from `programPath`), when no display can be reached.
bool PrepareDisplay(const std::string& programPath);

// Whether the platform lets a program put its windows at a place of its
// choosing and tells where they are: X11 and the offscreen platform do,
// Wayland does not.
bool PlatformPlacesWindows();

// Lets a test stand in for a platform that places windows or one that does
// not; std::nullopt goes back to asking the platform.
void OverridePlatformPlacesWindows(std::optional<bool> places);
