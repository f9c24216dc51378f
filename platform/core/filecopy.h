#pragma once

#include "platform/core/replace.h"

#include <string>

// Both copies take the whole regular file `source` and fail, changing
// nothing, when `target` is the same file by whatever name. A failure or a
// kill leaves the previous target as it was.

// Copies to `target`, a name of the program's own making (a backup): what
// stands under the name is replaced, never written into, so a link planted
// there is replaced and its target left alone. The copy gets the source's
// permission bits, ACL, user.* attributes and inode flags, and its owner and
// group where the writer may give them.
bool CopyToOwnName(const std::string& source, const std::string& target);

// Copies over the save that the user named `target`, on the terms of
// ReplaceSave: its content before is first kept in the history, and without
// that nothing is written.
ReplaceResult CopyOverSave(const std::string& source, const std::string& target);

// Removes the file `path`; whether that worked is not reported.
void DeleteFileQuietly(const std::string& path);
