// Splits arbitrary bytes as a path under one rule set (FUZZ_RULES) and checks
// what must hold for every input.
#include "components/qorbkup.h"
#include "platform/core/pathsplit.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Stops the run; libFuzzer keeps the input that did it.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool HasAny(const std::string& text, const char* bytes)
{
    return text.find_first_of(bytes) != std::string::npos;
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const PathRules rules = PathRules::FUZZ_RULES();
    SetActivePathRules(rules);
    const std::string path(reinterpret_cast<const char*>(data), size);
    const PathParts parts = SplitPath(path, rules);

    Require(parts.drive.size() <= 2);
    Require(parts.directory.size() <= rules.maxPart && parts.name.size() <= rules.maxPart &&
            parts.extension.size() <= rules.maxPart);
    Require(parts.extension.empty() || parts.extension[0] == '.');

    // Nothing was cut: the parts are the path again, byte for byte.
    const std::size_t roomForACharacter = 4;
    if (path.size() <= rules.maxPath &&
        parts.directory.size() + roomForACharacter < rules.maxPart &&
        parts.name.size() + roomForACharacter < rules.maxPart &&
        parts.extension.size() + roomForACharacter < rules.maxPart)
        Require(parts.drive + parts.directory + parts.name + parts.extension == path);

    if (rules.codePage == CodePage::Utf8) {
        // No special byte can hide inside a UTF-8 character.
        Require(!HasAny(parts.name + parts.extension, "\\/"));
        Require(parts.extension.find('.', 1) == std::string::npos);
        Require(parts.wildcard == HasAny(parts.name + parts.extension, "*?"));
    }

    TQorBackUpFile component(nullptr);
    const std::string backup = component.MakeBackUpName(path);
    Require(backup.empty() == parts.wildcard);
    Require(backup.empty() == !component.ErrMsg.empty());
    Require(backup.empty() || backup.ends_with(".BAK"));
    // A path this system can open gets its backup in its own folder.
    if (rules.codePage == CodePage::Utf8 && !backup.empty() && path.size() < rules.maxPath)
        Require(FolderOf(backup) == FolderOf(path));
    return 0;
}
