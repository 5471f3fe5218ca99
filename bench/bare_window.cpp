// The reference for the whole-program benchmarks: a bare Qt window of the
// host window's size (1100 x 668, frameless) that does nothing but show.
// Its title is the first argument, so a benchmark can find it on screen.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare"));
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(1100, 668);
    window.show();
    return app.exec();
}
