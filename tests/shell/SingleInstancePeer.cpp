// A second real process for the single-instance tests.
//
//   SingleInstancePeer SERVER_NAME [URL]
//
// Hands URL to the instance listening on SERVER_NAME and prints "handed-over", or becomes the
// instance itself, prints "listening" and then one "received <id or none> <text>" line per
// message, the id read by the deep-link router. It ends on its own after a while.
#include "shell/DeepLinkRouter.h"
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>

static void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;

    SingleInstance instance(args.at(1));
    if (instance.handOver(args.value(2))) {
        say("handed-over");
        return 0;
    }
    QObject::connect(&instance, &SingleInstance::urlReceived, &app, [](const QString &text) {
        const std::optional<qint64> id = DeepLinkRouter::issueID(QUrl(text));
        say("received " + (id ? QByteArray::number(*id) : QByteArray("none")) + ' ' + text.toUtf8());
    });
    say("listening");
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
