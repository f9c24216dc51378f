#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QWindow;
struct xcb_connection_t;

// The frame the window manager draws around one top-level window (border and
// title bar: left, top, right and bottom) and where the server has the window,
// both in Qt's logical pixels, whatever the scale.
//
// On X11 the window manager is asked for the frame it will draw
// (_NET_REQUEST_FRAME_EXTENTS) as soon as the native window exists, and the
// answer is waited for only until a short deadline: some managers answer late
// or never, some do not take the request. Until it has said, the frame is
// expected to be the one it drew around this kind of window last time (kept
// in the user's configuration folder, by window manager), else the one most
// of its other windows have, else none. Other platforms give the frame Qt
// knows, which on Wayland is the decoration Qt draws itself, known once the
// window is shown.
class WindowFrame : public QAbstractNativeEventFilter {
public:
    // `window` is created (it has its platform window) and stays for this
    // object's life. `kind` names the sort of window it is (its frame is
    // remembered under it).
    WindowFrame(QWindow* window, QString kind);
    WindowFrame(const WindowFrame&) = delete;
    WindowFrame& operator=(const WindowFrame&) = delete;
    ~WindowFrame() override;

    // The frame as it is known now, or none while the window manager has not
    // said. With `awaitAnswer`, an unanswered request is waited for until its
    // deadline first.
    std::optional<QMargins> Margins(bool awaitAnswer);

    // The frame as it is known now, or else the best guess of it (see above).
    QMargins Expected(bool awaitAnswer);

    // Whether the window manager can be asked to put the frame's outer corner
    // at a place before it has said what the frame is (X11: the window's
    // gravity, NorthWest, makes the asked-for position the frame's).
    bool PlacesCornerItself() const { return connection_ != nullptr; }

    // The client area where the X server has it; none on other platforms.
    // Window managers that send synthetic configure events may tell Qt a
    // position that is not the window's.
    std::optional<QRect> ClientOnServer() const;

    // Whether the X server has the frame's outer corner where a request for
    // `corner` (logical pixels) puts it: at a fractional scale the client's
    // place, rounded on its own, can say a pixel off.
    bool FrameCornerAt(QPoint corner) const;

    // Gives the client area `size` (logical pixels, at the scale of the
    // window's screen now) and nothing else: the window manager keeps the
    // frame's corner where it is. Qt's own resize would ask for the client's
    // place as well and set StaticGravity, which a window manager reading the
    // hints later takes for the client's corner. The minimum and maximum
    // sizes in the hints are given again at this scale.
    void Resize(QSize size);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // The frame the window manager set, in the server's device pixels.
    std::optional<QMargins> ReadExtents() const;
    QMargins Logical(const QMargins& device) const;
    std::optional<QRect> DeviceClientOnServer() const;
    void ScaleSizeHints() const;
    std::optional<QMargins> OthersExtents() const;
    const QString& ManagerName();

    QWindow* window_;
    // X11 only: Qt's connection, the native window and the property's atom.
    xcb_connection_t* connection_ = nullptr;
    uint32_t id_ = 0;
    uint32_t root_ = 0;
    uint32_t extentsAtom_ = 0;
    // In device pixels: the window may move to a screen of another scale.
    std::optional<QMargins> known_;
    // The guess, made once, when it is first needed; the window manager's
    // name (empty for one that is not EWMH's) and this kind of window, under
    // which a told frame is remembered.
    std::optional<QMargins> expected_;
    uint32_t managerCheck_ = 0;
    std::optional<QString> managerName_;
    QString kind_;
    std::optional<std::chrono::steady_clock::time_point> answerDeadline_;
};
