/*
 * Creates the Qt application and returns the result of OrvantaApp::exec as exit code.
 */
#include "shell/OrvantaApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return OrvantaApp::exec(app);
}
