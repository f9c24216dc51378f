// The yardsticks for the editor's start-up: a Qt Widgets program that shows one
// empty window of the editor's size and does nothing else, or, given "text",
// the same window with one line of Japanese text, which adds the font set-up
// that any window with a caption pays.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(439, 517);
    if (argc > 1 && std::strcmp(argv[1], "text") == 0)
        new QLabel(QStringLiteral("ファイル読み込み"), &window);
    window.show();
    return QApplication::exec();
}
