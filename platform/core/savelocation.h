#pragma once

#include "platform/core/savefinder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a save lives: the Wine or Proton prefixes whose game may write it,
// the launcher that made the prefix, the Steam app and its game folder, and
// the name a player knows the game by. The finder, the game check and the
// front ends all ask here, so that they agree.
//
//   SaveLocation where = LocateSave(path, SaveSearch::OfThisProcess(0));
//   for (const std::string& prefix : where.prefixes) ...
//
// Error rules: only reads, never throws (only std::bad_alloc); what cannot
// be read is left empty.
//
// A save belongs to a prefix (a folder holding drive_c; never / nor the home)
//   - when the prefix lies above it, by the path it is named with or by its
//     real path (a save named through a prefix's link belongs to the prefix);
//   - when one of Wine's user-folder links (drive_c/users/<user>/Documents,
//     ...) of a prefix the search knows leads to a folder that holds the save
//     (plain Wine links Documents to ~/Documents).
// Steam: a save below steamapps/compatdata/<id>/pfx is app <id>'s; below
// steamapps/common/<folder>, the app whose appmanifest_<id>.acf names that
// folder as its installdir. Either way the other half is filled in from the
// manifest, so that a save in the game folder has its Proton prefix too.

struct SaveLocation {
    std::string realPath;              // the save's (its folder's, when gone)
    std::vector<std::string> prefixes; // real paths, nearest first
    std::optional<SaveSource> source;  // the launcher's source that holds it
    std::string steamAppId;
    std::string gameFolder; // steamapps/common/<installdir>, a real path
    // The manifest's name, Lutris's (pga.db), Heroic's title, the bottle's;
    // empty for plain Wine, which knows no games.
    std::string gameName;
};

// `launchers` false: only what the save's paths say (its prefix above it, its
// Steam app), without reading the launchers' files; cheaper.
SaveLocation LocateSave(const std::string& path, const SaveSearch& search, bool launchers = true);

// Where each of the folders holding `saves` lives: where its newest save does.
std::vector<SaveLocation> LocationsOf(const std::vector<SaveFolder>& folders,
                                      const std::vector<FoundSave>& saves,
                                      const SaveSearch& search);

// The names a player knows the folders holding saves by (the open dialog's
// side bar and `find` show them), each folder with where its newest save
// lives: the game and its launcher ("Velmora — Steam"; plain Wine, which
// knows no games, by the folder the game keeps its saves in), told apart
// where alike by the prefix's folder name ("Velmora — Wine (.wine)"), then
// by their own.
std::vector<std::string> PlaceNamesOf(const std::vector<SaveFolder>& folders,
                                      const std::vector<SaveLocation>& locations);

// The folders a user-folder link of a prefix may lead into: the home (not the
// home itself) and the user's own XDG folders (~/.config/user-dirs.dirs),
// wherever they lie. A link to / or to another disk's folder is no user's.
class UserFolders {
public:
    explicit UserFolders(const SaveSearch& search);

    // `target`: a real path.
    bool MayLeadTo(const std::string& target) const;
    const std::string& home() const { return home_; }

private:
    std::string home_;             // real path
    std::vector<std::string> xdg_; // real paths
};

// Whether `path` is `folder` or lies below it; both absolute and normal.
bool PathInside(std::string_view path, std::string_view folder);

// The real path of `path`; of its folder joined with its name when the file
// itself is gone; `path` made absolute when neither resolves.
std::string RealPathOfSave(const std::string& path);
