/*
 * Ranks the screens by the area they share with the rectangle, then by centre distance where areas
 * tie.
 */
#include "platform/gui/screens.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace {

qint64 Area(const QRect& rect)
{
    // Widened before multiplying, so a large area cannot overflow an int.
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

} // namespace

QScreen* ScreenUnder(const QRect& rect)
{
    QScreen* best = nullptr;
    // Below any real overlap, so the first screen wins even at 0 and sets bestDistance before it
    // is compared.
    qint64 bestOverlap = -1;
    int bestDistance = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const qint64 overlap = Area(area.intersected(rect));
        const int distance = (area.center() - rect.center()).manhattanLength();
        if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            best = screen;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return best;
}
