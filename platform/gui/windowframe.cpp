#include "platform/gui/windowframe.h"

#include "platform/gui/registry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// How long the first show may wait for a window manager that takes frame
// requests to answer one, counted from the request. Openbox answers in about
// 4 ms; fluxbox lists the request and never answers, so this is all the wait
// costs it. A window shown before the answer is placed by the frame expected.
constexpr std::chrono::milliseconds kAnswerTime(10);
constexpr std::chrono::milliseconds kPollInterval(1);

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternNow(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The atoms a window's frame is asked about with, interned together the first
// time one is needed: one round trip before the map instead of one each, and
// none for the windows after. They hold for the application's connection.
constexpr std::array<const char*, 6> kAtomNames{"_NET_FRAME_EXTENTS",
                                                "_NET_REQUEST_FRAME_EXTENTS",
                                                "_NET_SUPPORTING_WM_CHECK",
                                                "_NET_SUPPORTED",
                                                "_NET_WM_NAME",
                                                "_NET_CLIENT_LIST"};
xcb_connection_t* internedOn = nullptr;
std::array<xcb_atom_t, kAtomNames.size()> interned{};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const auto* known = std::find_if(kAtomNames.begin(), kAtomNames.end(),
                                     [name](const char* each) { return strcmp(each, name) == 0; });
    if (known == kAtomNames.end())
        return InternNow(connection, name);
    if (internedOn != connection) {
        std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
        for (std::size_t i = 0; i < kAtomNames.size(); ++i)
            cookies[i] =
                xcb_intern_atom(connection, 0, uint16_t(strlen(kAtomNames[i])), kAtomNames[i]);
        for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
            const Reply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(connection, cookies[i], nullptr), &std::free);
            interned[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        // A later application has a connection of its own, perhaps to a
        // server that was reset meanwhile.
        if (!internedOn)
            qAddPostRoutine([] { internedOn = nullptr; });
        internedOn = connection;
    }
    return interned[std::size_t(known - kAtomNames.begin())];
}

// A property asked for now and read later: questions sent together cost one
// round trip to the server instead of one each.
xcb_get_property_cookie_t AskProperty(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type, uint32_t length)
{
    return xcb_get_property(connection, 0, window, property, type, 0, length);
}

Reply<xcb_get_property_reply_t> PropertyAnswer(xcb_connection_t* connection,
                                               xcb_get_property_cookie_t asked)
{
    return {xcb_get_property_reply(connection, asked, nullptr), &std::free};
}

Reply<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type, uint32_t length)
{
    return PropertyAnswer(connection, AskProperty(connection, window, property, type, length));
}

// The one window ID a property holds, or none.
xcb_window_t WindowIn(const Reply<xcb_get_property_reply_t>& reply)
{
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// The four sides a _NET_FRAME_EXTENTS holds, or none.
std::optional<QMargins> ExtentsIn(const Reply<xcb_get_property_reply_t>& reply)
{
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // left, right, top, bottom
    return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
}

enum class Manager {
    None,            // nobody draws frames
    TakesRequests,   // an EWMH window manager that lists _NET_REQUEST_FRAME_EXTENTS
    IgnoresRequests, // one that does not, or any other window manager
};

// Which sort of window manager there is, and its check window (none but for
// an EWMH one).
std::pair<Manager, xcb_window_t> WindowManager(xcb_connection_t* connection, xcb_window_t root,
                                               xcb_atom_t request)
{
    // Asked together; only the check window's own answer waits for them.
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_get_window_attributes_cookie_t askedAttributes =
        xcb_get_window_attributes(connection, root);
    const xcb_get_property_cookie_t askedCheck =
        AskProperty(connection, root, check, XCB_ATOM_WINDOW, 1);
    const xcb_get_property_cookie_t askedSupported =
        AskProperty(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    // A window manager holds SubstructureRedirect on the root, EWMH or not.
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, askedAttributes, nullptr), &std::free);
    const bool redirected =
        attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    const xcb_window_t manager = WindowIn(PropertyAnswer(connection, askedCheck));
    const auto supported = PropertyAnswer(connection, askedSupported);
    // Its check window names itself; a stale property of one that has gone does not.
    if (manager == XCB_WINDOW_NONE ||
        WindowIn(Property(connection, manager, check, XCB_ATOM_WINDOW, 1)) != manager)
        return {redirected ? Manager::IgnoresRequests : Manager::None, XCB_WINDOW_NONE};
    if (!supported || supported->format != 32)
        return {Manager::IgnoresRequests, manager};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / 4;
    return {std::find(atoms, atoms + count, request) != atoms + count ? Manager::TakesRequests
                                                                      : Manager::IgnoresRequests,
            manager};
}

// The frames window managers drew, in device pixels, by the manager's name and
// the kind of window: { "Openbox": { "TForm1": [left, top, right, bottom] } }.
// Read once; a start after the first knows its frame before the map.
const QString kFramesFile = QStringLiteral("frames.json");

QJsonObject& RememberedFrames()
{
    static QJsonObject frames = LoadUserDocument(kFramesFile);
    return frames;
}

std::optional<QMargins> Remembered(const QString& manager, const QString& kind)
{
    const QJsonArray sides = RememberedFrames().value(manager).toObject().value(kind).toArray();
    if (manager.isEmpty() || sides.size() != 4)
        return std::nullopt;
    std::array<int, 4> side{};
    for (int i = 0; i < 4; ++i) {
        // No frame is wider than a screen: anything else was not written here.
        side[i] = sides[i].toInt(-1);
        if (side[i] < 0 || side[i] > 4096)
            return std::nullopt;
    }
    return QMargins(side[0], side[1], side[2], side[3]);
}

void Remember(const QString& manager, const QString& kind, const QMargins& frame)
{
    if (manager.isEmpty() || Remembered(manager, kind) == frame)
        return;
    QJsonObject& frames = RememberedFrames();
    QJsonObject ofManager = frames.value(manager).toObject();
    ofManager.insert(kind, QJsonArray{frame.left(), frame.top(), frame.right(), frame.bottom()});
    frames.insert(manager, ofManager);
    // Lost, it costs one start a frame off by the frame's size.
    SaveUserDocument(kFramesFile, frames);
}

void SendFrameRequest(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                      xcb_atom_t request)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Device pixels to Qt's logical ones, the way Qt itself scales about the
// screen's top-left corner.
struct Scale {
    qreal factor;
    QPoint origin;

    explicit Scale(const QWindow& window)
        : factor(window.devicePixelRatio()),
          origin(window.screen() ? window.screen()->geometry().topLeft() : QPoint())
    {
    }
    int Length(int pixels) const { return int(std::lround(pixels / factor)); }
    QPoint Point(QPoint pixels) const
    {
        return origin + QPoint(Length(pixels.x() - origin.x()), Length(pixels.y() - origin.y()));
    }
    // The exact device place of a logical one, before any rounding.
    QPointF DevicePoint(QPoint logical) const
    {
        return QPointF(origin) + QPointF(logical - origin) * factor;
    }
};

} // namespace

WindowFrame::WindowFrame(QWindow* window, QString kind) : window_(window), kind_(std::move(kind))
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform has an X11 interface too, without a connection.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !x11 || !x11->connection())
        return;
    connection_ = x11->connection();
    id_ = xcb_window_t(window->winId());
    extentsAtom_ = Atom(connection_, "_NET_FRAME_EXTENTS");
    QCoreApplication::instance()->installNativeEventFilter(this);

    const xcb_atom_t request = Atom(connection_, "_NET_REQUEST_FRAME_EXTENTS");
    // The window's root and a frame already told, in one round trip.
    const xcb_query_tree_cookie_t askedTree = xcb_query_tree(connection_, id_);
    const xcb_get_property_cookie_t askedExtents =
        AskProperty(connection_, id_, extentsAtom_, XCB_ATOM_CARDINAL, 4);
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, askedTree, nullptr),
                                             &std::free);
    known_ = ExtentsIn(PropertyAnswer(connection_, askedExtents));
    if (!tree) {
        known_ = QMargins();
        return;
    }
    root_ = tree->root;
    Manager manager = Manager::None;
    std::tie(manager, managerCheck_) = WindowManager(connection_, root_, request);
    if (known_)
        return;
    switch (manager) {
    case Manager::None: known_ = QMargins(); break;
    case Manager::TakesRequests:
        SendFrameRequest(connection_, root_, id_, request);
        answerDeadline_ = std::chrono::steady_clock::now() + kAnswerTime;
        break;
    case Manager::IgnoresRequests: break;
    }
}

WindowFrame::~WindowFrame()
{
    if (connection_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::optional<QMargins> WindowFrame::Margins(bool awaitAnswer)
{
    if (!connection_) {
        // Qt's own decoration (Wayland) is made when the window is first
        // shown; until then a frame of none is no frame known.
        const QMargins margins = window_->frameMargins();
        if (margins.isNull() && !window_->isVisible())
            return std::nullopt;
        return margins;
    }
    // The answer is a property set on the window in the manager's own time.
    while (!known_ && awaitAnswer && answerDeadline_ &&
           std::chrono::steady_clock::now() < *answerDeadline_) {
        std::this_thread::sleep_for(kPollInterval);
        known_ = ReadExtents();
    }
    if (!known_ && answerDeadline_ && std::chrono::steady_clock::now() >= *answerDeadline_)
        answerDeadline_.reset();
    if (!known_)
        return std::nullopt;
    return Logical(*known_);
}

QMargins WindowFrame::Expected(bool awaitAnswer)
{
    if (const std::optional<QMargins> told = Margins(awaitAnswer))
        return *told;
    if (!connection_)
        return {};
    if (!expected_)
        expected_ = Remembered(ManagerName(), kind_);
    if (!expected_)
        expected_ = OthersExtents().value_or(QMargins());
    return Logical(*expected_);
}

const QString& WindowFrame::ManagerName()
{
    // Asked for only when a frame is guessed or told, mostly after the map.
    if (!managerName_) {
        managerName_.emplace();
        const auto reply =
            managerCheck_ == XCB_WINDOW_NONE
                ? Reply<xcb_get_property_reply_t>(nullptr, &std::free)
                : Property(connection_, managerCheck_, Atom(connection_, "_NET_WM_NAME"),
                           XCB_GET_PROPERTY_TYPE_ANY, 64);
        if (reply && reply->format == 8)
            *managerName_ =
                QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                  xcb_get_property_value_length(reply.get()));
    }
    return *managerName_;
}

std::optional<QMargins> WindowFrame::OthersExtents() const
{
    // Most of a window manager's frames are alike; a maximised window, a
    // tool window or one it draws none around is the odd one out.
    const auto list =
        Property(connection_, root_, Atom(connection_, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 1024);
    if (!list || list->format != 32)
        return std::nullopt;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    // All asked at once: one round trip for any number of windows.
    std::vector<xcb_get_property_cookie_t> asked(
        std::size_t(xcb_get_property_value_length(list.get()) / 4));
    for (std::size_t i = 0; i < asked.size(); ++i)
        asked[i] =
            xcb_get_property(connection_, 0, windows[i], extentsAtom_, XCB_ATOM_CARDINAL, 0, 4);
    std::map<std::array<uint32_t, 4>, int> seen;
    for (const xcb_get_property_cookie_t cookie : asked) {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
            continue;
        std::array<uint32_t, 4> e{};
        std::memcpy(e.data(), xcb_get_property_value(reply.get()), sizeof e);
        if (e != std::array<uint32_t, 4>{})
            ++seen[e];
    }
    const auto commonest = std::max_element(
        seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (commonest == seen.end())
        return std::nullopt;
    const std::array<uint32_t, 4>& e = commonest->first;
    // left, right, top, bottom
    return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
}

QMargins WindowFrame::Logical(const QMargins& device) const
{
    // At the scale of the screen the window is on now: a window moved to a
    // monitor of another scale keeps the frame it had, in device pixels.
    const Scale scale(*window_);
    return {scale.Length(device.left()), scale.Length(device.top()), scale.Length(device.right()),
            scale.Length(device.bottom())};
}

std::optional<QMargins> WindowFrame::ReadExtents() const
{
    return ExtentsIn(Property(connection_, id_, extentsAtom_, XCB_ATOM_CARDINAL, 4));
}

std::optional<QRect> WindowFrame::DeviceClientOnServer() const
{
    if (!connection_)
        return std::nullopt;
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id_), nullptr),
        &std::free);
    if (!geometry)
        return std::nullopt;
    const Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id_, geometry->root, 0, 0),
            nullptr),
        &std::free);
    if (!place)
        return std::nullopt;
    return QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
}

std::optional<QRect> WindowFrame::ClientOnServer() const
{
    const std::optional<QRect> client = DeviceClientOnServer();
    if (!client)
        return std::nullopt;
    const Scale scale(*window_);
    return QRect(scale.Point(client->topLeft()),
                 QSize(scale.Length(client->width()), scale.Length(client->height())));
}

bool WindowFrame::FrameCornerAt(QPoint corner) const
{
    const std::optional<QRect> client = DeviceClientOnServer();
    const std::optional<QMargins> extents = ReadExtents();
    if (!client || !extents)
        return false;
    const QPoint device = client->topLeft() - QPoint(extents->left(), extents->top());
    const QPointF wanted = Scale(*window_).DevicePoint(corner);
    return std::abs(device.x() - wanted.x()) <= 0.5 && std::abs(device.y() - wanted.y()) <= 0.5;
}

void WindowFrame::Resize(QSize size)
{
    if (!connection_) {
        window_->resize(size);
        return;
    }
    ScaleSizeHints();
    const qreal factor = window_->devicePixelRatio();
    const std::array<uint32_t, 2> device{uint32_t(std::lround(size.width() * factor)),
                                         uint32_t(std::lround(size.height() * factor))};
    xcb_configure_window(connection_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         device.data());
    xcb_flush(connection_);
}

void WindowFrame::ScaleSizeHints() const
{
    // WM_SIZE_HINTS: flags, four obsolete fields, then the minimum and the
    // maximum size, in device pixels; the rest, the gravity among it, stays.
    constexpr uint32_t kMinSize = 1U << 4, kMaxSize = 1U << 5;
    constexpr int kFields = 18, kMin = 5, kMax = 7;
    const auto reply =
        Property(connection_, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, kFields);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4 * kFields)
        return;
    std::array<uint32_t, kFields> hints{};
    std::memcpy(hints.data(), xcb_get_property_value(reply.get()), sizeof hints);
    const qreal factor = window_->devicePixelRatio();
    const auto put = [&](int at, uint32_t flag, QSize size) {
        if (!(hints[0] & flag))
            return;
        hints[at] = uint32_t(std::min<qreal>(size.width() * factor, QWIDGETSIZE_MAX));
        hints[at + 1] = uint32_t(std::min<qreal>(size.height() * factor, QWIDGETSIZE_MAX));
    };
    put(kMin, kMinSize, window_->minimumSize());
    put(kMax, kMaxSize, window_->maximumSize());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, kFields, hints.data());
}

bool WindowFrame::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window != id_ || notify->atom != extentsAtom_)
        return false;
    if (const std::optional<QMargins> extents = ReadExtents()) {
        known_ = extents;
        answerDeadline_.reset();
        Remember(ManagerName(), kind_, *extents);
    }
    return false;
}
