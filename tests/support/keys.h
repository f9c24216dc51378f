#pragma once

#include <QApplication>
#include <QTest>

namespace testing_support {

// Keys go where the user's would: to the control that has the focus.
inline void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

} // namespace testing_support
