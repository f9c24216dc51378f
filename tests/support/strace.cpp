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
    return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
           "strace -f -qq -o " +
           ShellQuote(trace) + " " + options + " " + command;
}

} // namespace testing_support
