// Keeps a version of a save, or counts its versions: a process that tests
// can run under fault injection. Prints the version or the count, else the
// problem. Exit status: 0 done, 1 failed, 2 wrong use.
#include "platform/core/savehistory.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string what = argv[1];
    if (what == "keep") {
        const KeptVersion kept = KeepVersionOf(argv[2]);
        std::fputs((kept.path.empty() ? kept.problem.text() : kept.path).c_str(), stdout);
        return kept.path.empty() ? 1 : 0;
    }
    if (what == "versions") {
        const SaveVersions versions = VersionsOf(argv[2]);
        std::fputs((versions.problem ? versions.problem.text()
                                     : std::to_string(versions.newestFirst.size()))
                       .c_str(),
                   stdout);
        return versions.problem ? 1 : 0;
    }
    return 2;
}
