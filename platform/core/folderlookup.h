#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Looking names up in the file system, for the readers of the launchers'
// folders. Nothing here throws (only std::bad_alloc): what cannot be read is
// none.

// The real path of what `path` leads to; none when it leads nowhere.
std::optional<std::string> RealPath(const std::string& path);

// The names in `folder` but . and .. that `keep` takes, sorted, so that what
// is found does not come in the file system's order.
std::vector<std::string> SortedNamesIn(
    const std::string& folder,
    const std::function<bool(std::string_view)>& keep = [](std::string_view) { return true; });

// A small regular file whole, at most `limit` bytes of it; none for a FIFO
// (opened without waiting for a writer), a folder, or one that cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

// Whether `path` leads to a folder.
bool IsFolder(const std::string& path);

// The subfolder of `folder` called `name` in any case; the exact spelling
// first.
std::optional<std::string> SubfolderNoCase(const std::string& folder, std::string_view name);
