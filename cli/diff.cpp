// velmo_e-stats diff: what tells two saves apart, the stats first.
#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/saveimage.h"
#include "components/qorfileio.h"
#include "platform/core/savehistory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int Same = 0;
constexpr int Differ = 1;
constexpr int Trouble = 2;

// How many offsets of the other differing bytes are named.
constexpr std::size_t NamedOffsets = 8;

// One side of the comparison: a file named on the command line, or a
// version of the other side's save.
struct Side {
    std::string path;
    std::optional<int> version; // with `save`, whose version it is
    std::string save;

    // A version is named by its number and the save it belongs to, with the kept file's own path
    // in brackets; a plain file is named by its path alone.
    std::string Name() const
    {
        return version ? Tr("version %1 of %2 (%3)", {std::to_string(*version), save, path}) : path;
    }
};

// "@N" names a version; other names are files ("./@1" is a file).
std::optional<int> VersionNumber(const std::string& argument)
{
    // Emptiness is tested first because front() on an empty string is undefined. An empty argument
    // then counts as a file name.
    if (argument.empty() || argument.front() != '@')
        return std::nullopt;
    const std::string digits = argument.substr(1);
    // Nine digits at most, so that stoi below cannot overflow an int: 999999999 still fits. "@12"
    // gives 12, while "@", "@1x" and "@0" are refused.
    const bool whole = !digits.empty() && digits.size() < 10 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
    // stoi runs only once the digits are known to be whole; on other text it would throw its own
    // exception instead of the UsageError worded here.
    if (!whole || std::stoi(digits) < 1)
        throw UsageError(Tr("'%1' is no version: @N takes a whole number from 1 (1 is the "
                            "newest); write ./%1 for a file of that name",
                            {argument}));
    return std::stoi(digits);
}

using Copies = std::array<std::optional<uint16_t>, 2>;

// A stat that is not stored alike on both sides. Index 0 of each array is the first copy and index
// 1 the second; an empty optional means that the copy does not lie in that image.
struct StatChange {
    StatRef stat;
    Copies old;
    Copies now;
};

// The order first, second is what ShowText and ShowJson rely on when they index the result.
Copies ReadBoth(TQorFileDump& image, const StatRef& stat)
{
    return {ReadCopy(image, *stat.block, stat.kind, StatCopy::First),
            ReadCopy(image, *stat.block, stat.kind, StatCopy::Second)};
}

// Walks the blocks in the order of the table, which is therefore the order of the output, and adds
// at most one entry for a stat even when both its copies changed.
std::vector<StatChange> StatChanges(TQorFileDump& old, TQorFileDump& now)
{
    std::vector<StatChange> changes;
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries) {
            const StatRef stat{block, entry.kind};
            StatChange change{stat, ReadBoth(old, stat), ReadBoth(now, stat)};
            // Compares both copies at once, so a change in the second copy alone is reported too.
            // An absent copy differs from any stored value, 0 included, while two absent copies
            // are equal: a stat cut off on one side is a change, one missing from both is not.
            if (change.old != change.now)
                changes.push_back(change);
        }
    return changes;
}

// count goes on past the offsets kept in first; ShowText picks its wording by whether count is
// larger than first.size().
struct OtherBytes {
    int64_t count = 0;
    std::vector<int64_t> first; // the first NamedOffsets of them
};

// The bytes that differ outside the stat copies, a byte beyond the end of
// the shorter file counting as differing. A copy that lies in neither file
// (both end inside it) is no stat there, so its bytes count as others.
OtherBytes OtherDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const auto longest = static_cast<int64_t>(std::max(a.size(), b.size()));
    const auto shorter = static_cast<int64_t>(std::min(a.size(), b.size()));
    // Half-open ranges, from the first byte of a stat copy to the one after its last.
    std::vector<std::pair<int64_t, int64_t>> stats;
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries)
            for (const StatCopy copy : {StatCopy::First, StatCopy::Second}) {
                const int64_t at = StatCopyPosition(*block, entry.kind, copy);
                // Measured against the longer file: a copy that one file still holds is already
                // compared in StatChanges and must not be counted twice. A copy that ends exactly
                // at the end of the file is still in.
                if (at + StatCopyWidth <= longest)
                    stats.emplace_back(at, at + StatCopyWidth);
            }
    // The sweep below moves through the ranges forwards only, so they have to be in order of
    // offset, whatever order the table has.
    std::ranges::sort(stats);
    OtherBytes other;
    std::size_t next = 0;
    for (int64_t at = 0; at < longest; ++at) {
        // Drops the ranges that end at or before this offset. Since the offset only grows, a
        // dropped range is not needed again, and one pass over the bytes is enough.
        while (next < stats.size() && stats[next].second <= at)
            ++next;
        // The range at next ends beyond this offset, so if it also starts at or before it, the
        // byte belongs to a stat. With ranges 10 to 12 and 20 to 22, offset 11 is skipped and
        // offset 12 is compared.
        if (next < stats.size() && stats[next].first <= at)
            continue;
        const auto i = static_cast<std::size_t>(at);
        // The test against shorter must come first, as beyond it one of the vectors has no element
        // i. For sizes 100 and 103, offsets 100 to 102 count as three differing bytes if no stat
        // copy covers them.
        if (at < shorter && a[i] == b[i])
            continue;
        ++other.count;
        if (other.first.size() < NamedOffsets)
            other.first.push_back(at);
    }
    return other;
}

// The dash keeps a copy that the file does not hold apart from a stored 0.
std::string ValueText(const std::optional<uint16_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

// Null marks an absent copy, as the dash does in the text. Both branches are spelt as ordered_json
// because the conditional operator needs a common type.
nlohmann::ordered_json OrNull(const std::optional<uint16_t>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void ShowText(const Side& old, const Side& now, TQorFileDump& oldImage, TQorFileDump& nowImage,
              const std::vector<StatChange>& changes, const OtherBytes& other, std::ostream& out)
{
    out << "--- " << Tr("%1, %2 bytes", {old.Name(), std::to_string(oldImage.ImageSize())}) << '\n'
        << "+++ " << Tr("%1, %2 bytes", {now.Name(), std::to_string(nowImage.ImageSize())}) << '\n';
    // Stats and other bytes are counted apart, so both have to be empty here. Equal stats alone
    // lead to the next message, and the other bytes are still told below.
    if (changes.empty() && other.count == 0) {
        out << Tr("no difference") << '\n';
        return;
    }
    if (changes.empty())
        out << Tr("the stats are the same") << '\n';
    for (const StatChange& c : changes)
        out << AsciiName(c.stat) << ": "
            << Tr("%1 -> %2, second copy %3 -> %4", {ValueText(c.old[0]), ValueText(c.now[0]),
                                                     ValueText(c.old[1]), ValueText(c.now[1])})
            << '\n';
    if (other.count == 0) {
        out << Tr("no other byte differs") << '\n';
        return;
    }
    std::string offsets;
    for (std::size_t i = 0; i < other.first.size(); ++i)
        offsets += (i == 0 ? "" : ", ") + std::to_string(other.first[i]);
    const auto count = static_cast<uint64_t>(other.count);
    // With 12 differing bytes, 8 offsets are listed and the text calls them the first; with 8 or
    // fewer the list is complete, and TrN picks singular or plural by the count, which becomes its
    // %1.
    if (other.count > static_cast<int64_t>(other.first.size()))
        out << Tr("%1 other bytes differ, the first at offsets %2",
                  {std::to_string(count), offsets});
    else
        out << TrN("%1 other byte differs, at offset %2", "%1 other bytes differ, at offsets %2",
                   count, {offsets});
    out << '\n';
}

// Both kinds of side get the same keys, so a reader need not test for them: version and save are
// null for a plain file.
nlohmann::ordered_json SideJson(const Side& side, const TQorFileDump& image)
{
    using nlohmann::ordered_json;
    return {{"file", side.path},
            {"version", side.version ? ordered_json(*side.version) : ordered_json(nullptr)},
            {"save", side.version ? ordered_json(side.save) : ordered_json(nullptr)},
            {"size", image.ImageSize()}};
}

void ShowJson(const Side& old, const Side& now, const TQorFileDump& oldImage,
              const TQorFileDump& nowImage, const std::vector<StatChange>& changes,
              const OtherBytes& other, std::ostream& out)
{
    using nlohmann::ordered_json;
    const auto copies = [](const Copies& c) {
        return ordered_json{{"first", OrNull(c[0])}, {"second", OrNull(c[1])}};
    };
    ordered_json stats = ordered_json::array();
    for (const StatChange& c : changes)
        stats.push_back(
            {{"stat", AsciiName(c.stat)}, {"old", copies(c.old)}, {"new", copies(c.now)}});
    // "same" compares the whole images and so agrees with the exit status of Diff. The stats array
    // is moved in here and must not be used afterwards.
    const ordered_json doc{
        {"old", SideJson(old, oldImage)},
        {"new", SideJson(now, nowImage)},
        {"same", oldImage.ImageBytes() == nowImage.ImageBytes()},
        {"stats", std::move(stats)},
        {"other_bytes", {{"count", other.count}, {"first_offsets", other.first}}}};
    // A path need not be UTF-8; dumping must not fail over it.
    out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

// Reads a side: a file as a save is read (an earlier write cut short is
// undone first), a version as it was kept.
bool Load(const Side& side, TQorFileDump& image, std::ostream& err)
{
    // LoadSave words its own failure to err, while ReadImage returns the text, empty on success,
    // for this function to print. Either way a caller that gets false has nothing to add.
    if (!side.version)
        return LoadSave(side.path, image, err);
    const std::string problem = ReadImage(side.path, image);
    if (!problem.empty())
        err << problem << '\n';
    return problem.empty();
}

} // namespace

// Returns Same, Differ or Trouble. A malformed @N or two versions throw UsageError, which main
// prints and turns into status 2; a version that is not found or a side that cannot be read is
// worded to err on the way here.
int Diff(const std::string& a, const std::string& b, bool json, std::ostream& out,
         std::ostream& err)
{
    const std::optional<int> versionA = VersionNumber(a);
    const std::optional<int> versionB = VersionNumber(b);
    if (versionA && versionB)
        throw UsageError(Tr("at most one of A and B can be a version @N: it is a version of the "
                            "save the other names"));
    // A version is the older side, whichever argument it is: `diff SAVE @1`
    // shows what the last write changed. Two files compare as diff(1) does.
    Side old{a, std::nullopt, {}};
    Side now{b, std::nullopt, {}};
    if (versionA || versionB) {
        // Exactly one of the two is set here, as two versions have thrown above. `diff @2 SAVE`
        // and `diff SAVE @2` therefore give the same output.
        const int number = versionA ? *versionA : *versionB;
        const std::string& save = versionA ? b : a;
        std::optional<std::string> version = FindVersion(save, number, err);
        if (!version)
            return Trouble;
        old = {std::move(*version), number, save};
        now = {save, std::nullopt, {}};
    }
    TQorFileDump oldImage(nullptr);
    TQorFileDump nowImage(nullptr);
    if (!Load(old, oldImage, err) || !Load(now, nowImage, err))
        return Trouble;
    // Checks the bytes already in memory, which are the ones compared. Damage gives a warning but
    // leaves the exit status to the comparison.
    if (old.version &&
        VerifyVersionBytes(old.path, oldImage.ImageBytes()) == VersionIntegrity::Damaged)
        err << Tr("%1 is damaged: its bytes differ from the SHA-256 recorded when it was kept; "
                  "compared all the same",
                  {old.Name()})
            << '\n';

    const std::vector<StatChange> changes = StatChanges(oldImage, nowImage);
    const OtherBytes other = OtherDifferences(oldImage.ImageBytes(), nowImage.ImageBytes());
    if (json)
        ShowJson(old, now, oldImage, nowImage, changes, other, out);
    else
        ShowText(old, now, oldImage, nowImage, changes, other, out);
    return oldImage.ImageBytes() == nowImage.ImageBytes() ? Same : Differ;
}
