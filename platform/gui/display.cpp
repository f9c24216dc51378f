#include "platform/gui/display.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::optional<bool> placesOverride;

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool XServerAnswers(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// A Wayland display is a socket, named relative to the runtime folder unless
// its name is a path.
bool WaylandAnswers(const std::string& display)
{
    const std::string path =
        display.starts_with('/') ? display : Environment("XDG_RUNTIME_DIR") + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

bool Fail(const std::string& program, const std::string& reason)
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), reason.c_str());
    return false;
}

} // namespace

bool PrepareDisplay(const std::string& programPath)
{
    const std::string program = programPath.substr(programPath.find_last_of('/') + 1);
    const std::string chosen = Environment("QT_QPA_PLATFORM");
    const std::string x11 = Environment("DISPLAY");
    const std::string wayland = Environment("WAYLAND_DISPLAY");

    // Another platform the user chose (offscreen, wayland, vnc, ...) is Qt's to
    // open; only X11 is checked here, chosen or by default.
    if (!chosen.empty() && !chosen.starts_with("xcb"))
        return true;
    if (!x11.empty() && XServerAnswers(x11)) {
        if (chosen.empty())
            qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    if (chosen.empty() && !wayland.empty()) {
        if (WaylandAnswers(wayland)) {
            qputenv("QT_QPA_PLATFORM", "wayland");
            return true;
        }
        if (x11.empty())
            return Fail(program, "cannot open a window: the Wayland display \"" + wayland +
                                     "\" does not answer, and DISPLAY is not set");
        return Fail(program, "cannot open a window: neither the X display \"" + x11 +
                                 "\" nor the Wayland display \"" + wayland + "\" answers");
    }
    if (x11.empty())
        return Fail(program, "cannot open a window: no display is set (DISPLAY and "
                             "WAYLAND_DISPLAY are empty)");
    return Fail(program, "cannot open a window: the X display \"" + x11 + "\" does not answer");
}

bool PlatformPlacesWindows()
{
    if (placesOverride)
        return *placesOverride;
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void OverridePlatformPlacesWindows(std::optional<bool> places)
{
    placesOverride = places;
}
