// screens_probe
// Prints the screens Qt's platform makes of the display, the primary one
// first, one a line: "NAME LEFT TOP WIDTH HEIGHT SCALE", the geometry in
// Qt's logical pixels. A script asks it whether Qt sees the monitors the
// server was given, at the scales it was asked for.
#include <QGuiApplication>
#include <QList>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    const QGuiApplication application(argc, argv);
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (screens.removeOne(primary))
        screens.prepend(primary);
    for (const QScreen* screen : screens) {
        const QRect area = screen->geometry();
        std::printf("%s %d %d %d %d %g\n", qPrintable(screen->name()), area.left(), area.top(),
                    area.width(), area.height(), screen->devicePixelRatio());
    }
    return 0;
}
