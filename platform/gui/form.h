#pragma once

#include "platform/core/component.h"
#include "platform/core/exceptions.h"

#include <QMargins>
#include <QMetaMethod>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QEventLoop;
class QTimer;
class WindowFrame;

// A layout that does not fit its form class: a handler the class lacks, or an
// event its control does not have. A control the class lacks does not compile.
class ELayoutError : public Exception {
    using Exception::Exception;
};

// When a form gets its native window, and with it the question of its frame
// to the window manager: before OnCreate for a form about to be shown, so the
// answer is on its way while the rest of the start runs; at its first show
// for one that may never be, which then costs no X window and no round trips.
enum class NativeWindow { BeforeOnCreate, AtFirstShow };

// The one way forms come to life. `reference`, when given, names the form
// before its OnCreate runs, as the global instance variables do.
template <class T>
T* MakeForm(TComponent* Owner, T** reference = nullptr,
            NativeWindow native = NativeWindow::BeforeOnCreate);

// The base of every window. A form class also inherits the class that uic
// makes of its layout, <CLASS NAME IN CAPITALS>.ui, and so holds each control
// under its name in the layout. A form is built in two phases by MakeForm: the
// C++ object first, then its controls (setupUi), each handler named in the
// layout bound to the slot of that name; OnCreate runs last. Handlers are
// slots taking the sender, `void Button1Click(QObject* Sender)`.
class TForm : public QWidget, public TComponent {
    Q_OBJECT

public:
    enum TPosition { poDesigned, poScreenCenter };

    ~TForm() override;

    // The outer frame: Top and Left are its top-left corner on the desktop,
    // Width and Height its size with the border and title bar, as the window
    // manager draws them, in logical pixels. The client area is never smaller
    // than the layout made it, on any monitor. Set while the window is hidden,
    // they take effect when it is shown, by the frame known then, or else the
    // frame expected (WindowFrame); the window is neither moved nor resized
    // once it is mapped. Where the expected frame was wrong, a given corner
    // stays in place and the size and a centred frame are off by the
    // difference.
    int Top() const;
    void SetTop(int value);
    int Left() const;
    void SetLeft(int value);
    int Width() const;
    void SetWidth(int value);
    int Height() const;
    void SetHeight(int value);

    // poScreenCenter centres the window on its screen when it is first shown;
    // Position is poDesigned from then on.
    TPosition Position() const { return position_; }
    void SetPosition(TPosition value) { position_ = value; }

    void Close();

    // Shows the form with every other window disabled and returns when it has
    // been closed.
    int ShowModal();

    void setVisible(bool visible) override;

protected:
    // A dialog (Qt::Dialog) is transient for its owner when the owner is a
    // window: the window manager keeps it above the owner and gives it no
    // minimise or maximise button.
    explicit TForm(TComponent* Owner, Qt::WindowType type = Qt::Window);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    template <class T> friend T* MakeForm(TComponent* Owner, T** reference, NativeWindow native);

    void Build(NativeWindow native);
    void MakeNative();
    void ApplyLayoutProperties(QWidget* widget);
    static void FitToText(QWidget* control);
    void BindHandlers(QWidget* widget);
    QMetaMethod Handler(const QByteArray& name) const;
    void FocusChanged(QWidget* old, QWidget* now);
    void PlaceAlignedControls();
    QMargins Frame() const;
    struct Pending {
        std::optional<int> left, top, width, height;
    };
    // How a window is put on the screen when it is shown: the values given
    // while it was hidden, over its client area as it stands.
    struct Placing {
        Pending given;
        bool centred;
        QRect client;
    };
    static QRect WithPending(QRect outer, const Pending& given);
    QRect OuterOf(const Placing& placing, const QMargins& frame) const;
    QRect Outer() const;
    void SetOuter(const QRect& outer, const QMargins& frame);
    void MoveToScreenUnder(const QRect& outer);
    void SetOuterValue(std::optional<int> Pending::*value, int to);
    void Place();
    void FrameChanged(QMargins frame);
    void KeepLogicalSize();

    // Every handler runs here: an Exception it raises is shown with the
    // standard error display, and the program goes on.
    void CallHandler(const QMetaMethod& handler, QObject* sender);

    TPosition position_ = poDesigned;
    QMetaMethod onCreate_;
    QMetaMethod onClose_;
    std::map<QWidget*, QMetaMethod> onExit_;
    std::vector<QWidget*> alignedBottom_;
    QEventLoop* modalLoop_ = nullptr;
    // Asked for as soon as the native window exists; none before.
    std::unique_ptr<WindowFrame> frame_;
    // What was set while the window was hidden, applied when it is shown.
    Pending pending_;
    // Where Qt draws the decoration itself (Wayland), a window is placed as if
    // it had none until it is shown, and then again by it.
    std::optional<Placing> placedWithoutFrame_;
    // The frame's corner the window manager was asked to put in place: read
    // back as asked until the frame is told, and while it is there then.
    std::optional<QPoint> cornerAsked_;
    // The client size in logical pixels at the scale sizeScale_ of the screen
    // it was given on. On X11 a window moved onto a monitor of another scale
    // keeps its device pixels; it is given this size again there once it has
    // stayed on that monitor for a moment (a window manager mapping it may tell
    // a place on another monitor for an instant).
    QSize logicalSize_;
    qreal sizeScale_ = 0;
    QTimer* screenSettled_ = nullptr;
};

template <class T> T* MakeForm(TComponent* Owner, T** reference, NativeWindow native)
{
    std::unique_ptr<T> form(new T(Owner));
    if (reference)
        *reference = form.get();
    try {
        form->setupUi(form.get());
        form->Build(native);
    } catch (...) {
        if (reference)
            *reference = nullptr;
        throw;
    }
    return form.release();
}
