// Saves a window of the X display named by DISPLAY as a PNG:
//   GrabScreen <file.png> <window id>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool ok = false;
    const WId window = arguments.size() == 3 ? arguments[2].toULongLong(&ok) : 0;
    if (!ok)
        return 2;
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    return !shot.isNull() && shot.save(arguments[1], "PNG") ? 0 : 1;
}
