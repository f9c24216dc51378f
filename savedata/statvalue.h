#pragma once

#include <cstdint>
#include <string>

// The values a user may type for a stat. Values read from a file may lie
// outside this range and are written back unchanged.
inline constexpr int32_t MinStatValue = 0;
inline constexpr int32_t MaxStatValue = 999;

bool IsValidStatValue(int32_t value);

// The number in a typed text, trimmed first; raises EConvertError when the
// rest is not a whole number. The range is not checked here.
int32_t ParseStatValue(const std::string& text);
