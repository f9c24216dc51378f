#include "tests/support/strace.h"

#include "tests/support/testfiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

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

std::vector<TracedCall> TracedCallsFrom(const std::string& trace, const std::string& from)
{
    std::ifstream in(trace);
    std::map<std::string, int> seen;
    std::vector<TracedCall> calls;
    bool started = false;
    for (std::string line; std::getline(in, line);) {
        // Following forks, strace starts each line with the process id.
        const std::size_t nameStart = line.find_first_not_of("0123456789 ");
        if (nameStart != 0 && nameStart != std::string::npos && line[nameStart - 1] == ' ')
            line.erase(0, nameStart);
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0 ||
            !std::all_of(
                line.begin(), line.begin() + static_cast<std::ptrdiff_t>(paren),
                [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '_'; }))
            continue;
        const std::string name = line.substr(0, paren);
        const int nth = ++seen[name];
        // The program's own start names its arguments, before anything ran.
        started = started || (name != "execve" && line.find('"' + from) != std::string::npos);
        if (started)
            calls.push_back({name, nth});
    }
    return calls;
}

std::string KillAt(const TracedCall& call)
{
    return "-e inject=" + call.syscall + ":signal=KILL:when=" + std::to_string(call.nth);
}

} // namespace testing_support
