/*
 * Gives Qt's accessibility layer its own descriptions of forms, the help viewer, the application
 * object, line-shaped frames and the help text. InstallFormAccessibility registers one factory
 * function. Qt calls it with an object and a class name, and gets back a new interface, or null to
 * go on looking elsewhere. The interfaces keep no copies of widget state: each query reads the
 * live widget, document or window list, so answers follow the screen without any notification
 * here.
 */
#include "platform/gui/accessibility.h"

#include "platform/gui/form.h"
#include "platform/gui/helpwindow.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QTextBrowser>
#include <QTextCursor>
#include <QWindow>

namespace {

// The role is settled at construction from the form's window type, while the state is worked out
// at each query.
class FormInterface : public QAccessibleWidget {
public:
    explicit FormInterface(TForm* form)
        : QAccessibleWidget(form, form->windowType() == Qt::Dialog ? QAccessible::Dialog
                                                                   : QAccessible::Window)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Modality set on a hidden form does not count: the flag needs both, so a dialog stops
        // being modal as soon as it is hidden.
        state.modal = widget()->isModal() && widget()->isVisible();
        return state;
    }
};

// The application's windows as Qt lists them, less those not shown.
class ApplicationInterface : public QAccessibleApplication {
public:
    // The count, the lookup and the index each build the list anew, so an index holds only until a
    // window is shown or hidden. With three windows, one of them a popup, the count is 2 and
    // child(2) is null.
    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QObject*> shown = Shown();
        return index >= 0 && index < shown.size()
                   ? QAccessible::queryAccessibleInterface(shown[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares the underlying objects, not the interface pointers; an object not in the list
        // gives -1, as null does.
        return child ? int(Shown().indexOf(child->object())) : -1;
    }

private:
    static QList<QObject*> Shown()
    {
        QList<QObject*> shown;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() == Qt::Popup ||
                window->type() == Qt::Desktop)
                continue;
            // The list holds the object behind the window's accessible root, not the QWindow, so
            // that child() and indexOfChild() deal in the same objects.
            if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object())
                shown.push_back(root->object());
        }
        return shown;
    }
};

// The help text: a read-only document. Offsets are the text cursor's
// positions; its own text gives U+FDD0 and U+FDD1 at every table cell, the
// document's plain text a line break.
class HelpTextInterface : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit HelpTextInterface(QTextBrowser* browser)
        : QAccessibleWidget(browser, QAccessible::Document)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast must come before the conversion to void*: the text interface is a second base,
        // at another address than the widget one.
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                                  : QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && QAccessibleWidget::text(t).isEmpty())
            return Browser()->documentTitle();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }

    void selection(int index, int* start, int* end) const override
    {
        // There is at most one selection, index 0; any other index gives the empty range 0 to 0.
        const QTextCursor cursor = Browser()->textCursor();
        *start = index == 0 && cursor.hasSelection() ? cursor.selectionStart() : 0;
        *end = index == 0 && cursor.hasSelection() ? cursor.selectionEnd() : 0;
    }
    int selectionCount() const override { return Browser()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        QTextCursor cursor = Browser()->textCursor();
        cursor.clearSelection();
        // textCursor() returns a copy, so the change shows only once it is set back. The caret
        // stays where it was.
        Browser()->setTextCursor(cursor);
    }
    void setSelection(int, int start, int end) override
    {
        // The anchor goes to start and the caret to end, both clamped: in a text of 100
        // characters, 90 to 120 selects 90 to 100.
        QTextCursor cursor = CursorAt(start);
        cursor.setPosition(Clamped(end), QTextCursor::KeepAnchor);
        Browser()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return Browser()->textCursor().position(); }
    void setCursorPosition(int position) override { Browser()->setTextCursor(CursorAt(position)); }
    // The end is exclusive: text(3, 7) gives the four characters at 3 to 6.
    QString text(int start, int end) const override { return Plain().mid(start, end - start); }
    int characterCount() const override { return int(Plain().size()); }
    QRect characterRect(int offset) const override
    {
        // cursorRect() answers in viewport coordinates, which scroll with the text; callers expect
        // screen coordinates. offsetAtPoint() maps the other way.
        const QRect rect = Browser()->cursorRect(CursorAt(offset));
        return {Browser()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Browser()->cursorForPosition(Browser()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int start, int) override
    {
        // ensureCursorVisible() follows the browser's own cursor, so the caret has to move to
        // start first, which also drops a selection.
        Browser()->setTextCursor(CursorAt(start));
        Browser()->ensureCursorVisible();
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    QTextBrowser* Browser() const { return static_cast<QTextBrowser*>(widget()); }
    QString Plain() const { return Browser()->document()->toPlainText(); }
    // The upper bound is the length itself, not one less, because a cursor may stand after the
    // last character.
    int Clamped(int position) const { return std::clamp(position, 0, characterCount()); }
    QTextCursor CursorAt(int position) const
    {
        // A cursor of its own on the document: moving it leaves the browser's caret alone until
        // setTextCursor() is called.
        QTextCursor cursor(Browser()->document());
        cursor.setPosition(Clamped(position));
        return cursor;
    }
};

// Qt asks this for each class of an object in turn, the most derived first.
QAccessibleInterface* Interface(const QString& className, QObject* object)
{
    // A class derived from TForm gets here too, when Qt's walk up its base classes reaches this
    // name.
    if (className == QLatin1String(TForm::staticMetaObject.className())) {
        auto* form = qobject_cast<TForm*>(object);
        return form ? new FormInterface(form) : nullptr;
    }
    // A plain top-level QWidget is a client area to Qt; the help viewer is a
    // window, named by its title.
    if (className == QLatin1String(HelpWindow::staticMetaObject.className())) {
        auto* help = qobject_cast<HelpWindow*>(object);
        return help ? new QAccessibleWidget(help, QAccessible::Window) : nullptr;
    }
    if (className == QLatin1String("QApplication"))
        return new ApplicationInterface;
    if (className == QLatin1String("QFrame")) {
        auto* frame = qobject_cast<QFrame*>(object);
        if (frame && (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine))
            return new QAccessibleWidget(frame, QAccessible::Separator);
        // Other frames are left to Qt's own handling.
        return nullptr;
    }
    if (className == QLatin1String("QTextBrowser")) {
        auto* browser = qobject_cast<QTextBrowser*>(object);
        // Only a browser inside a help window gets the document interface; others fall through to
        // null.
        if (browser && qobject_cast<HelpWindow*>(browser->window()))
            return new HelpTextInterface(browser);
    }
    return nullptr;
}

} // namespace

void InstallFormAccessibility()
{
    // Qt asks the factory installed last first, so installing again also puts this one back ahead
    // of others added since.
    QAccessible::removeFactory(Interface); // once, however often the program starts up
    QAccessible::installFactory(Interface);
}
