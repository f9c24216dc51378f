#include "platform/core/historysums.h"

#include "platform/core/filebytes.h"
#include "platform/core/filedescriptor.h"
#include "platform/core/historyfiles.h"
#include "platform/core/historyversions.h"
#include "platform/core/newfile.h"
#include "platform/core/sha256.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>

namespace savehistory {

namespace {

bool IsSum(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The whole lines; a damaged one leaves its version unchecked.
Sums ParseSums(std::string_view text)
{
    Sums sums;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        const std::string_view line = text.substr(0, end);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string name(line.substr(0, space));
        const std::string_view sum = line.substr(space + 1);
        if (VersionNumber(name) && IsSum(sum))
            sums[std::move(name)] = sum;
    }
    return sums;
}

std::string SumsText(const Sums& sums)
{
    std::string text;
    for (const auto& [name, sum] : sums)
        text.append(name).append(1, ' ').append(sum).append(1, '\n');
    return text;
}

} // namespace

std::optional<Sums> ReadSums(int folder)
{
    const SmallFile file = ReadSmall(folder, kSums);
    if (file.state == FileState::Failed)
        return std::nullopt;
    return file.state == FileState::Read ? ParseSums(file.text) : Sums{};
}

bool RecordSum(int folder, const std::string& name, const std::string& sum)
{
    std::optional<Sums> sums = ReadSums(folder);
    if (!sums)
        return false;
    (*sums)[name] = sum;
    return WriteSmall(folder, kSums, SumsText(*sums));
}

void ForgetSums(int history, const std::vector<std::string>& versions)
{
    std::map<std::string, std::vector<std::string>> bySave;
    for (const std::string& version : versions)
        bySave[FolderOf(version)].push_back(BaseNameOf(version));
    for (const auto& [id, names] : bySave) {
        const OpenFolder folder(history, id);
        std::optional<Sums> sums = folder ? ReadSums(folder.fd()) : std::nullopt;
        if (!sums)
            continue;
        std::size_t erased = 0;
        for (const std::string& name : names)
            erased += sums->erase(name);
        if (erased > 0)
            WriteSmall(folder.fd(), kSums, SumsText(*sums));
    }
}

VersionIntegrity Against(const Sums& sums, const std::string& name,
                         const std::vector<uint8_t>& bytes)
{
    const auto sum = sums.find(name);
    if (sum == sums.end())
        return VersionIntegrity::Unchecked;
    return Sha256Hex(bytes.data(), bytes.size()) == sum->second ? VersionIntegrity::Sound
                                                                : VersionIntegrity::Damaged;
}

VersionIntegrity IntegrityOf(int folder, const Sums& sums, const std::string& name)
{
    if (sums.find(name) == sums.end())
        return VersionIntegrity::Unchecked;
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    std::vector<uint8_t> bytes;
    if (file.get() < 0 || !ReadWhole(file.get(), bytes))
        return VersionIntegrity::Damaged;
    return Against(sums, name, bytes);
}

} // namespace savehistory
