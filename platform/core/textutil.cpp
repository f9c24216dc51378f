/*
 * Small text helpers that work byte by byte and treat only ASCII letters as having case, whatever
 * the locale. They share no state; StrToInt alone reports bad input, by throwing.
 */
#include "platform/core/textutil.h"

#include "platform/core/exceptions.h"

#include <algorithm>
#include <charconv>

namespace {
// Without the cast, bytes from 128 up would be negative where char is signed and would count as
// blanks.
bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}
} // namespace

std::string Trim(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    // For text of blanks only, first has reached last, so this gives an empty string.
    return text.substr(first, last - first);
}

int32_t StrToInt(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a minus sign but no plus sign.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    int32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, 10);
    // An overflow such as "2147483648" sets error; "12a" stops before the end.
    if (begin == end || error != std::errc() || stop != end)
        throw EConvertError(FormatMessage("'%s' は整数ではありません", text));
    return value;
}

std::string IntToStr(int64_t value)
{
    return std::to_string(value);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}
