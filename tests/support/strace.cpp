#include "tests/support/strace.h"

#include "tests/support/testfiles.h"

namespace testing_support {

bool StraceUsable()
{
    static const bool usable = RunShell("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return usable;
}

std::string UnderStrace(const std::string& options, const std::string& command,
                        const std::string& trace)
{
    // Stopped only at the calls it filters, the traced program runs at
    // nearly full speed. Without a filter seccomp has nothing to select, and
    // strace 6.1 under seccomp does not deliver an injected signal.
    const bool filters =
        options.find("trace=") != std::string::npos && options.find("inject=") == std::string::npos;
    return std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                       "strace -f -qq ") +
           (filters ? "--seccomp-bpf " : "") + "-o " + ShellQuote(trace) + " " + options + " " +
           command;
}

} // namespace testing_support
