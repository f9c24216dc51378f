// mapwait SETTLE_MS[,SETTLE_MS...] PROGRAM [ARGS...]
// Starts PROGRAM and prints the milliseconds until it maps its first
// top-level window on the X display, then its peak resident memory in kB at
// each SETTLE_MS after that (the first paint, and what comes later, counted).
// Then ends PROGRAM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long PeakKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The process that a window says it belongs to (_NET_WM_PID), or 0.
long WindowPid(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

// The root's child that holds `window` (a window manager may frame a window
// in more than one layer).
Window TopLevel(Display* display, Window window)
{
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        if (children)
            XFree(children);
        if (parent == root || parent == None)
            return window;
        window = parent;
    }
}

// Waits until a top-level window of process `pid` is mapped: the window itself
// where no window manager frames it, else the frame it was put in (which
// some window managers, fluxbox among them, make override-redirect). False
// when none comes in time.
bool WaitForMap(Display* display, pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    std::set<Window> frames;
    pollfd x{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ReparentNotify && WindowPid(display, event.xreparent.window) == pid)
                frames.insert(TopLevel(display, event.xreparent.parent));
            if (event.type == MapNotify &&
                (frames.count(event.xmap.window) > 0 ||
                 (!event.xmap.override_redirect && WindowPid(display, event.xmap.window) == pid)))
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&x, 1, static_cast<int>(left.count())) < 0)
            return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mapwait SETTLE_MS[,SETTLE_MS...] PROGRAM [ARGS...]\n");
        return 2;
    }
    std::vector<int> settles;
    std::istringstream list(argv[1]);
    for (std::string item; std::getline(list, item, ',');)
        settles.push_back(std::atoi(item.c_str()));
    // The program measured before was the server's last client: a server that
    // resets after it refuses connections for a moment.
    Display* display = XOpenDisplay(nullptr);
    for (int attempt = 0; display == nullptr && attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        std::fprintf(stderr, "mapwait: no X display\n");
        return 2;
    }
    // Listening before the program starts, so that no map can be missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    const bool mapped = WaitForMap(display, pid, start + std::chrono::seconds(30));
    const auto mappedAt = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::milli> elapsed = mappedAt - start;
    std::vector<long> peaks;
    for (const int settle : settles) {
        std::this_thread::sleep_until(mappedAt + std::chrono::milliseconds(settle));
        peaks.push_back(PeakKilobytes(pid));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    if (!mapped) {
        std::fprintf(stderr, "mapwait: %s mapped no window\n", argv[2]);
        return 1;
    }
    std::printf("%.1f", elapsed.count());
    for (const long peak : peaks)
        std::printf(" %ld", peak);
    std::printf("\n");
    return 0;
}
