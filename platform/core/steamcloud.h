#pragma once

#include "platform/core/savefinder.h"
#include "platform/core/savelocation.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What Steam Cloud keeps of a save of a Steam app: Steam notes each file it
// syncs in userdata/<account>/<app id>/remotecache.vdf under the file's path
// below one of the app's roots, with its size, time and SHA-1. Read only.
//
//   std::optional<SteamCloudCopy> cloud = SteamCloudCopyOf(where, search);
//   if (cloud) ... cloud->synced, cloud->matches
//
// Error rules: only reads, never throws (only std::bad_alloc); a missing or
// broken remotecache.vdf is no copy.
//
// The "root" numbers are read differently by different tools, so an entry
// is the save's when its path is the end of the save's path (folder by
// folder, without regard to case, as Windows names them); among several, the
// one whose SHA-1 is the save's.

struct SteamCloudEntry {
    std::string path; // below the app's root, as Steam writes it
    std::uint64_t size = 0;
    std::time_t time = 0; // of the copy Steam synced
    std::string sha1;     // 40 hex digits, lower case
};

// The entries of a remotecache.vdf.
std::vector<SteamCloudEntry> ReadSteamRemoteCache(std::string_view vdf);

struct SteamCloudCopy {
    std::string account;
    std::string remoteCache; // the file that records it
    SteamCloudEntry entry;
    bool matches = false; // the save on disk is the synced copy
};

std::optional<SteamCloudCopy> SteamCloudCopyOf(const SaveLocation& where, const SaveSearch& search);
