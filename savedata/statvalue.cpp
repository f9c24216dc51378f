/*
 * Converts typed stat text to a number and, separately, checks the inclusive range.
 */
#include "savedata/statvalue.h"

#include "platform/core/textutil.h"

bool IsValidStatValue(int32_t value)
{
    return value >= MinStatValue && value <= MaxStatValue;
}

int32_t ParseStatValue(const std::string& text)
{
    return StrToInt(Trim(text));
}
