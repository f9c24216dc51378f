/*
 * Changes the file system around an existing save so that a write has to take the chosen road. The
 * constructor records in locked_ and readOnly_ what took effect, and the destructor undoes by
 * those flags. A refused link, chattr or chown leaves its reason in unavailable_.
 */
#include "tests/support/writeroads.h"

#include "tests/support/testfiles.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

namespace {

// The same id that kAsNobody passes to setpriv, so the program run that way owns these files.
constexpr uid_t kNobody = 65534;

} // namespace

RoadTaken::RoadTaken(WriteRoad road, const std::string& file)
    : other((std::filesystem::path(file).parent_path() / "other-name.asd").string()),
      folder_(std::filesystem::path(file).parent_path().string())
{
    switch (road) {
    case WriteRoad::Rename: break;
    case WriteRoad::HardLinked:
        // Renaming a new file over the save would leave `other` with the old bytes.
        if (::link(file.c_str(), other.c_str()) != 0)
            unavailable_ = "no second name can be made for the save";
        break;
    case WriteRoad::FolderRefusesNewFiles:
        locked_ = RunShell("chattr +i " + ShellQuote(folder_) + " 2>/dev/null") == 0;
        if (!locked_)
            unavailable_ = "chattr +i is not available on this file system";
        break;
    case WriteRoad::ReadOnlyFolderAsNobody:
        if (::geteuid() != 0) {
            unavailable_ = "only root can give the save to nobody";
            break;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0)
                unavailable_ = "cannot give " + entry.path().string() + " to nobody";
        // Mode 0555 denies new names even to the owner, while nobody can still write files it owns
        // if their own modes allow it.
        readOnly_ =
            ::chown(folder_.c_str(), kNobody, kNobody) == 0 && ::chmod(folder_.c_str(), 0555) == 0;
        if (!readOnly_)
            unavailable_ = "cannot give the save's folder to nobody";
        break;
    }
}

RoadTaken::~RoadTaken()
{
    // An immutable folder cannot lose its entries, even to root, so this must run before the
    // folder is removed.
    if (locked_)
        RunShell("chattr -i " + ShellQuote(folder_));
    if (readOnly_)
        ::chmod(folder_.c_str(), 0755);
}

} // namespace testing_support
