/*
 * Turns a stat into the names used on the command line, and a typed name back into a stat.
 * AsciiStatName holds the fixed word of each kind; StatWord passes it through Tr, and DisplayName
 * and AsciiName put the character's name and a dot before a word. FindStat goes the other way by
 * walking StatBlocks, so it accepts only stats that a block lists, and StatNameList walks the same
 * table.
 */
#include "cli/statname.h"

#include "cli/messages.h"

#include <algorithm>

namespace {

// Leaves every byte outside A to Z alone, so UTF-8 characters pass through whole.
std::string AsciiLower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

} // namespace

const char* AsciiStatName(StatKind kind)
{
    using enum StatKind;
    switch (kind) {
    case Stamina: return ForCatalogue("stamina");
    case Strength: return ForCatalogue("strength");
    case Agility: return ForCatalogue("agility");
    case Concentration: return ForCatalogue("concentration");
    case Spirit: return ForCatalogue("spirit");
    case Fatigue: return ForCatalogue("fatigue");
    }
    return "";
}

std::string StatWord(StatKind kind)
{
    return Tr(AsciiStatName(kind));
}

std::string DisplayName(const StatRef& stat)
{
    return std::string(stat.block->name) + "." + StatWord(stat.kind);
}

std::string AsciiName(const StatRef& stat)
{
    return AsciiLower(stat.block->name) + "." + AsciiStatName(stat.kind);
}

std::optional<StatRef> FindStat(const std::string& name)
{
    // The first dot splits the name: "Ayrith.Stamina" gives "ayrith" and "Stamina".
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string character = AsciiLower(name.substr(0, dot));
    const std::string stat = name.substr(dot + 1);
    for (const StatBlock* block : StatBlocks) {
        if (character != AsciiLower(block->name))
            continue;
        // The label must match byte for byte; only the ASCII word ignores case.
        for (const StatEntry& entry : block->entries)
            if (stat == StatLabel(entry.kind) || AsciiLower(stat) == AsciiStatName(entry.kind))
                return StatRef{block, entry.kind};
    }
    return std::nullopt;
}

std::string StatNameList()
{
    std::string list;
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries) {
            const StatRef stat{block, entry.kind};
            const std::string ascii = AsciiName(stat);
            // A second name starts at column 22 after the indent: "ayrith.stamina" has 14
            // characters and gets 8 blanks.
            list += "  " + ascii;
            // Where the user's language has a word of its own, that name is
            // taken too.
            if (StatWord(entry.kind) != AsciiStatName(entry.kind))
                list +=
                    std::string(ascii.size() < 22 ? 22 - ascii.size() : 1, ' ') + DisplayName(stat);
            list += "\n";
        }
    return list;
}
