#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// Processes a test or benchmark starts and must not leave behind. Each runs
// in a process group of its own and gets SIGKILL should this process die
// first (unless it changes its user, which clears that).
class ChildProcesses {
public:
    ChildProcesses() = default;
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;

    // Runs `argv` (argv[0] found on PATH) in `folder` (empty: ours); -1 when
    // it cannot be started.
    pid_t Start(const std::vector<std::string>& argv, const std::string& folder = {});

    // Waits (at most 10 s) until the process runs the program whose
    // /proc/PID/comm is `name`, as it does once a shell or env has exec'd it;
    // false when it ended or never got there.
    bool WaitUntilRunning(pid_t pid, std::string_view name);

    // Ends the process and reaps it: SIGTERM to its group, a grace period of
    // 2 s, then SIGKILL.
    void Stop(pid_t pid);
    // The same for every process still running, with one grace period.
    void StopAll();

private:
    std::vector<pid_t> running_;
};

// The stand-in for a game under Wine, which runs every Windows program with
// its loader: a copy of sleep named like the loader (`wine64-preloader`, its
// /proc/PID/exe) started through a link named like the Windows program
// (`Velmora.exe`, its /proc/PID/comm and argv[0]), both made in `folder`.
// Gives the link's path.
std::string MakeStandInGame(const std::string& folder);

} // namespace testing_support
