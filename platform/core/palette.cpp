/*
 * Keeps class names by page, in order of registration.
 */
#include "platform/core/palette.h"

#include <map>

namespace {
std::map<std::string, std::vector<std::string>>& Pages()
{
    // Built on first use, so static initialisers in other source files can register in any order.
    static std::map<std::string, std::vector<std::string>> pages;
    return pages;
}
} // namespace

void RegisterComponent(const std::string& page, const std::string& className)
{
    Pages()[page].push_back(className);
}

std::vector<std::string> ComponentsOnPage(const std::string& page)
{
    const auto found = Pages().find(page);
    return found == Pages().end() ? std::vector<std::string>{} : found->second;
}
