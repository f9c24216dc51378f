// Keeps a version of a save, or counts its versions: a process that tests
// can run under fault injection. Prints the version or the count, else the
// problem. Exit status: 0 done, 1 failed, 2 wrong use. "keep-small" keeps
// under a cap of 250 bytes and the newest two, so that a keep of 100-byte
// saves trims.
#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"
#include "tests/support/problemprint.h"

#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>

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
    if (what == "keep-small") {
        const FileDescriptor save(::open(argv[2], O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (save.get() < 0 || ::fstat(save.get(), &st) != 0)
            return 1;
        HistoryLimits small;
        small.keepNewest = 2;
        small.totalBytes = 250;
        const KeptVersion kept = KeepVersion(save.get(), st, RealPathOf(save.get()), small);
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
