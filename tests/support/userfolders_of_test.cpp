// Linked into every test program: before anything else runs, the program gets
// a home, XDG folders and a session bus address of its own, under the build
// folder, so that no test reads or writes the person's own settings, history
// or locks. CTest runs every case as a process of its own, so every case
// starts from empty folders.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Whether every user may pass through every folder on the way to `path`:
// cases that run as nobody need their scratch folders reachable.
bool EveryoneReaches(const fs::path& path)
{
    for (fs::path at = path; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

class OwnUserFolders {
public:
    OwnUserFolders()
    {
        const fs::path root = VELMO_TEST_FOLDERS;
        fs::create_directories(root);
        std::string pattern = (root / "run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder_ = pattern;
        // Passable, not readable: cases run as nobody reach their scratch files.
        fs::permissions(folder_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const auto set = [this](const char* name, const char* sub) {
            const fs::path path = folder_ / sub;
            fs::create_directory(path);
            fs::permissions(path, fs::perms::owner_all);
            ::setenv(name, path.c_str(), 1);
        };
        set("HOME", "home");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_STATE_HOME", "state");
        set("XDG_CACHE_HOME", "cache");
        set("XDG_DATA_HOME", "data");
        set("XDG_RUNTIME_DIR", "runtime");
        // A bus that leads nowhere: nothing is started on the person's bus,
        // and no bus daemon is launched for the test.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(),
                 1);
        if (EveryoneReaches(root)) {
            set("TMPDIR", "tmp");
            fs::permissions(folder_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The runner's language is no part of the test: the English texts,
        // unless a case asks for another locale.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::unsetenv("LANGUAGE");
    }
    ~OwnUserFolders()
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    OwnUserFolders(const OwnUserFolders&) = delete;
    OwnUserFolders& operator=(const OwnUserFolders&) = delete;

private:
    fs::path folder_;
};

// Made before any other static object of the program, which may already
// look at the environment (a test environment's own temporary folder).
__attribute__((init_priority(101))) const OwnUserFolders ownUserFolders;

} // namespace
