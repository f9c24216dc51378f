#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The small files of the history (its index, each save's names, identity
// and sums), the names everything in it goes by, and the NUL-ended fields
// most of them are written in.

namespace savehistory {

inline constexpr char kHistory[] = "history";
inline constexpr char kIndex[] = "index";
inline constexpr char kLock[] = "lock";
inline constexpr char kNames[] = "names";
inline constexpr char kIdentity[] = "identity";
inline constexpr char kSums[] = "sums";
inline constexpr char kVersionSuffix[] = ".asd";
inline constexpr char kVersionStem[] = "version"; // the name a version is made under

// The entries of a folder; none, with errno, when it cannot be listed whole.
std::optional<std::vector<std::string>> EntriesOf(int folder);

enum class FileState { Read, Missing, Failed };

struct SmallFile {
    FileState state;
    std::string text;
};

// A file of ours in `folder`; Failed, with errno, when it is there but cannot
// be read (nor is a plain file).
SmallFile ReadSmall(int folder, const char* name);

// Replaces `name` in `folder` whole, synced, in one rename.
bool WriteSmall(int folder, const char* name, const std::string& text);

// Writes over `name` in place: for what may be found torn after a kill or a
// power cut, since it is checked when read and can be made again.
bool Overwrite(int folder, const char* name, const std::string& text);

// Whether a listing holds hidden names of ours, which a kill left behind.
bool HasLeftovers(const std::vector<std::string>& entries);

// Fields each ended by a NUL; none when the text does not end with one, as
// a file cut short does not.
std::optional<std::vector<std::string>> FieldsOf(const std::string& text);

// Fields each ended by a NUL, written without a copy of each.
class FieldWriter {
public:
    void Add(std::string_view field)
    {
        text.append(field);
        text.push_back('\0');
    }
    template <typename Number> void AddNumber(Number value)
    {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        Add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    std::string text;
};

// Fields read back one by one, without a copy of each.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    std::optional<std::string_view> Next()
    {
        const std::size_t end = text_.find('\0', at_);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view field = text_.substr(at_, end - at_);
        at_ = end + 1;
        return field;
    }
    template <typename Number> std::optional<Number> NextNumber()
    {
        const std::optional<std::string_view> field = Next();
        Number value{};
        if (!field || field->empty())
            return std::nullopt;
        const char* end = field->data() + field->size();
        const auto [at, error] = std::from_chars(field->data(), end, value);
        if (error != std::errc() || at != end)
            return std::nullopt;
        return value;
    }
    std::size_t at() const { return at_; }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string FieldsText(const std::vector<std::string>& fields);

} // namespace savehistory
