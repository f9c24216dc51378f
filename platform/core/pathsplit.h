#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Which bytes begin a multi-byte character.
enum class CodePage { Utf8, ShiftJis };

struct PathRules {
    CodePage codePage;
    std::size_t maxPath; // bytes of the path that are considered
    std::size_t maxPart; // bytes each of directory, name and extension keep

    // Shift-JIS with the 260-byte path and 255-byte part cuts of the Windows
    // run time the component was written against.
    static PathRules Windows932();
    // UTF-8 and this system's own path limit for both cuts, so that a valid
    // path is never shortened and a backup name always stays beside its file.
    static PathRules Native();
};

// The rules path splitting uses; the process starts with Native().
const PathRules& ActivePathRules();
void SetActivePathRules(const PathRules& rules);

struct PathParts {
    std::string drive;     // "C:" when ":" is the second byte, else empty
    std::string directory; // up to and including the last separator
    std::string name;      // the last component without its extension
    std::string extension; // the last "." of the last component and what follows
    bool wildcard = false; // "*" or "?" in the last component
};

// Splits `path` byte by byte: "\" and "/" separate, a multi-byte character
// is never taken apart, and a last component of "." or ".." belongs to the
// directory.
PathParts SplitPath(const std::string& path, const PathRules& rules);

// `folder` and `name` with one "/" between them.
std::string JoinPath(const std::string& folder, std::string_view name);
