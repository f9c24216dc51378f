// The yardstick for the editor's start-up: a Qt Widgets program that shows one
// empty window of the editor's size and does nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(439, 517);
    window.show();
    return app.exec();
}
