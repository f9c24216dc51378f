// Keeps a version of a save, or counts its versions: a process that tests
// can run under fault injection. Prints the version or the count, else the
// problem. Exit status: 0 done, 1 failed, 2 wrong use.
#include "platform/core/savehistory.h"
#include "tests/support/problemprint.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string what = argv[1];
    if (what == "keep") {
        const KeptVersion kept = KeepVersionOf(argv[2]);
        if (kept.path.empty())
            std::cout << kept.problem;
        else
            std::cout << kept.path;
        return kept.path.empty() ? 1 : 0;
    }
    if (what == "versions") {
        const SaveVersions versions = VersionsOf(argv[2]);
        if (versions.problem)
            std::cout << versions.problem;
        else
            std::cout << versions.newestFirst.size();
        return versions.problem ? 1 : 0;
    }
    return 2;
}
