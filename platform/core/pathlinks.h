#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

// Which symbolic links a write may follow on its way to a file.
//
//   const PathLinks links = CheckLinksOf(path, LastLink::Follow);
//   if (!links.refused.empty()) refuse, naming links.refused
//   open `path`; it must be links.reached (else another program moved it)
//
// A link is followed only when it belongs to the writer or to the owner of
// what it leads to: the kernel's protected_symlinks rule, but in every
// folder, not only in sticky world-writable ones. So a user who may plant a
// link in a folder (their own save folder, say) cannot send another user's
// write (root's above all) onto a file of the writer's or of a third user.
// The walk follows each link's own text, so no link it did not check takes
// part, and ".." is the folder's real parent, as the kernel goes.

enum class LastLink {
    Follow, // the rule above for every link, the name's own too
    Refuse, // the name itself must be no link (a copy written to a path given for it)
};

struct PathLinks {
    std::string refused;                // the first link that may not be followed, as met
    bool refusedIsTheName = false;      // LastLink::Refuse, and the name is a link
    std::optional<struct stat> reached; // what the path leads to, when it all exists
    int error = 0;                      // why the walk stopped short of `reached`
};

PathLinks CheckLinksOf(const std::string& path, LastLink last);
