#include "platform/gui/form.h"

#include "platform/gui/application.h"
#include "platform/gui/screens.h"
#include "platform/gui/windowframe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>

// Besides Qt Designer's own properties, a layout carries these dynamic ones:
//   OnClick, OnExit (on controls), OnCreate, OnClose (on the form): the name of
//     the handler slot;
//   fontPixelSize: the font's character height in pixels, which Designer's
//     font property (in points) cannot hold;
//   Align = "alBottom": the control spans the window's bottom edge;
//   Position = "poScreenCenter" (on the form).

namespace {

constexpr int mrCancel = 2;

// How long a window stays on a monitor before it takes its logical size there.
constexpr std::chrono::milliseconds kScreenSettleTime(100);

// Whether `font` is drawn in the face its layout was measured in: the first
// stand-in Qt tries for its Windows face, installed. Asking the font list is
// cheap where measuring a text is not: resolving a font opens its face, and
// shaping a text loads one for each script the text holds.
bool DrawnInLayoutFace(const QFont& font)
{
    for (const auto& [face, substitutes] : JapaneseFaceSubstitutes())
        if (font.family() == face) {
            const QString first = QFont::substitute(face);
            return first.compare(substitutes.front(), Qt::CaseInsensitive) == 0 &&
                   QFontDatabase::hasFamily(first);
        }
    return false;
}

QString ClassName(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

} // namespace

TForm::TForm(TComponent* Owner, Qt::WindowType type)
    : QWidget(dynamic_cast<QWidget*>(Owner), type), TComponent(Owner)
{
    connect(qApp, &QApplication::focusChanged, this, &TForm::FocusChanged);
}

TForm::~TForm()
{
    // Deleting the controls moves the focus; this half-destroyed form must not
    // hear of it.
    disconnect(qApp, nullptr, this, nullptr);
}

void TForm::Build(NativeWindow native)
{
    // setupUi has made the controls and put the layout's dynamic properties on
    // them; here they take effect.
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.push_back(this);
    for (QWidget* widget : widgets)
        ApplyLayoutProperties(widget);
    for (QWidget* widget : widgets)
        FitToText(widget);
    for (QWidget* widget : widgets)
        BindHandlers(widget);
    if (property("Position").toString() == QLatin1String("poScreenCenter"))
        position_ = poScreenCenter;
    PlaceAlignedControls();
    // The layout's size is what its controls need: the window manager is
    // told so in the size hints, and a smaller record opens at this size.
    if (minimumSize().isNull())
        setMinimumSize(size());
    if (native == NativeWindow::BeforeOnCreate)
        MakeNative();
    if (onCreate_.isValid())
        CallHandler(onCreate_, this);
}

void TForm::MakeNative()
{
    // Only this top-level is made native: asking a widget for its ID would
    // make its parent's controls native windows too.
    create();
    frame_ = std::make_unique<WindowFrame>(windowHandle(), ClassName(this));
    screenSettled_ = new QTimer(this);
    screenSettled_->setSingleShot(true);
    screenSettled_->setInterval(kScreenSettleTime);
    connect(screenSettled_, &QTimer::timeout, this, &TForm::KeepLogicalSize);
    connect(windowHandle(), &QWindow::screenChanged, screenSettled_, qOverload<>(&QTimer::start));
}

void TForm::ApplyLayoutProperties(QWidget* widget)
{
    const QVariant pixels = widget->property("fontPixelSize");
    if (pixels.isValid()) {
        QFont font = widget->font();
        font.setPixelSize(pixels.toInt());
        widget->setFont(font);
    }
    if (widget->property("Align").toString() == QLatin1String("alBottom"))
        alignedBottom_.push_back(widget);
}

void TForm::FitToText(QWidget* control)
{
    // The layout's widths hold its texts in the faces it was drawn with; a
    // face of wider glyphs gets the width it needs, a label from its left
    // edge, a button about its centre. Nothing moves where the layout's
    // width is enough.
    auto* label = qobject_cast<QLabel*>(control);
    auto* button = qobject_cast<QAbstractButton*>(control);
    if (!label && !button)
        return;
    const QString text = label ? label->text() : button->text();
    if (text.isEmpty() || DrawnInLayoutFace(control->font()))
        return;
    const QFontMetrics metrics(control->font());
    // The ink, italic's slant included, and the control's own margins; a
    // face without a bold of its own is made bold a pixel wider than its
    // metrics say.
    const int ink =
        std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1) +
        (control->font().bold() ? 1 : 0);
    const int needed = std::max(control->sizeHint().width(),
                                ink + control->width() - control->contentsRect().width());
    if (needed <= control->width())
        return;
    QRect geometry = control->geometry();
    if (button)
        geometry.moveLeft(geometry.left() - (needed - geometry.width()) / 2);
    geometry.setWidth(needed);
    control->setGeometry(geometry);
}

QMetaMethod TForm::Handler(const QByteArray& name) const
{
    const int index = metaObject()->indexOfMethod(name + "(QObject*)");
    if (index < 0)
        throw ELayoutError(ClassName(this).toStdString() + ": the layout names the handler " +
                           name.toStdString() + ", which the class lacks");
    return metaObject()->method(index);
}

void TForm::BindHandlers(QWidget* widget)
{
    for (const QByteArray& event : widget->dynamicPropertyNames()) {
        if (!event.startsWith("On"))
            continue;
        const QMetaMethod handler = Handler(widget->property(event).toByteArray());
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (event == "OnClick" && button) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, handler, button] { CallHandler(handler, button); });
        } else if (event == "OnExit" && widget != this) {
            onExit_[widget] = handler;
        } else if (event == "OnCreate" && widget == this) {
            onCreate_ = handler;
        } else if (event == "OnClose" && widget == this) {
            onClose_ = handler;
        } else {
            throw ELayoutError(ClassName(this).toStdString() + ": " +
                               widget->objectName().toStdString() + " has no event " +
                               event.toStdString());
        }
    }
}

void TForm::CallHandler(const QMetaMethod& handler, QObject* sender)
{
    try {
        handler.invoke(this, Qt::DirectConnection, Q_ARG(QObject*, sender));
    } catch (const Exception& error) {
        Application->ShowException(error);
    }
}

void TForm::FocusChanged(QWidget* old, QWidget* now)
{
    // Focus that goes to another window (activation, a popup, a message box)
    // or nowhere is no exit.
    const auto exit = onExit_.find(old);
    if (exit != onExit_.end() && now && now->window() == old->window())
        CallHandler(exit->second, old);
}

void TForm::PlaceAlignedControls()
{
    for (QWidget* control : alignedBottom_)
        control->setGeometry(0, height() - control->height(), width(), control->height());
}

void TForm::resizeEvent(QResizeEvent* event)
{
    // A size told at another scale than the one the window was given its
    // size at is only the same device pixels read at that scale.
    if (windowHandle() && windowHandle()->devicePixelRatio() == sizeScale_)
        logicalSize_ = size();
    PlaceAlignedControls();
    QWidget::resizeEvent(event);
}

QMargins TForm::Frame() const
{
    // Until the window manager tells its frame, the one expected; a form not
    // yet given its native window expects none.
    return frame_ ? frame_->Expected(false) : QMargins();
}

QRect TForm::WithPending(QRect outer, const Pending& given)
{
    if (given.left)
        outer.moveLeft(*given.left);
    if (given.top)
        outer.moveTop(*given.top);
    if (given.width)
        outer.setWidth(*given.width);
    if (given.height)
        outer.setHeight(*given.height);
    return outer;
}

QRect TForm::OuterOf(const Placing& placing, const QMargins& frame) const
{
    QRect outer = WithPending(placing.client.marginsAdded(frame), placing.given);
    if (placing.centred) {
        // The frame is centred, not the client area inside it: a dialog over
        // the screen its owner is on, a window of its own on the primary one.
        const QWidget* owner = parentWidget();
        const QRect area =
            (owner ? owner->window()->screen() : QGuiApplication::primaryScreen())->geometry();
        outer.moveTo(area.left() + std::max(0, (area.width() - outer.width()) / 2),
                     area.top() + std::max(0, (area.height() - outer.height()) / 2));
    }
    return outer;
}

QRect TForm::Outer() const
{
    if (placedWithoutFrame_ && isVisible())
        return OuterOf(*placedWithoutFrame_, QMargins());
    // The server knows where a shown window is; Qt may have been told otherwise.
    std::optional<QRect> client;
    if (isVisible())
        client = frame_->ClientOnServer();
    QRect outer = client.value_or(geometry()).marginsAdded(Frame());
    // Until the frame is told, the window manager may not have put it in
    // place yet.
    if (client && cornerAsked_ && (!frame_->Margins(false) || frame_->FrameCornerAt(*cornerAsked_)))
        outer.moveTopLeft(*cornerAsked_);
    return WithPending(outer, pending_);
}

void TForm::SetOuter(const QRect& outer, const QMargins& frame)
{
    setGeometry(outer.left() + frame.left(), outer.top() + frame.top(),
                std::max(0, outer.width() - frame.left() - frame.right()),
                std::max(0, outer.height() - frame.top() - frame.bottom()));
}

void TForm::MoveToScreenUnder(const QRect& outer)
{
    // The frame's figures are in the logical pixels of the screen it is to
    // lie on; those of the screen the window is on now may be at another scale.
    QScreen* target = ScreenUnder(outer);
    if (target && target != screen())
        setScreen(target);
}

void TForm::SetOuterValue(std::optional<int> Pending::*value, int to)
{
    pending_.*value = to;
    if (isVisible()) {
        const QRect outer = Outer();
        pending_ = {};
        placedWithoutFrame_.reset();
        cornerAsked_.reset();
        MoveToScreenUnder(outer);
        SetOuter(outer, Frame());
    }
}

int TForm::Top() const
{
    return Outer().top();
}

void TForm::SetTop(int value)
{
    SetOuterValue(&Pending::top, value);
}

int TForm::Left() const
{
    return Outer().left();
}

void TForm::SetLeft(int value)
{
    SetOuterValue(&Pending::left, value);
}

int TForm::Width() const
{
    return Outer().width();
}

void TForm::SetWidth(int value)
{
    SetOuterValue(&Pending::width, value);
}

int TForm::Height() const
{
    return Outer().height();
}

void TForm::SetHeight(int value)
{
    SetOuterValue(&Pending::height, value);
}

void TForm::Place()
{
    // Asked for when the window was made, the frame is waited for only here,
    // and only briefly; where it is not known by then, the window is placed
    // by the frame expected, and nothing is moved or resized once it is
    // mapped: an expected frame that was wrong leaves the frame's far edges
    // off by the difference, where a correction would make the window jump.
    // The window manager is asked to put the frame's corner in place itself,
    // whatever frame it draws.
    const Placing placing{pending_, position_ == poScreenCenter, geometry()};
    MoveToScreenUnder(OuterOf(placing, QMargins()));
    const QMargins frame = frame_->Expected(true);
    const bool told = frame_->Margins(false).has_value();
    pending_ = {};
    position_ = poDesigned;
    placedWithoutFrame_.reset();
    cornerAsked_.reset();
    sizeScale_ = windowHandle()->devicePixelRatio();
    const QRect outer = OuterOf(placing, frame);
    SetOuter(outer, frame);
    logicalSize_ = size();
    if (told)
        return;
    if (!frame_->PlacesCornerItself()) {
        // Qt's own decoration (Wayland) is known once the window is shown.
        placedWithoutFrame_ = placing;
        return;
    }
    // Asked for by the frame's corner, the window has NorthWest gravity and
    // the window manager puts the frame there; asked for by its client area
    // (StaticGravity), the frame would be drawn around that, off by the
    // difference of the frame from the one expected. Widget and native window
    // are given the same geometry, the frame's corner with the client's size,
    // first: a widget shown with a native window of another geometry gives
    // it its client geometry again, by StaticGravity.
    const QRect client(outer.topLeft(), size());
    setGeometry(client);
    windowHandle()->setGeometry(client);
    windowHandle()->setFramePosition(outer.topLeft());
    cornerAsked_ = outer.topLeft();
}

void TForm::FrameChanged(QMargins frame)
{
    if (!placedWithoutFrame_ || !isVisible())
        return;
    const Placing placing = *placedWithoutFrame_;
    placedWithoutFrame_.reset();
    SetOuter(OuterOf(placing, frame), frame);
}

void TForm::KeepLogicalSize()
{
    if (!isVisible() || placedWithoutFrame_ || !frame_->Margins(false) ||
        !windowHandle()->isExposed())
        return;
    const qreal scale = windowHandle()->devicePixelRatio();
    if (scale == sizeScale_ || logicalSize_.isEmpty())
        return;
    sizeScale_ = scale;
    frame_->Resize(logicalSize_.expandedTo(minimumSize()).boundedTo(maximumSize()));
}

void TForm::setVisible(bool visible)
{
    const bool showing = visible && !isVisible();
    if (showing && !frame_)
        MakeNative();
    if (showing)
        Place();
    QWidget::setVisible(visible);
    // A decoration that Qt draws itself (Wayland) is there once it is shown,
    // before anything is drawn.
    if (showing && placedWithoutFrame_) {
        if (const std::optional<QMargins> frame = frame_->Margins(false))
            FrameChanged(*frame);
    }
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the button that has the focus, as on the system the
    // windows were made for; Qt's buttons take only Space outside a QDialog.
    // No button is a default or cancel one, so Escape does nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (enter && !(event->modifiers() & ~Qt::KeypadModifier) && button && button->isEnabled()) {
        button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm::Close()
{
    close();
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (onClose_.isValid())
        CallHandler(onClose_, this);
    event->accept();
    if (modalLoop_)
        modalLoop_->quit();
    Application->FormClosed(this);
}

int TForm::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    modalLoop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
    setWindowModality(Qt::NonModal);
    return mrCancel;
}
