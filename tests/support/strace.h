#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Whether strace is installed and may trace a child here (ptrace can be
// forbidden, as in some containers).
bool StraceUsable();

// A shell command line that runs `command` under strace with `options` (such
// as "-e inject=fsync:error=EIO"), following forks, the trace written to
// `trace` (discarded by default).
// LeakSanitizer cannot work under a tracer, so the traced program runs with
// leak checks off; the other ASAN_OPTIONS stay as they were.
std::string UnderStrace(const std::string& options, const std::string& command,
                        const std::string& trace = "/dev/null");

// One system call of a traced run: its name and which call of that name it
// is, so that a later run can be stopped there ("-e inject=NAME:...:when=N").
struct TracedCall {
    std::string syscall;
    int nth;
};

// The calls in the strace output `trace` from the first one that names
// `from` (a path, written as strace quotes it) on.
std::vector<TracedCall> TracedCallsFrom(const std::string& trace, const std::string& from);

// strace options that kill the traced program at `call`.
std::string KillAt(const TracedCall& call);

} // namespace testing_support
