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

// A stat's word in the user's language: under a Japanese locale the label
// the editor shows ("体力"), else the ASCII name.
std::string StatWord(StatKind kind);

// The character's name and the stat's word: "Ayrith.体力", "Ayrith.stamina".
std::string DisplayName(const StatRef& stat);

// "ayrith.stamina".
std::string AsciiName(const StatRef& stat);

// Takes either form, the ASCII letters in any case. Empty for a name that is
// no stat of that character (Torvane has no 集中力 and no 精神力).
std::optional<StatRef> FindStat(const std::string& name);

// Every stat under the names it is given by, one a line, for the help text.
std::string StatNameList();
