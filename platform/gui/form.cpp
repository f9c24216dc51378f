#include "platform/gui/form.h"

#include "platform/gui/application.h"
#include "platform/gui/windowframe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>

#include <algorithm>

// Besides Qt Designer's own properties, a layout carries these dynamic ones:
//   OnClick, OnExit (on controls), OnCreate, OnClose (on the form): the name of
//     the handler slot;
//   fontPixelSize: the font's character height in pixels, which Designer's
//     font property (in points) cannot hold;
//   Align = "alBottom": the control spans the window's bottom edge;
//   Position = "poScreenCenter" (on the form).

namespace {

constexpr int mrCancel = 2;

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

void TForm::Build()
{
    // setupUi has made the controls and put the layout's dynamic properties on
    // them; here they take effect.
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.push_back(this);
    for (QWidget* widget : widgets)
        ApplyLayoutProperties(widget);
    for (QWidget* widget : widgets)
        BindHandlers(widget);
    if (property("Position").toString() == QLatin1String("poScreenCenter"))
        position_ = poScreenCenter;
    PlaceAlignedControls();
    if (onCreate_.isValid())
        CallHandler(onCreate_, this);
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
    PlaceAlignedControls();
    QWidget::resizeEvent(event);
}

QMargins TForm::Frame() const
{
    // The same frame serves every conversion for the window's whole life, so
    // what is stored is what is restored, also where the window manager does
    // not say.
    if (!frame_)
        frame_ = FrameMarginsBeforeShow(const_cast<TForm*>(this));
    return *frame_;
}

QRect TForm::Outer() const
{
    return geometry().marginsAdded(Frame());
}

void TForm::SetOuter(const QRect& outer)
{
    const QMargins frame = Frame();
    setGeometry(outer.left() + frame.left(), outer.top() + frame.top(),
                std::max(0, outer.width() - frame.left() - frame.right()),
                std::max(0, outer.height() - frame.top() - frame.bottom()));
}

int TForm::Top() const
{
    return Outer().top();
}

void TForm::SetTop(int value)
{
    QRect outer = Outer();
    outer.moveTop(value);
    SetOuter(outer);
}

int TForm::Left() const
{
    return Outer().left();
}

void TForm::SetLeft(int value)
{
    QRect outer = Outer();
    outer.moveLeft(value);
    SetOuter(outer);
}

int TForm::Width() const
{
    return Outer().width();
}

void TForm::SetWidth(int value)
{
    QRect outer = Outer();
    outer.setWidth(value);
    SetOuter(outer);
}

int TForm::Height() const
{
    return Outer().height();
}

void TForm::SetHeight(int value)
{
    QRect outer = Outer();
    outer.setHeight(value);
    SetOuter(outer);
}

void TForm::setVisible(bool visible)
{
    if (visible && !isVisible() && position_ == poScreenCenter) {
        // The frame is centred, not the client area inside it.
        QRect outer = Outer();
        const QRect area = screen()->geometry();
        outer.moveTo(area.left() + std::max(0, (area.width() - outer.width()) / 2),
                     area.top() + std::max(0, (area.height() - outer.height()) / 2));
        SetOuter(outer);
        position_ = poDesigned;
    }
    QWidget::setVisible(visible);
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
