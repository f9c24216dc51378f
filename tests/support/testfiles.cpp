/*
 * Gives tests scratch files, byte buffers, shell runs and temporary environment changes. The
 * command helpers build on RunShell: RunCapturing adds redirections to quoted paths and reads the
 * files back, and the capability checks turn an exit status into yes or no. TempDir and
 * ScopedEnvironment undo their work on destruction, the latter from a list of old values.
 */
#include "tests/support/testfiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path)
{
    std::error_code ignored;
    // The link itself is looked at, so a dangling symlink counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

Bytes PatternBytes(std::size_t size, uint8_t seed)
{
    Bytes bytes(size);
    // Values run from 1 to 251, never 0. With seed 1, index 0 gives 2, index 1 gives 9, and index
    // 36 wraps: 253 % 251 + 1 = 3.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251 + 1);
    return bytes;
}

void PutWord(Bytes& bytes, std::size_t pos, uint16_t value)
{
    // 0x1234 is stored as 0x34, 0x12; at() throws if either byte lies past the end.
    bytes.at(pos) = static_cast<uint8_t>(value & 0xFF);
    bytes.at(pos + 1) = static_cast<uint8_t>(value >> 8);
}

uint16_t GetWord(const Bytes& bytes, std::size_t pos)
{
    return static_cast<uint16_t>(bytes.at(pos) | (bytes.at(pos + 1) << 8));
}

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // A shell killed by SIGKILL (9) gives 137, the form shells themselves use for a killed
    // command.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

CommandOutcome RunCapturing(const std::string& command, const std::string& folder)
{
    const std::string out = folder + "/stdout";
    const std::string err = folder + "/stderr";
    ::unlink(out.c_str());
    // The braces make the redirections cover a whole list such as "a; b", not just its last
    // command.
    const int status =
        RunShell("{ " + command + "; } >" + ShellQuote(out) + " 2>" + ShellQuote(err));
    const auto text = [](const std::string& path) {
        if (!Exists(path))
            return std::string();
        const Bytes bytes = ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    return {status, text(out), text(err)};
}

bool CanUnshareMounts()
{
    return RunShell("unshare -m true >/dev/null 2>&1") == 0;
}

bool CanActAsNobody()
{
    return ::geteuid() == 0 && RunShell("command -v setpriv >/dev/null") == 0;
}

std::string CopyAnyoneCanRun(const std::string& program, const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(folder) / fs::path(program).filename();
    fs::create_directories(folder);
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    // Replaces the mode with 0755 whatever the umask left; the folders above keep theirs.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed and reopened: it's
        // becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace testing_support

namespace testing_support {

ScopedEnvironment::~ScopedEnvironment()
{
    // Last change first, so a variable changed twice gets its first value.
    std::for_each(saved_.rbegin(), saved_.rend(), [](const auto& entry) {
        if (entry.second)
            ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
        else
            ::unsetenv(entry.first.c_str());
    });
}

void ScopedEnvironment::Remember(const std::string& name)
{
    const char* old = std::getenv(name.c_str());
    // An empty optional marks a variable that was unset, as distinct from one set to an empty
    // text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value)
{
    // Must come before setenv, which overwrites the old value.
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Remove(const std::string& name)
{
    Remember(name);
    ::unsetenv(name.c_str());
}

} // namespace testing_support
