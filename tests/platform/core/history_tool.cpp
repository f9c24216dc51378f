// Keeps a version of a save, or counts its versions: a process that tests
// can run under fault injection. Prints the version or the count, else the
// problem. Exit status: 0 done, 1 failed, 2 wrong use. "keep-small" keeps
// under a cap of 250 bytes and the newest two, so that a keep of 100-byte
// saves trims.
#include "platform/core/filedescriptor.h"
#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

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
    if (what == "keep-small") {
        const FileDescriptor save(::open(argv[2], O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (save.get() < 0 || ::fstat(save.get(), &st) != 0)
            return 1;
        HistoryLimits small;
        small.keepNewest = 2;
        small.totalBytes = 250;
        const KeptVersion kept = KeepVersion(save.get(), st, RealPathOf(save.get()), small);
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
