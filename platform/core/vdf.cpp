/*
 * Turns KeyValues text into a flat list of pairs in one forward pass. ReadVdf keeps a stack of
 * open section names and at most one pending key, while Quoted and Bare each take one token and
 * move the shared position past it. A token becomes the key when none is pending, otherwise the
 * value that completes a pair.
 */
#include "platform/core/vdf.h"

#include <optional>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A string from the opening quote at `i`; `i` ends past the closing one.
std::string Quoted(std::string_view text, std::size_t& i)
{
    std::string token;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        char c = text[i];
        // An escaped quote does not end the string, and a doubled backslash gives one.
        if (c == '\\' && i + 1 < text.size()) {
            c = text[++i];
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        token += c;
    }
    if (i < text.size())
        ++i;
    return token;
}

std::string Bare(std::string_view text, std::size_t& i)
{
    const std::size_t from = i;
    // ReadVdf calls this only at a byte that passes these tests, so each call advances and its
    // loop ends.
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '{' && text[i] != '}' &&
           text[i] != '"')
        ++i;
    return std::string(text.substr(from, i - from));
}

} // namespace

std::vector<VdfPair> ReadVdf(std::string_view text)
{
    std::vector<VdfPair> pairs;
    std::vector<std::string> sections;
    std::optional<std::string> key;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '{') {
            // A section without a key still gets an empty name, so that its closing brace pops the
            // right level.
            sections.push_back(key.value_or(std::string()));
            key.reset();
            ++i;
        } else if (c == '}') {
            if (!sections.empty())
                sections.pop_back();
            key.reset();
            ++i;
        } else {
            std::string token = c == '"' ? Quoted(text, i) : Bare(text, i);
            if (!key) {
                key = std::move(token);
                continue;
            }
            pairs.push_back({sections, std::move(*key), std::move(token)});
            key.reset();
        }
    }
    return pairs;
}
