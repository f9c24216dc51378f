#pragma once

#include <string>
#include <string_view>
#include <vector>

// Steam's KeyValues text (libraryfolders.vdf, appmanifest_*.acf,
// remotecache.vdf): "key" "value" pairs and "key" { ... } sections, quoted or
// bare tokens, // comments.
//
// Error rules: never throws for what the text holds (only std::bad_alloc);
// a broken text gives the pairs before the fault, and an unclosed section
// ends at the end of the text.

struct VdfPair {
    std::vector<std::string> sections; // the keys of the enclosing sections, outermost first
    std::string key;
    std::string value;
};

// Every key with a value, in the text's order.
std::vector<VdfPair> ReadVdf(std::string_view text);
