#include "platform/gui/accessibility.h"

#include "platform/gui/form.h"

#include <QAccessibleWidget>

namespace {

// Qt asks this for each class of an object in turn, the most derived first.
QAccessibleInterface* FormInterface(const QString& className, QObject* object)
{
    if (className != QLatin1String(TForm::staticMetaObject.className()))
        return nullptr;
    auto* form = qobject_cast<TForm*>(object);
    return form ? new QAccessibleWidget(form, QAccessible::Window) : nullptr;
}

} // namespace

void InstallFormAccessibility()
{
    QAccessible::removeFactory(FormInterface); // once, however often the program starts up
    QAccessible::installFactory(FormInterface);
}
