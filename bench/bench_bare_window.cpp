// The yardstick of scripts/bench-startup.sh: the barest window built the same way as the app (same
// compiler, flags and linked libraries), shown at the app's minimum size.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setMinimumSize(940, 620);
    window.show();
    return app.exec();
}
