#include "platform/gui/display.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

std::optional<bool> placesOverride;

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The connection that answered stays open for the life of the program: an X
// server whose last client leaves resets, and refuses the connection Qt
// makes right after.
xcb_connection_t* probe = nullptr;

// A server that is resetting refuses connections for a moment, so a refusal
// is tried again a few times before the server counts as gone.
bool XServerAnswers(const std::string& display)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) == 0) {
            probe = connection;
            return true;
        }
        xcb_disconnect(connection);
    }
    return false;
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

// The platform named by Qt's own option, `-platform NAME` or `-platform=NAME`.
std::string PlatformOption(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "-platform" || argument == "--platform") && i + 1 < argc)
            return argv[i + 1];
        for (const char* prefix : {"-platform=", "--platform="})
            if (argument.starts_with(prefix))
                return argument.substr(std::strlen(prefix));
    }
    return "";
}

} // namespace

std::optional<std::string> PrepareDisplay(int argc, char* argv[])
{
    const std::string programPath = argc > 0 ? argv[0] : "velmo_e";
    const std::string program = programPath.substr(programPath.find_last_of('/') + 1);
    const auto Fail = [&program](const std::string& reason) { return program + ": " + reason; };
    const std::string option = PlatformOption(argc, argv);
    const std::string chosen = option.empty() ? Environment("QT_QPA_PLATFORM") : option;
    const std::string x11 = Environment("DISPLAY");
    const std::string wayland = Environment("WAYLAND_DISPLAY");

    // Another platform the user chose (offscreen, wayland, vnc, ...) is Qt's to
    // open; only X11 is checked here, chosen or by default.
    if (!chosen.empty() && !chosen.starts_with("xcb"))
        return std::nullopt;
    if (!x11.empty() && XServerAnswers(x11)) {
        if (chosen.empty())
            qputenv("QT_QPA_PLATFORM", "xcb");
        return std::nullopt;
    }
    if (chosen.empty() && !wayland.empty()) {
        if (WaylandAnswers(wayland)) {
            qputenv("QT_QPA_PLATFORM", "wayland");
            return std::nullopt;
        }
        if (x11.empty())
            return Fail("cannot open a window: the Wayland display \"" + wayland +
                        "\" does not answer, and DISPLAY is not set");
        return Fail("cannot open a window: neither the X display \"" + x11 +
                    "\" nor the Wayland display \"" + wayland + "\" answers");
    }
    if (x11.empty())
        return Fail("cannot open a window: no display is set (DISPLAY and "
                    "WAYLAND_DISPLAY are empty)");
    return Fail("cannot open a window: the X display \"" + x11 + "\" does not answer");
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
