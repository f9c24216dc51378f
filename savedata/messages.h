#pragma once

// The editor's texts that the window and the command line both show.

// For a typed value outside MinStatValue..MaxStatValue.
inline constexpr const char* StatRangeMessage = "値が無効です。有効値は（0～999）です。";

// After the stats have been written back into the save.
inline constexpr const char* StatsWrittenMessage = "データを書き換えました。";
