#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes leading and trailing bytes of value 32 or less. A double-byte blank
// is made of bytes above 32 and stays.
std::string Trim(const std::string& text);

// An optional sign and decimal digits that fit a signed 32-bit integer;
// anything else raises EConvertError naming the text.
int32_t StrToInt(const std::string& text);

std::string IntToStr(int64_t value);

// Whether the two are equal but for the case of ASCII letters, as Windows
// names files and launchers write keys.
bool EqualsNoCase(std::string_view a, std::string_view b);
