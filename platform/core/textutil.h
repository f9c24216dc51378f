#pragma once

#include <cstdint>
#include <string>

// Removes leading and trailing bytes of value 32 or less. A double-byte blank
// is made of bytes above 32 and stays.
std::string Trim(const std::string& text);

// An optional sign and decimal digits that fit a signed 32-bit integer;
// anything else raises EConvertError naming the text.
int32_t StrToInt(const std::string& text);

std::string IntToStr(int64_t value);
