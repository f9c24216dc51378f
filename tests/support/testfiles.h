#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);

// `size` bytes of a recognisable pattern (no two neighbours alike), so that a
// byte written to the wrong place shows.
Bytes PatternBytes(std::size_t size, uint8_t seed = 1);

// Puts `value` little-endian at `pos`.
void PutWord(Bytes& bytes, std::size_t pos, uint16_t value);
uint16_t GetWord(const Bytes& bytes, std::size_t pos);

// Runs a shell command line; returns its exit status (or 128 + signal).
int RunShell(const std::string& command);

// What a shell command did: its exit status and all it wrote.
struct CommandOutcome {
    int status;
    std::string out;
    std::string err;
};

// Runs `command` with its standard output and error captured in files of
// `folder` (an output already redirected reads as empty).
CommandOutcome RunCapturing(const std::string& command, const std::string& folder);

// Whether this process may make a private mount namespace (root on Linux).
bool CanUnshareMounts();

// Whether this process can run commands as nobody (root, with setpriv at
// hand): permission bits stop only an ordinary user.
bool CanActAsNobody();

// Put before a command line, runs it as nobody and without root's groups.
constexpr char kAsNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// A copy of `program` in `folder` that every user may run: the build may lie
// in a checkout that nobody else can enter (a 0700 home). Returns its path.
std::string CopyAnyoneCanRun(const std::string& program, const std::string& folder);

// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& text);

} // namespace testing_support

namespace testing_support {

// Sets (or, with no value, removes) environment variables for its lifetime
// and puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Remove(const std::string& name);

private:
    void Remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace testing_support
