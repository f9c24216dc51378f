#include "platform/core/pathsplit.h"

#include <climits>

namespace {

PathRules activeRules = PathRules::Native();

bool IsShiftJisLead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Bytes of the character that starts at `pos`. A lead byte without the bytes
// it promises stands alone, and in UTF-8 only continuation bytes are taken
// with it, so that no separator ever hides inside a broken sequence.
std::size_t CharLength(const std::string& text, std::size_t pos, CodePage codePage)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t left = text.size() - pos;
    if (codePage == CodePage::ShiftJis)
        return IsShiftJisLead(lead) && left >= 2 ? 2 : 1;

    const std::size_t wanted = lead >= 0xF8   ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 1;
    std::size_t length = 1;
    while (length < wanted && length < left &&
           (static_cast<unsigned char>(text[pos + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// The longest start of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string CutAt(const std::string& text, std::size_t limit, CodePage codePage)
{
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + CharLength(text, end, codePage);
        if (next > limit)
            break;
        end = next;
    }
    return text.substr(0, end);
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

PathRules PathRules::Windows932()
{
    return {CodePage::ShiftJis, 260, 255};
}

PathRules PathRules::Native()
{
    return {CodePage::Utf8, PATH_MAX, PATH_MAX};
}

const PathRules& ActivePathRules()
{
    return activeRules;
}

void SetActivePathRules(const PathRules& rules)
{
    activeRules = rules;
}

PathParts SplitPath(const std::string& path, const PathRules& rules)
{
    const std::string considered = CutAt(path, rules.maxPath, rules.codePage);

    // One walk over whole characters finds every special byte; a trailing
    // byte of a double-byte character is never one of them.
    std::size_t driveEnd = 0;
    std::size_t lastStart = 0; // where the last component begins
    std::size_t lastDot = std::string::npos;
    bool wildcard = false;
    for (std::size_t pos = 0; pos < considered.size();) {
        const std::size_t length = CharLength(considered, pos, rules.codePage);
        if (length == 1) {
            const char c = considered[pos];
            // The drive, like a separator, ends what came before it.
            if (IsSeparator(c) || (pos == 1 && c == ':')) {
                if (c == ':')
                    driveEnd = 2;
                lastStart = pos + 1;
                lastDot = std::string::npos;
                wildcard = false;
            } else if (c == '.') {
                lastDot = pos;
            } else if (c == '*' || c == '?') {
                wildcard = true;
            }
        }
        pos += length;
    }

    PathParts parts;
    parts.drive = considered.substr(0, driveEnd);
    parts.wildcard = wildcard;
    const std::string last = considered.substr(lastStart);
    if (last == "." || last == "..") {
        parts.directory = considered.substr(driveEnd);
    } else {
        parts.directory = considered.substr(driveEnd, lastStart - driveEnd);
        const std::size_t nameEnd = lastDot == std::string::npos ? considered.size() : lastDot;
        parts.name = considered.substr(lastStart, nameEnd - lastStart);
        if (lastDot != std::string::npos)
            parts.extension = considered.substr(lastDot);
    }
    parts.directory = CutAt(parts.directory, rules.maxPart, rules.codePage);
    parts.name = CutAt(parts.name, rules.maxPart, rules.codePage);
    parts.extension = CutAt(parts.extension, rules.maxPart, rules.codePage);
    return parts;
}

std::string JoinPath(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}
