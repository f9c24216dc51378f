#pragma once

#include <string>

// Both copies take the whole regular file `source` and fail, changing
// nothing, when `target` is the same file by whatever name. A failure or a
// kill leaves the previous target as it was.

// Copies to `target`, a name of the program's own making (a backup): what
// stands under the name is replaced, never written into, so a link planted
// there is replaced and its target left alone. The copy gets the source's
// permission bits, and its owner and group where the writer may give them.
bool CopyFileReplacing(const std::string& source, const std::string& target);

// Copies over the file that the user named `target` (following links), on
// the terms of a save: only if the user could open it for writing, keeping
// its permission bits, owner and other names. Where that cannot be done by
// renaming a new file over it, the copy fails.
bool CopyFileOver(const std::string& source, const std::string& target);

// Removes the file `path`; whether that worked is not reported.
void DeleteFileQuietly(const std::string& path);
