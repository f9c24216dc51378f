#include "tests/support/childprocesses.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto GracePeriod = std::chrono::seconds(2);
constexpr auto StartLimit = std::chrono::seconds(10);
constexpr auto PollInterval = std::chrono::milliseconds(1);

// Whether `pid` has ended; reaps it if so.
bool Ended(pid_t pid)
{
    pid_t done = 0;
    do
        done = ::waitpid(pid, nullptr, WNOHANG);
    while (done < 0 && errno == EINTR);
    return done != 0; // -1: not ours to wait for any more
}

void Reap(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Ends the processes, each with its group: a shell's children go too.
void StopProcesses(const std::vector<pid_t>& pids)
{
    for (const pid_t pid : pids)
        ::kill(-pid, SIGTERM);
    std::vector<pid_t> left = pids;
    const Clock::time_point deadline = Clock::now() + GracePeriod;
    while (true) {
        std::erase_if(left, Ended);
        if (left.empty() || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(PollInterval);
    }
    for (const pid_t pid : left) {
        ::kill(-pid, SIGKILL);
        Reap(pid);
    }
}

} // namespace

ChildProcesses::~ChildProcesses()
{
    StopAll();
}

pid_t ChildProcesses::Start(const std::vector<std::string>& argv, const std::string& folder)
{
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a forked child.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // Set here too, so that the group exists before anyone signals it.
    ::setpgid(pid, pid);
    running_.push_back(pid);
    return pid;
}

bool ChildProcesses::WaitUntilRunning(pid_t pid, std::string_view name)
{
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    const Clock::time_point deadline = Clock::now() + StartLimit;
    while (Clock::now() < deadline) {
        std::ifstream file(comm);
        std::string line;
        // The kernel names the new program a moment before it gives it its
        // arguments and environment, which the game check reads.
        std::ifstream arguments(cmdline);
        if (std::getline(file, line) && line == name && arguments.get() != EOF)
            return true;
        if (std::find(running_.begin(), running_.end(), pid) == running_.end())
            return false;
        if (Ended(pid)) {
            std::erase(running_, pid);
            return false;
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return false;
}

void ChildProcesses::Stop(pid_t pid)
{
    if (std::find(running_.begin(), running_.end(), pid) == running_.end())
        return;
    std::erase(running_, pid);
    StopProcesses({pid});
}

void ChildProcesses::StopAll()
{
    StopProcesses(running_);
    running_.clear();
}

std::string MakeStandInGame(const std::string& folder)
{
    std::string sleep = "/bin/sleep";
    for (const char* path : {"/usr/bin/sleep", "/bin/sleep"})
        if (::access(path, X_OK) == 0) {
            sleep = path;
            break;
        }
    // Started by the link's name, the process is named after it, and its
    // program file is the copy, named like Wine's loader.
    std::filesystem::create_directories(folder);
    const std::string loader = folder + "/wine64-preloader";
    std::filesystem::copy_file(sleep, loader, std::filesystem::copy_options::skip_existing);
    std::string game = folder + "/Velmora.exe";
    std::error_code exists;
    std::filesystem::create_symlink("wine64-preloader", game, exists);
    return game;
}

} // namespace testing_support
