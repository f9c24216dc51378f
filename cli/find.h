#pragma once

#include "platform/core/savefinder.h"

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>

// velmo_e-stats find: the saves that `search` finds, newest first, each with
// its path, size, time and where it was found. Returns 0 when it found one,
// 1 when none.
int Find(const SaveSearch& search, bool json, std::ostream& out, std::ostream& err);

// What Steam Cloud keeps of the save at `path` (show, find and history tell
// it): a line of text, empty when it keeps nothing, and its JSON, null then.
std::string SteamCloudText(const std::string& path, const SaveSearch& search);
nlohmann::ordered_json SteamCloudJson(const std::string& path, const SaveSearch& search);
