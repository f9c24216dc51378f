#pragma once

#include <string>

// Copies the whole regular file `source` to `target`, replacing a file that
// stands there. The copy is written beside `target` and renamed over it, so a
// failure or a crash leaves the previous target as it was. A copy of a file
// onto itself, by whatever name, fails and changes nothing. The copy gets the
// source's permission bits.
bool CopyFileReplacing(const std::string& source, const std::string& target);

// Removes the file `path`; whether that worked is not reported.
void DeleteFileQuietly(const std::string& path);
