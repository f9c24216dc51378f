// frame_watch WATCH_MS TITLE PROGRAM [ARGS...]
// Starts PROGRAM and follows the outer frame of its first top-level window
// titled TITLE on the X display, as the server has it: where it is when it is mapped, then
// after every change the window manager or the program makes, for WATCH_MS
// milliseconds. Prints one line each, "MS LEFT TOP WIDTH HEIGHT", MS counted
// from the map (the first line is the map, at 0). The frame is the window
// manager's window that holds the program's, or the program's own where
// nothing frames it. Then ends PROGRAM: SIGTERM, SIGKILL after 2 seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
    int left, top, width, height;
};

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

// Whether `window` is one of process `pid` with the title `title`.
bool IsWanted(Display* display, Window window, long pid, const std::string& title)
{
    if (WindowPid(display, window) != pid)
        return false;
    char* name = nullptr;
    const bool named = XFetchName(display, window, &name) && name && title == name;
    if (name)
        XFree(name);
    return named;
}

// The root's child that holds `window` (a frame may have more than one layer).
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

// A window's outer rectangle: its border counts.
Rect Outer(int x, int y, int width, int height, int border)
{
    return {x, y, width + 2 * border, height + 2 * border};
}

int ElapsedMs(Clock::time_point since)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void Print(int ms, const Rect& rect)
{
    std::printf("%d %d %d %d %d\n", ms, rect.left, rect.top, rect.width, rect.height);
    std::fflush(stdout);
}

void End(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 20; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: frame_watch WATCH_MS TITLE PROGRAM [ARGS...]\n");
        return 2;
    }
    const auto watch = std::chrono::milliseconds(std::atoi(argv[1]));
    const std::string title = argv[2];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "frame_watch: no X display\n");
        return 2;
    }
    // Listening before the program starts, so that no change can be missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    // Every top-level window's rectangle, followed from its creation: a frame
    // is known to be the program's only when the program's window enters it.
    std::map<Window, Rect> rects;
    std::set<Window> frames;
    Window frame = None;
    Clock::time_point mappedAt;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    pollfd x{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case CreateNotify: {
                const XCreateWindowEvent& e = event.xcreatewindow;
                if (e.parent == DefaultRootWindow(display))
                    rects[e.window] = Outer(e.x, e.y, e.width, e.height, e.border_width);
                break;
            }
            case ConfigureNotify: {
                const XConfigureEvent& e = event.xconfigure;
                if (e.event != DefaultRootWindow(display))
                    break;
                rects[e.window] = Outer(e.x, e.y, e.width, e.height, e.border_width);
                if (frame != None && e.window == frame)
                    Print(ElapsedMs(mappedAt), rects[frame]);
                break;
            }
            case ReparentNotify:
                if (frame == None && IsWanted(display, event.xreparent.window, pid, title))
                    frames.insert(TopLevel(display, event.xreparent.parent));
                break;
            case MapNotify: {
                const Window w = event.xmap.window;
                if (frame == None && (frames.count(w) > 0 || (!event.xmap.override_redirect &&
                                                              IsWanted(display, w, pid, title)))) {
                    frame = w;
                    mappedAt = Clock::now();
                    deadline = mappedAt + watch;
                    Print(0, rects[frame]);
                }
                break;
            }
            default: break;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        if (poll(&x, 1, int(left.count())) < 0)
            break;
    }
    End(pid);
    XCloseDisplay(display);
    if (frame == None) {
        std::fprintf(stderr, "frame_watch: %s mapped no window %s\n", argv[3], argv[2]);
        return 1;
    }
    return 0;
}
