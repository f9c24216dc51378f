#include "platform/gui/display.h"

#include "platform/gui/qtoptions.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

std::optional<bool> placesOverride;

// The display a Wayland client connects to when WAYLAND_DISPLAY is not set.
constexpr char kDefaultWayland[] = "wayland-0";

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

std::string ProgramName(const std::vector<std::string>& arguments)
{
    const std::string path = arguments.empty() ? "velmo_e" : arguments.front();
    return path.substr(path.find_last_of('/') + 1);
}

// What Qt says while the QApplication is made waits here: said after all when
// it opens, left unsaid when it fails.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::mutex heldLock;
std::vector<HeldMessage> held;
std::string failureLine;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // Qt found no platform plugin it could load; it would abort now.
        std::fputs(failureLine.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    const std::lock_guard lock(heldLock);
    held.push_back({type, context.category ? context.category : "", text});
}

} // namespace

DisplayChoice ChooseDisplay(const std::vector<std::string>& arguments)
{
    const std::string program = ProgramName(arguments);
    const auto Fail = [&program](const std::string& reason) {
        return DisplayChoice{program + ": " + reason, ""};
    };
    const std::string chosen =
        QtOptionValue(arguments, "platform").value_or(Environment("QT_QPA_PLATFORM"));
    const std::string x11 = QtOptionValue(arguments, "display").value_or(Environment("DISPLAY"));
    const std::string wayland = Environment("WAYLAND_DISPLAY");

    // Wayland chosen: its display, Qt's default when none is set, answers or
    // is named.
    if (chosen.starts_with("wayland")) {
        if (WaylandAnswers(wayland.empty() ? kDefaultWayland : wayland))
            return {};
        if (wayland.empty())
            return Fail(std::string("cannot open a window: WAYLAND_DISPLAY is not set, and the "
                                    "Wayland display \"") +
                        kDefaultWayland + "\" does not answer");
        return Fail("cannot open a window: the Wayland display \"" + wayland +
                    "\" does not answer");
    }
    // Another platform the user chose (offscreen, vnc, ...) is Qt's to open;
    // X11 is checked here, chosen or by default.
    if (!chosen.empty() && !chosen.starts_with("xcb"))
        return {};
    if (!x11.empty() && XServerAnswers(x11))
        return {std::nullopt, chosen.empty() ? "xcb" : ""};
    if (chosen.empty() && !wayland.empty()) {
        if (WaylandAnswers(wayland))
            return {std::nullopt, "wayland"};
        if (x11.empty())
            return Fail("cannot open a window: the Wayland display \"" + wayland +
                        "\" does not answer, and DISPLAY is not set");
        return Fail("cannot open a window: neither the X display \"" + x11 +
                    "\" nor the Wayland display \"" + wayland + "\" answers");
    }
    if (x11.empty() && !chosen.empty())
        return Fail("cannot open a window: DISPLAY is not set, so there is no X display to open");
    if (x11.empty())
        return Fail("cannot open a window: no display is set (DISPLAY and "
                    "WAYLAND_DISPLAY are empty)");
    return Fail("cannot open a window: the X display \"" + x11 + "\" does not answer");
}

QtArguments::QtArguments(const std::vector<std::string>& arguments, const std::string& platform)
    : arguments_(arguments)
{
    if (!platform.empty() && !arguments_.empty())
        arguments_.insert(arguments_.begin() + 1, {"-platform", platform});
    for (std::string& argument : arguments_)
        values_.push_back(argument.data());
    values_.push_back(nullptr);
    count_ = static_cast<int>(arguments_.size());
}

std::vector<std::string> QtArguments::Remaining() const
{
    return {values_.begin(), values_.begin() + count_};
}

std::unique_ptr<QApplication> OpenApplication(QtArguments& arguments)
{
    const std::vector<std::string> given = arguments.Remaining();
    const std::string platform =
        QtOptionValue(given, "platform").value_or(Environment("QT_QPA_PLATFORM"));
    // The display was seen to answer (ChooseDisplay); what failed is Qt's plugin.
    failureLine = ProgramName(given) + ": cannot open a window: no platform plugin" +
                  (platform.empty() ? std::string() : " for \"" + platform + "\"") +
                  " can be loaded\n";
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto application = std::make_unique<QApplication>(arguments.count(), arguments.values());
    qInstallMessageHandler(previous);
    const std::lock_guard lock(heldLock);
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        if (previous)
            previous(message.type, context, message.text);
        else
            qt_message_output(message.type, context, message.text);
    }
    held.clear();
    return application;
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
