// The real application binary against the stateful fake server (tests/node/fake-server.js): it is
// driven through its own widgets over the desktop's accessibility bus (AT-SPI), the way assistive
// technology drives it, on a private X server.
//
// The app reads its server from the built-in setting, so this test needs a build whose
// ORVANTA_DEFAULT_SERVER_URL is a loopback address with a port (for example
// -DORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:47815); the fake server listens there.
#include "support/EndToEnd.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMap>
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
        const char *why = nullptr;
        const std::optional<quint16> port = prepareEndToEnd(why);
        if (!port)
            QSKIP(why);
        m_port = *port;
    }

    void signInLiveEventAndExpiry()
    {
        // The fake server with one account, a private X server, and the app on it.
        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port, newHome(), &m_issuedTokens);
        QVERIFY(run.startServer());
        run.control.call("POST", u"/__test/users"_s,
                         {{u"username"_s, u"ana"_s}, {u"password"_s, u"secreto123"_s}, {u"email"_s, u"ana@example.com"_s}});
        QVERIFY(run.startDisplay());
        QVERIFY(run.startApp());

        // Sign in through the sign-in screen's own entries and button.
        QVERIFY(run.signIn(u"ana"_s, u"secreto123"_s));

        // The main window: the account menu names the user, the panels are there.
        QVERIFY(run.find(u"Paneles"_s).has_value());
        QVERIFY(!run.find(u"Usuario o email"_s).has_value());

        // The live channel joined with the session's token.
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().size() == 1, 20000);
        const QJsonObject state = run.state();
        QVERIFY(state[u"sockets"_s].toArray().at(0)[u"token"_s].isString());
        const QJsonObject signIn = state[u"requests"_s].toArray().at(0).toObject();
        QCOMPARE(signIn[u"path"_s].toString(), u"/v1/auth/login"_s);
        QCOMPARE(signIn[u"body"_s].toString(), uR"({"username":"ana","password":"secreto123"})"_s);

        // A live event reaches the task list: a task created by someone else is counted at once.
        QVERIFY(run.waitFor(u"Sin resultados"_s, 10000));
        run.control.call("POST", u"/__test/emit"_s,
                         {{u"event"_s, u"issue:created"_s},
                          {u"data"_s, QJsonObject{{u"id"_s, 4242}, {u"title"_s, u"Fuga en la sala 3"_s}, {u"category"_s, u"Agua"_s}}}});
        QVERIFY(run.waitFor(u"1 de 1"_s, 10000));

        // The server stops accepting the session: the next request (a new window's health check,
        // or the 30-second poll) is answered 401 and the app signs out with the notice.
        run.control.call("POST", u"/__test/expire"_s);
        if (std::optional<AccessibleRef> newWindow = run.find(u"Nueva ventana"_s))
            run.atspi.press(*newWindow);
        QVERIFY(run.waitFor(u"Tu sesión ha caducado. Vuelve a iniciar sesión."_s, 45000));
        QVERIFY(run.find(u"Usuario o email"_s).has_value());
        QVERIFY(!run.find(u"Cuenta: ana"_s).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"sockets"_s].toArray().isEmpty(), 10000);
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

        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port, newHome(), &m_issuedTokens);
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
        QList<qulonglong> shown = run.xWindows();
        QVERIFY(run.click(u"Abierta"_s, 10000, u"role:combo box"_s));
        QVERIFY(run.waitForNewWindow(shown)); // the choices come up
        QVERIFY(run.keys({u"Down"_s, u"Return"_s})); // the next status: "En proceso"
        QVERIFY(run.waitFor(u"En proceso"_s, 5000));
        shown = run.xWindows();
        QVERIFY(run.pressIn(u"Foto de resolución"_s, u"Elegir…"_s));
        QVERIFY(run.waitForNewWindow(shown, true)); // the file dialog comes up with its name entry focused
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

    // Plans: draw a zone and place a new task on the plan with the pointer; another client's live
    // events move a pin and add a task to the list.
    void journeyPlanZoneNewTaskAndLiveChanges()
    {
        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port, newHome(), &m_issuedTokens);
        QVERIFY(run.start({u"--demo"_s}));
        QVERIFY(run.signIn(u"lucia"_s, u"orvanta-demo"_s));
        QVERIFY(run.click(u"Plano"_s, 20000, u"role:list item"_s));
        QVERIFY(run.waitFor(u"18 tarea(s)"_s, 20000));
        const std::optional<QRect> plan = planSurface(run);
        QVERIFY(plan);

        // The plan shows the 1600 x 1000 image fitted: plan units run 0..1000 across and 0..625 up.
        const auto onScreen = [&](double x, double y) {
            return QPoint(plan->left() + int(std::lround(x / 1600 * plan->width())), plan->top() + int(std::lround(y / 1000 * plan->height())));
        };
        const auto planUnits = [&](QPoint point) {
            return QPointF(double(point.x() - plan->left()) / plan->width() * 1000, (1 - double(point.y() - plan->top()) / plan->height()) * 625);
        };
        const double tolerance = 1.5 * 1000 / plan->width(); // a pixel and a half

        // A zone: drawing mode, a drag over an empty part of the plan, a name.
        QVERIFY(run.press(u"Dibujar zona"_s));
        QVERIFY(run.waitFor(u"Cancelar dibujo"_s, 5000));
        const QPoint dragFrom = onScreen(720, 420), dragTo = onScreen(1000, 560);
        QVERIFY(run.drag(dragFrom, dragTo));
        QVERIFY(run.type(u"Nombre"_s, u"Zona de paso"_s));
        QVERIFY(run.press(u"Crear"_s));
        QTRY_VERIFY_WITH_TIMEOUT(run.state()[u"zones"_s].toArray().size() == 4, 10000);
        const QJsonObject zone = run.state()[u"zones"_s].toArray().last().toObject();
        QCOMPARE(zone[u"map_id"_s].toInt(), 1);
        QCOMPARE(zone[u"name"_s].toString(), u"Zona de paso"_s);
        const QJsonArray ring = QJsonDocument::fromJson(zone[u"geojson"_s].toString().toUtf8())[u"geometry"_s][u"coordinates"_s][0].toArray();
        QCOMPARE(ring.size(), 5);
        const QPointF corner1 = planUnits(dragFrom), corner2 = planUnits(dragTo);
        const QPointF expectedRing[] = {{corner1.x(), corner2.y()}, {corner2.x(), corner2.y()}, {corner2.x(), corner1.y()},
                                        {corner1.x(), corner1.y()}, {corner1.x(), corner2.y()}};
        for (int i = 0; i < 5; ++i) {
            QVERIFY2(std::abs(ring[i][0].toDouble() - expectedRing[i].x()) <= tolerance
                         && std::abs(ring[i][1].toDouble() - expectedRing[i].y()) <= tolerance,
                     qPrintable(zone[u"geojson"_s].toString()));
        }

        // A new task at a point: placing mode (drawing ends), a click on the plan, the editor comes
        // with the place.
        QVERIFY(run.press(u"Nueva tarea aquí"_s));
        QVERIFY(run.waitFor(u"Dibujar zona"_s, 5000));
        const QPoint placeAt = onScreen(1040, 180);
        QVERIFY(run.clickAt(placeAt));
        QVERIFY(run.typeKeys(u"Título"_s, u"Enchufe suelto junto a la ventana"_s));
        QVERIFY(run.typeKeys(u"Categoría"_s, u"Electricidad"_s));
        QVERIFY(run.typeKeys(u"Descripción"_s, u"Se mueve al enchufar algo."_s));
        QVERIFY(run.press(u"Crear tarea"_s));
        QVERIFY(run.waitFor(u"19 tarea(s)"_s, 15000));
        const QJsonArray issues = run.state()[u"issues"_s].toArray();
        const QJsonObject created = issues.last().toObject();
        QCOMPARE(created[u"title"_s].toString(), u"Enchufe suelto junto a la ventana"_s);
        QCOMPARE(created[u"created_by_username"_s].toString(), u"lucia"_s);
        QCOMPARE(created[u"map_id"_s].toInt(), 1);
        const QPointF placed = planUnits(placeAt);
        QVERIFY2(std::abs(created[u"lng"_s].toDouble() - placed.x()) <= tolerance, qPrintable(QString::number(created[u"lng"_s].toDouble())));
        QVERIFY2(std::abs(created[u"lat"_s].toDouble() - placed.y()) <= tolerance, qPrintable(QString::number(created[u"lat"_s].toDouble())));

        // Someone else moves a pin: "Puerta de emergencia no cierra bien" goes from (1120, 590)
        // to (1200, 300) of the image. Its tooltip comes up at the new place, not at the old one.
        const QString movedTip = u"Puerta de emergencia no cierra bien · Abierta · Crítica"_s;
        const QPoint oldPlace = onScreen(1120, 590), newPlace = onScreen(1200, 300);
        QVERIFY(run.clickAt(onScreen(1300, 150))); // an empty spot: the window is active again after the editor
        QVERIFY(run.hover(oldPlace));
        QVERIFY(run.waitFor(movedTip, 5000));
        run.control.call("POST", u"/__test/issues/3"_s, {{u"lng"_s, 750}, {u"lat"_s, 437.5}});
        QVERIFY(run.hover(oldPlace + QPoint(0, 3)));
        QTRY_VERIFY_WITH_TIMEOUT(!run.find(movedTip), 5000);
        QVERIFY(run.hover(newPlace));
        QVERIFY(run.waitFor(movedTip, 5000));

        // Someone else adds a task on this plan: the plan counts it, and the list shows its row.
        run.control.call("POST", u"/__test/issues"_s,
                         {{u"as"_s, u"marcos"_s}, {u"title"_s, u"Ventana del archivo no cierra"_s}, {u"category"_s, u"Carpintería"_s},
                          {u"description"_s, u"El pestillo está doblado."_s}, {u"map_id"_s, 1}, {u"lng"_s, 300}, {u"lat"_s, 100}});
        QVERIFY(run.waitFor(u"20 tarea(s)"_s, 10000));
        QVERIFY(run.click(u"Tareas"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor(u"Ventana del archivo no cierra"_s, 10000));
        QVERIFY(run.find(u"38 de 38"_s));
    }

    // Notifications and statistics show what the tasks journey did; an administrator creates a
    // user and changes a runtime setting, and a second window of the app shows it at once.
    void journeyNotificationsStatisticsAndAdministration()
    {
        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port, newHome(), &m_issuedTokens);
        QVERIFY(run.start({u"--demo"_s}));

        // What the tasks journey does on task 7 as lucia, done by another client of hers through the
        // server's API: a comment, a reply to marcos and the status "in progress".
        const QString token = run.control.api("POST", u"/v1/auth/login"_s, R"({"username":"lucia","password":"orvanta-demo"})")[u"token"_s].toString();
        QVERIFY(!token.isEmpty());
        const auto statusCounts = [&] {
            QMap<QString, int> counts;
            for (const QJsonValue &issue : run.state()[u"issues"_s].toArray())
                ++counts[issue[u"status"_s].toString()];
            return counts;
        };
        const QMap<QString, int> before = statusCounts();
        run.control.api("POST", u"/v1/issues/7/comments"_s, uR"({"text":"El techo ya está seco."})"_s.toUtf8(), token);
        const QJsonObject marcosComment = run.control.api("GET", u"/v1/issues/7/comments"_s, {}, token)[0].toObject();
        QCOMPARE(marcosComment[u"text"_s].toString(), u"Subo foto del falso techo levantado."_s);
        const QJsonObject reply{{u"text"_s, u"Gracias por la foto."_s}, {u"parent_id"_s, marcosComment[u"id"_s]}};
        run.control.api("POST", u"/v1/issues/7/comments"_s, QJsonDocument(reply).toJson(QJsonDocument::Compact), token);
        run.control.api("PATCH", u"/v1/issues/7"_s,
                        "--part\r\nContent-Disposition: form-data; name=\"status\"\r\n\r\nin_progress\r\n--part--\r\n", token,
                        "multipart/form-data; boundary=part");
        const QMap<QString, int> after = statusCounts();
        QCOMPARE(after[u"open"_s], before[u"open"_s] - 1);
        QCOMPARE(after[u"in_progress"_s], before[u"in_progress"_s] + 1);

        // marcos, who has the task assigned, finds the three changes among his notifications...
        QVERIFY(run.signIn(u"marcos"_s, u"orvanta-demo"_s));
        QVERIFY(run.click(u"Notificaciones"_s, 20000, u"role:list item"_s));
        const QString task = u"Mancha de humedad en el techo del despacho 2.4. "_s;
        for (const QString &summary : {u"lucia comentó: El techo ya está seco."_s, u"lucia respondió: Gracias por la foto."_s,
                                       u"Cambio de estado: open → in_progress"_s}) {
            QVERIFY2(run.waitFor([&](const QString &name) { return name.startsWith(task + summary + u". "_s); }, 10000),
                     qPrintable(summary));
        }
        // ... and the statistics count the task as in progress.
        QVERIFY(run.click(u"Estadísticas"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor(u"Abiertas: %1"_s.arg(after[u"open"_s]), 10000));
        QVERIFY(run.find(u"En proceso: %1"_s.arg(after[u"in_progress"_s])));
        QVERIFY(run.find(u"Resueltas: %1"_s.arg(after[u"resolved"_s])));
        QVERIFY(run.find(u"Total: 36"_s));

        // The administrator creates a user.
        QVERIFY(run.chooseFromMenu(u"Cuenta: marcos"_s, {u"Up"_s, u"Return"_s})); // "Cerrar sesión"
        QVERIFY(run.signIn(u"admin"_s, u"orvanta-demo"_s));
        QVERIFY(run.click(u"Administración"_s, 20000, u"role:list item"_s));
        QVERIFY(run.press(u"Nuevo usuario"_s));
        QVERIFY(run.typeKeys(u"Usuario"_s, u"elena"_s));
        QVERIFY(run.typeKeys(u"Email"_s, u"elena.ruiz@orvanta.test"_s));
        QVERIFY(run.typeKeys(u"Contraseña"_s, m_newUserPassword));
        QVERIFY(run.press(u"Crear usuario"_s));
        QVERIFY(run.waitFor(u"elena, elena.ruiz@orvanta.test"_s, 10000));
        const QJsonArray users = run.state()[u"users"_s].toArray();
        const auto elena = std::find_if(users.begin(), users.end(), [](const QJsonValue &user) { return user[u"username"_s] == u"elena"_s; });
        QVERIFY(elena != users.end());
        QCOMPARE((*elena)[u"email"_s].toString(), u"elena.ruiz@orvanta.test"_s);
        QCOMPARE((*elena)[u"role"_s].toString(), u"user"_s);
        const QJsonArray requests = run.state()[u"requests"_s].toArray();
        const auto create = std::find_if(requests.begin(), requests.end(), [](const QJsonValue &request) {
            return request[u"method"_s] == u"POST"_s && request[u"path"_s] == u"/v1/users"_s;
        });
        QVERIFY(create != requests.end());
        QCOMPARE(QJsonDocument::fromJson((*create)[u"body"_s].toString().toUtf8())[u"password"_s].toString(), m_newUserPassword);

        // A second window, on its runtime settings.
        QCOMPARE(run.windows().size(), 1);
        const AccessibleRef first = run.windows().first();
        QVERIFY(run.chooseFromMenu(u"Archivo"_s, {u"Down"_s, u"Return"_s})); // "Nueva ventana"
        QTRY_COMPARE_WITH_TIMEOUT(run.windows().size(), 2, 10000);
        const AccessibleRef second = run.windows().at(run.windows().at(0).path == first.path ? 1 : 0);
        run.within(second);
        QVERIFY(run.click(u"Administración"_s, 20000, u"role:list item"_s));
        QVERIFY(run.click(u"Configuración"_s, 10000, u"role:check box"_s));
        const auto fieldText = [&](const AccessibleRef &window, const QString &name) {
            const std::optional<AccessibleRef> field = run.atspi.find(window, [&](const QString &candidate) { return candidate == name; },
                                                                      u"org.a11y.atspi.EditableText"_s);
            return field ? run.atspi.text(*field) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(second, u"Máximo de peticiones"_s), u"300"_s, 10000);

        // Back in the first window, the administrator lowers the largest number of requests.
        QVERIFY(run.raiseWindow(0));
        run.within(first);
        QVERIFY(run.click(u"Configuración"_s, 10000, u"role:check box"_s));
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(first, u"Máximo de peticiones"_s), u"300"_s, 10000);
        QVERIFY(run.typeKeys(u"Máximo de peticiones"_s, u"120"_s));
        QVERIFY(run.press(u"Guardar cambios"_s));
        QVERIFY(run.waitFor(u"Guardado. Los clientes conectados se han actualizado en vivo."_s, 10000));
        QCOMPARE(run.state()[u"settings"_s][u"RATE_LIMIT_MAX"_s].toInt(), 120);
        const QJsonArray saves = run.state()[u"requests"_s].toArray();
        const auto patch = std::find_if(saves.begin(), saves.end(), [](const QJsonValue &request) {
            return request[u"method"_s] == u"PATCH"_s && request[u"path"_s] == u"/v1/settings"_s;
        });
        QVERIFY(patch != saves.end());
        QCOMPARE(QJsonDocument::fromJson((*patch)[u"body"_s].toString().toUtf8())[u"RATE_LIMIT_MAX"_s].toInt(), 120);

        // The second window, untouched, shows the new value: the server's live event reloaded it.
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(second, u"Máximo de peticiones"_s), u"120"_s, 10000);
        run.within(std::nullopt);
    }

    // Profile: a new password replaces the token and the live channel reconnects with it; after
    // signing out the new password signs in; a server restart mid-session is ridden out.
    void journeyPasswordChangeSignOutAndServerRestart()
    {
        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port, newHome(), &m_issuedTokens);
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

    // After the journeys: nothing the app wrote in its private homes (settings, caches, preview
    // copies, its standard output and error) holds a bearer token the server issued or a password
    // typed into it. The keyring, which rightly holds the token, is not among them: its daemon
    // keeps its files in the test's own HOME, encrypted with the keyring's password.
    void noTokenOrPasswordInWhatTheAppWrote()
    {
        if (m_runs == 0)
            QSKIP("reads what the journeys before it left behind");
        QVERIFY(!m_issuedTokens.isEmpty());
        QList<std::pair<QString, QByteArray>> secrets;
        for (const QString &token : std::as_const(m_issuedTokens))
            secrets.append({u"a bearer token"_s, token.toUtf8()});
        for (const QString &password : {u"orvanta-demo"_s, u"secreto123"_s, u"otra-clave-2026"_s, m_newUserPassword})
            secrets.append({u"a password"_s, password.toUtf8()});

        QStringList found;
        QStringList read;
        QDirIterator files(m_homes.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!files.fileInfo().isFile() || !file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray contents = file.readAll();
            const QString name = QDir(m_homes.path()).relativeFilePath(path);
            read.append(name);
            for (const auto &[kind, secret] : std::as_const(secrets)) {
                if (contents.contains(secret))
                    found.append(name + u" holds "_s + kind);
            }
        }
        found.removeDuplicates();
        // The scan saw the app's settings and output of every run.
        QVERIFY2(read.filter(u"/.config/Orvanta/Orvanta.conf"_s).size() == m_runs, qPrintable(read.join(u", "_s)));
        QVERIFY2(read.filter(u"/app-output.log"_s).size() == m_runs, qPrintable(read.join(u", "_s)));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u"; "_s)));
    }

private:
    // A private HOME for the next app run, kept until the end for the scan of what the app wrote.
    QString newHome()
    {
        const QString home = m_homes.filePath(u"run-%1"_s.arg(++m_runs));
        return QDir().mkpath(home) ? home : QString();
    }

    // Where the plan itself is on the screen: the surface named "Plano" inside the panel "Plano".
    static std::optional<QRect> planSurface(EndToEndRun &run)
    {
        std::optional<AccessibleRef> surface;
        (void)QTest::qWaitFor([&] {
            const std::optional<AccessibleRef> panel = run.find([](const QString &name) { return name == u"Plano"_s; }, u"role:filler"_s);
            // The panel's title is a label of the same name: the surface is the filler.
            return panel && (surface = run.atspi.find(*panel, [](const QString &name) { return name == u"Plano"_s; }, u"role:filler"_s));
        }, 10000);
        return surface ? run.atspi.extents(*surface) : std::nullopt;
    }

    quint16 m_port = 0;
    QTemporaryDir m_homes;
    int m_runs = 0;
    QStringList m_issuedTokens;
    const QString m_newUserPassword = u"alta-elena-2026"_s;
};

QTEST_MAIN(tst_EndToEnd)
#include "tst_EndToEnd.moc"
