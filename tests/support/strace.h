#pragma once

#include <string>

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

} // namespace testing_support
