#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setMinimumSize(940, 620);
    window.show();
    return app.exec();
}
