// The real application binary against the stateful fake server (tests/node/fake-server.js): it is
// driven through its own widgets over the desktop's accessibility bus (AT-SPI), the way assistive
// technology drives it, on a private X server.
//
// The app reads its server from the built-in setting, so this test needs a build whose
// ORVANTA_DEFAULT_SERVER_URL is a loopback address with a port (for example
// -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:47815); the fake server listens there.
#include "support/EndToEnd.h"

#include <algorithm>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<AccessibleRef>();
        qDBusRegisterMetaType<QList<AccessibleRef>>();
        const QUrl server(QStringLiteral(ORVANTA_DEFAULT_SERVER_URL));
        if (server.host() != u"127.0.0.1"_s || server.port() <= 0)
            QSKIP("needs a build with ORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:<port>");
        m_port = quint16(server.port());
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() || QStandardPaths::findExecutable(u"node"_s).isEmpty())
            QSKIP("needs Xvfb and node");
    }

    void signInLiveEventAndExpiry()
    {
        // The fake server, on the port the app was built for. Closing its stdin ends it too.
        QProcess server;
        server.setProgram(u"node"_s);
        server.setArguments({QStringLiteral(ORVANTA_NODE_DIR) + u"/fake-server.js"_s, QString::number(m_port)});
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        auto stopServer = qScopeGuard([&] { stop(server); });
        QVERIFY(server.waitForStarted());
        QByteArray announced;
        QTRY_VERIFY_WITH_TIMEOUT((announced += server.readAllStandardOutput()).contains("LISTENING"), 10000);
        FakeServer control(m_port);
        control.call("POST", u"/__test/users"_s,
                     {{u"username"_s, u"ana"_s}, {u"password"_s, u"secreto123"_s}, {u"email"_s, u"ana@example.com"_s}});

        // A private X server for the app's windows.
        const QString display = freeDisplay();
        QVERIFY(!display.isEmpty());
        QProcess xvfb;
        xvfb.start(u"Xvfb"_s, {display, u"-screen"_s, u"0"_s, u"1280x900x24"_s, u"-nolisten"_s, u"tcp"_s});
        QVERIFY(xvfb.waitForStarted());
        auto stopXvfb = qScopeGuard([&] { stop(xvfb); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(u"/tmp/.X11-unix/X"_s + display.mid(1)), 10000);

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, display);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(ORVANTA_APP_BINARY), {});
        QVERIFY(app.waitForStarted());
        auto stopApp = qScopeGuard([&] { stop(app); });

        AtSpi atspi;
        QVERIFY(atspi.open());
        std::optional<AccessibleRef> root;
        QTRY_VERIFY_WITH_TIMEOUT((root = atspi.application(u"Orvanta"_s)).has_value(), 20000);

        // Sign in through the sign-in screen's own entries and button.
        std::optional<AccessibleRef> username, password, enter;
        QTRY_VERIFY_WITH_TIMEOUT((username = atspi.find(*root, u"Usuario o email"_s)).has_value(), 20000);
        QVERIFY((password = atspi.find(*root, u"Contraseña"_s)).has_value());
        QVERIFY(atspi.setText(*username, u"ana"_s));
        QVERIFY(atspi.setText(*password, u"secreto123"_s));
        QTRY_VERIFY((enter = atspi.find(*root, u"Entrar"_s)).has_value());
        QVERIFY(atspi.press(*enter));

        // The main window: the account menu names the user, the panels are there.
        QTRY_VERIFY_WITH_TIMEOUT(atspi.find(*root, u"Cuenta: ana"_s).has_value(), 20000);
        QVERIFY(atspi.find(*root, u"Paneles"_s).has_value());
        QVERIFY(!atspi.find(*root, u"Usuario o email"_s).has_value());

        // The live channel joined with the session's token.
        QTRY_VERIFY_WITH_TIMEOUT(control.call("GET", u"/__test/state"_s)[u"sockets"_s].toArray().size() == 1, 20000);
        const QJsonObject state = control.call("GET", u"/__test/state"_s);
        QVERIFY(state[u"sockets"_s].toArray().at(0)[u"token"_s].isString());
        const QJsonObject signIn = state[u"requests"_s].toArray().at(0).toObject();
        QCOMPARE(signIn[u"path"_s].toString(), u"/v1/auth/login"_s);
        QCOMPARE(signIn[u"body"_s].toString(), uR"({"username":"ana","password":"secreto123"})"_s);

        // A live event reaches the task list: a task created by someone else is counted at once.
        QTRY_VERIFY_WITH_TIMEOUT(atspi.find(*root, u"Sin resultados"_s).has_value(), 10000);
        control.call("POST", u"/__test/emit"_s,
                     {{u"event"_s, u"issue:created"_s},
                      {u"data"_s, QJsonObject{{u"id"_s, 4242}, {u"title"_s, u"Fuga en la sala 3"_s}, {u"category"_s, u"Agua"_s}}}});
        QTRY_VERIFY_WITH_TIMEOUT(atspi.find(*root, u"1 de 1"_s).has_value(), 10000);

        // The server stops accepting the session: the next request (a new window's health check,
        // or the 30-second poll) is answered 401 and the app signs out with the notice.
        control.call("POST", u"/__test/expire"_s);
        if (std::optional<AccessibleRef> newWindow = atspi.find(*root, u"Nueva ventana"_s))
            atspi.press(*newWindow);
        QTRY_VERIFY_WITH_TIMEOUT(atspi.find(*root, u"Tu sesión ha caducado. Vuelve a iniciar sesión."_s).has_value(), 45000);
        QVERIFY(atspi.find(*root, u"Usuario o email"_s).has_value());
        QVERIFY(!atspi.find(*root, u"Cuenta: ana"_s).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(control.call("GET", u"/__test/state"_s)[u"sockets"_s].toArray().isEmpty(), 10000);
    }

    // Tasks: filter the list, open a task, comment and reply, change its status and attach a
    // resolution photo; the history grows.
    void journeyFilterOpenCommentReplyAndEdit()
    {
        QTemporaryDir files;
        const QString photo = files.filePath(u"arreglo.png"_s);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QVERIFY(picture.save(photo));

        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port);
        QVERIFY(run.start({u"--demo"_s}));
        QVERIFY(run.signIn(u"lucia"_s, u"orvanta-demo"_s));
        const QString task = u"Mancha de humedad en el techo del despacho 2.4"_s;
        QVERIFY(run.waitFor(u"36 de 36"_s, 20000));

        // Search: typed, then Return commits it.
        QVERIFY(run.click(u"Buscar título, descripción o autor…"_s));
        QVERIFY(run.xdotool({u"type"_s, u"humedad"_s}));
        QVERIFY(run.keys({u"Return"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"requests"_s].toArray().last()[u"query"_s].toString().contains(u"q=humedad"_s), 10000);
        QVERIFY(run.waitFor(u"2 de 2"_s, 10000));
        QVERIFY(!run.find(u"Fuga de agua en el baño de la segunda planta"_s));

        // Open the task from its row.
        QVERIFY(run.click(task));
        QVERIFY(run.waitFor(u"Subo foto del falso techo levantado."_s, 15000));

        // A comment, then a reply to the first comment.
        QVERIFY(run.type(u"Escribe un comentario…"_s, u"El techo ya está seco."_s));
        QVERIFY(run.press(u"Comentar"_s));
        QVERIFY(run.waitFor(u"El techo ya está seco."_s, 10000));
        QVERIFY(run.press(u"Responder"_s));
        QVERIFY(run.type(u"Responder a marcos…"_s, u"Gracias por la foto."_s));
        QVERIFY(run.press(u"Enviar respuesta"_s));
        QVERIFY(run.waitFor(u"Gracias por la foto."_s, 10000));
        QJsonArray requests = run.state()[u"requests"_s].toArray();
        QStringList commentBodies;
        for (const QJsonValue &request : requests) {
            if (request[u"method"_s] == u"POST"_s && request[u"path"_s] == u"/v1/issues/7/comments"_s)
                commentBodies.append(request[u"body"_s].toString());
        }
        QCOMPARE(commentBodies.size(), 2);
        QCOMPARE(commentBodies.at(0), uR"({"text":"El techo ya está seco."})"_s);
        QVERIFY(commentBodies.at(1).startsWith(uR"({"text":"Gracias por la foto.","parent_id":)"_s));

        // Edit: status "En proceso" and a resolution photo.
        QVERIFY(run.press(u"Editar"_s));
        // A combo box reads as its current choice on the accessibility bus.
        QVERIFY(run.click(u"Abierta"_s, 10000, u"role:combo box"_s));
        QTest::qWait(700); // the choices come up
        QVERIFY(run.keys({u"Down"_s, u"Return"_s})); // the next status: "En proceso"
        QVERIFY(run.waitFor(u"En proceso"_s, 5000));
        QVERIFY(run.pressIn(u"Foto de resolución"_s, u"Elegir…"_s));
        QTest::qWait(1000); // the file dialog comes up with its name entry focused
        QVERIFY(run.xdotool({u"type"_s, photo}));
        QVERIFY(run.keys({u"Return"_s}));
        QVERIFY(run.waitFor([](const QString &name) { return name.startsWith(u"arreglo.png"_s); }, 10000));
        QVERIFY(run.press(u"Guardar cambios"_s));
        QVERIFY(run.waitFor(u"open → in_progress"_s, 15000));

        const QJsonArray issues = run.state()[u"issues"_s].toArray();
        const auto saved = std::find_if(issues.begin(), issues.end(), [](const QJsonValue &i) { return i[u"id"_s] == 7; });
        QVERIFY(saved != issues.end());
        QCOMPARE((*saved)[u"status"_s].toString(), u"in_progress"_s);
        QVERIFY((*saved)[u"resolution_photo_url"_s].isString());
    }

    // Profile: a new password replaces the token and the live channel reconnects with it; after
    // signing out the new password signs in; a server restart mid-session is ridden out.
    void journeyPasswordChangeSignOutAndServerRestart()
    {
        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port);
        QVERIFY(run.start({u"--demo"_s}));
        QVERIFY(run.signIn(u"marcos"_s, u"orvanta-demo"_s));
        QTRY_COMPARE_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().size(), 1, 20000);
        const QString firstToken = run.state()[u"sockets"_s][0][u"token"_s].toString();

        QVERIFY(run.chooseFromMenu(u"Cuenta: marcos"_s, {u"Down"_s, u"Return"_s})); // "Editar perfil…"
        QVERIFY(run.type(u"Contraseña actual"_s, u"orvanta-demo"_s));
        QVERIFY(run.type(u"Nueva contraseña (dejar en blanco para no cambiarla)"_s, u"otra-clave-2026"_s));
        QVERIFY(run.press(u"Guardar cambios"_s));
        QVERIFY(run.waitFor(u"Perfil actualizado."_s, 10000));

        // The server saw the change; the channel now runs on the new token, the old one is gone.
        const QJsonArray requests = run.state()[u"requests"_s].toArray();
        const auto patch = std::find_if(requests.begin(), requests.end(), [](const QJsonValue &r) {
            return r[u"method"_s] == u"PATCH"_s && r[u"path"_s] == u"/v1/auth/me"_s;
        });
        QVERIFY(patch != requests.end());
        QVERIFY((*patch)[u"body"_s].toString().contains(uR"("newPassword":"otra-clave-2026")"_s));
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().size() == 1
                                     && run.state()[u"sockets"_s][0][u"token"_s].toString() != firstToken,
                                 20000);
        QVERIFY(run.press(u"Cerrar"_s));

        // Sign out, and back in with the new password.
        QVERIFY(run.chooseFromMenu(u"Cuenta: marcos"_s, {u"Up"_s, u"Return"_s})); // "Cerrar sesión"
        QVERIFY(run.waitFor(u"Usuario o email"_s, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().isEmpty(), 10000);
        QVERIFY(run.signIn(u"marcos"_s, u"otra-clave-2026"_s));
        QTRY_COMPARE_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().size(), 1, 20000);

        // The server goes away for a few seconds and comes back: the app reconnects and goes on.
        run.control.call("POST", u"/__test/outage"_s, {{u"ms"_s, 3000}});
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().size() == 1, 30000);
        run.control.call("POST", u"/__test/issues"_s,
                         {{u"as"_s, u"lucia"_s}, {u"title"_s, u"Tras el reinicio"_s}, {u"category"_s, u"Limpieza"_s},
                          {u"description"_s, u"Creada mientras la app seguía abierta."_s}});
        QVERIFY(run.waitFor([](const QString &name) { return name.contains(u"Tras el reinicio"_s); }, 15000));
        QVERIFY(run.find(u"Cuenta: marcos"_s));
    }

private:
    quint16 m_port = 0;
};

QTEST_MAIN(tst_EndToEnd)
#include "tst_EndToEnd.moc"
