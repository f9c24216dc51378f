#pragma once

#include "savedata/savedata.h"

#include <optional>
#include <string>

// One stat of one character, as the command line names it.
struct StatRef {
    const StatBlock* block;
    StatKind kind;

    bool operator==(const StatRef&) const = default;
};

// The ASCII name of a stat, such as "stamina".
const char* AsciiStatName(StatKind kind);

// "Ayrith.体力": the character's name and the label the editor shows.
std::string DisplayName(const StatRef& stat);

// "ayrith.stamina".
std::string AsciiName(const StatRef& stat);

// Takes either form, the ASCII letters in any case. Empty for a name that is
// no stat of that character (Torvane has no 集中力 and no 精神力).
std::optional<StatRef> FindStat(const std::string& name);

// Every stat under both of its names, one a line, for the help text.
std::string StatNameList();
