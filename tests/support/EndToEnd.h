#pragma once

// What the end-to-end tests need to drive the real application binary: a small AT-SPI client that
// finds the app's accessible objects by name and works them (as assistive technology does), the
// fake server's test controls, and a private X server.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <optional>

struct AccessibleRef
{
    QString service;
    QDBusObjectPath path;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const AccessibleRef &ref)
{
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, AccessibleRef &ref)
{
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(AccessibleRef)
Q_DECLARE_METATYPE(QList<AccessibleRef>)

inline constexpr auto accessibleInterface = "org.a11y.atspi.Accessible";

// A small AT-SPI client: finds the application's accessible objects by name and works them.
class AtSpi
{
public:
    bool open()
    {
        QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> address = bus.call(QStringLiteral("GetAddress"));
        if (!address.isValid())
            return false;
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
        return m_bus.isConnected();
    }

    // The root of the application whose accessible name is `name`.
    std::optional<AccessibleRef> application(const QString &name)
    {
        const AccessibleRef registry{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
        for (const AccessibleRef &app : children(registry)) {
            if (this->name(app) == name)
                return app;
        }
        return std::nullopt;
    }

    QList<AccessibleRef> children(const AccessibleRef &ref)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QString::fromLatin1(accessibleInterface),
                                                           QStringLiteral("GetChildren"));
        const QDBusReply<QList<AccessibleRef>> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() ? reply.value() : QList<AccessibleRef>();
    }

    QString name(const AccessibleRef &ref) { return property(ref, QStringLiteral("Name")).toString(); }

    bool isShowing(const AccessibleRef &ref)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QString::fromLatin1(accessibleInterface),
                                                           QStringLiteral("GetState"));
        const QDBusReply<QList<uint>> reply = m_bus.call(call, QDBus::Block, 2000);
        if (!reply.isValid() || reply.value().isEmpty())
            return false;
        constexpr uint showing = 25; // ATSPI_STATE_SHOWING
        return reply.value().at(0) & (1u << showing);
    }

    // The object's rectangle on the screen.
    std::optional<QRect> extents(const AccessibleRef &ref)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Component"),
                                                           QStringLiteral("GetExtents"));
        call << uint(0); // screen coordinates
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        return QRect(x, y, width, height);
    }

    QString roleName(const AccessibleRef &ref)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QString::fromLatin1(accessibleInterface),
                                                           QStringLiteral("GetRoleName"));
        const QDBusReply<QString> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() ? reply.value() : QString();
    }

    // `interface` is an AT-SPI interface ("org.a11y.atspi.Action") or "role:" and a role name
    // ("role:combo box").
    bool implements(const AccessibleRef &ref, const QString &interface)
    {
        if (interface.startsWith(QStringLiteral("role:")))
            return roleName(ref) == interface.mid(5);
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QString::fromLatin1(accessibleInterface),
                                                           QStringLiteral("GetInterfaces"));
        const QDBusReply<QStringList> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() && reply.value().contains(interface);
    }

    // Depth-first search for a showing object whose name satisfies `match` (and, when asked, that
    // takes typed text).
    std::optional<AccessibleRef> find(const AccessibleRef &root, const std::function<bool(const QString &)> &match,
                                      const QString &interface = {}, int depth = 0)
    {
        if (depth > 40)
            return std::nullopt;
        for (const AccessibleRef &child : children(root)) {
            if (match(name(child)) && isShowing(child) && (interface.isEmpty() || implements(child, interface)))
                return child;
            if (std::optional<AccessibleRef> found = find(child, match, interface, depth + 1))
                return found;
        }
        return std::nullopt;
    }
    std::optional<AccessibleRef> find(const AccessibleRef &root, const QString &exactName)
    {
        return find(root, [&](const QString &candidate) { return candidate == exactName; });
    }

    // Every name under `root`, indented by depth (for reading a failing test).
    QStringList dump(const AccessibleRef &root, int depth = 0)
    {
        QStringList lines;
        if (depth > 40)
            return lines;
        for (const AccessibleRef &child : children(root)) {
            lines.append(QString(depth * 2, QLatin1Char(' ')) + name(child) + QStringLiteral(" [") + roleName(child) + QStringLiteral("]")
                         + (isShowing(child) ? QString() : QStringLiteral(" (hidden)")));
            lines += dump(child, depth + 1);
        }
        return lines;
    }

    // What a text field shows (its Text interface), not its name.
    QString text(const AccessibleRef &ref)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Text"),
                                                           QStringLiteral("GetText"));
        call << 0 << -1;
        const QDBusReply<QString> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() ? reply.value() : QString();
    }

    bool setText(const AccessibleRef &ref, const QString &text)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.EditableText"),
                                                           QStringLiteral("SetTextContents"));
        call << text;
        const QDBusReply<bool> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() && reply.value();
    }

    // The first action of a button or menu item: press it.
    bool press(const AccessibleRef &ref)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Action"),
                                                           QStringLiteral("DoAction"));
        call << 0;
        // Not awaited: pressing a button that opens a menu or a dialog answers only once that closes.
        return m_bus.send(call);
    }

private:
    QVariant property(const AccessibleRef &ref, const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << QString::fromLatin1(accessibleInterface) << name;
        const QDBusReply<QDBusVariant> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    QDBusConnection m_bus{QStringLiteral("none")};
};

// The fake server's test controls.
class FakeServer
{
public:
    explicit FakeServer(quint16 port) : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port)) {}

    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = method == "GET" ? m_network.get(request)
                                               : m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000);
        const QJsonObject result = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return result;
    }

    // The REST API as another client of the server uses it; `token` signs the request.
    QJsonDocument api(const QByteArray &method, const QString &path, const QByteArray &body = {}, const QString &token = {},
                      const QByteArray &contentType = "application/json")
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000);
        const QJsonDocument result = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return result;
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

// Registers the accessibility bus's types and gives the loopback port the app was built for, or
// nothing with the reason in `why` when the runs cannot go with this build or on this machine.
inline std::optional<quint16> prepareEndToEnd(const char *&why)
{
    qDBusRegisterMetaType<AccessibleRef>();
    qDBusRegisterMetaType<QList<AccessibleRef>>();
    const QUrl server(QStringLiteral(ORVANTA_DEFAULT_SERVER_URL));
    if (server.host() != QStringLiteral("127.0.0.1") || server.port() <= 0) {
        why = "needs a build with ORVANTA_DEFAULT_SERVER_URL=http://127.0.0.1:<port>";
        return std::nullopt;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        why = "needs Xvfb and node";
        return std::nullopt;
    }
    return quint16(server.port());
}

inline void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

// One run of the real app: the fake server on the port the app was built for, a private X server,
// and the app on it, found on the accessibility bus. Everything stops when the run goes.
//
// With a `home`, the app gets that directory as its HOME, XDG directories and TMPDIR, and its
// standard output and error, with all of its log categories on, go to "app-output.log" in it; the
// directory stays for the caller to read once the run is over. `issuedTokens`, when given, receives every bearer token the fake
// server issued during the run.
class EndToEndRun
{
public:
    EndToEndRun(const QString &nodeDir, const QString &appBinary, quint16 port, const QString &home = {},
                QStringList *issuedTokens = nullptr)
        : control(port), m_nodeDir(nodeDir), m_appBinary(appBinary), m_port(port), m_home(home), m_issuedTokens(issuedTokens)
    {
    }
    ~EndToEndRun()
    {
        // For reading a failure: ORVANTA_E2E_SHOT=<file.png> keeps the last screen (needs xwd and convert).
        const QString shot = qEnvironmentVariable("ORVANTA_E2E_SHOT");
        if (!shot.isEmpty() && !display.isEmpty())
            QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xwd -display %1 -root -silent | convert xwd:- '%2'").arg(display, shot)});
        if (QTest::currentTestFailed() && app.state() == QProcess::Running) {
            m_scope.reset();
            qWarning().noquote() << "What the app showed on the accessibility bus:\n" << dump().join(QLatin1Char('\n'));
        }
        if (m_issuedTokens && server.state() == QProcess::Running) {
            for (const QJsonValue &token : state().value(QStringLiteral("tokens")).toArray())
                m_issuedTokens->append(token.toString());
        }
        stop(app);
        stop(xvfb);
        stop(server);
        if (QTest::currentTestFailed() && !m_home.isEmpty()) {
            QFile output(outputPath());
            if (output.open(QIODevice::ReadOnly))
                qWarning().noquote() << "The app's output:\n" << output.readAll();
        }
    }

    QString outputPath() const { return m_home + QStringLiteral("/app-output.log"); }

    // `arguments` after the port, e.g. "--demo". Closing the server's stdin ends it too.
    bool startServer(const QStringList &arguments = {})
    {
        server.setProgram(QStringLiteral("node"));
        server.setArguments(QStringList{m_nodeDir + QStringLiteral("/fake-server.js"), QString::number(m_port)} + arguments);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        if (!server.waitForStarted())
            return false;
        QByteArray announced;
        // Node takes long to start on a busy machine.
        (void)QTest::qWaitFor([&] {
            return (announced += server.readAllStandardOutput()).contains("LISTENING") || server.state() != QProcess::Running;
        }, 60000);
        return announced.contains("LISTENING");
    }

    // The X server picks a free display itself (tests side by side never clash) and, once it takes
    // connections, writes its number on its standard output.
    bool startDisplay()
    {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1680x1050x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted())
            return false;
        QByteArray number;
        if (!QTest::qWaitFor([&] { return (number += xvfb.readAllStandardOutput()).contains('\n') || xvfb.state() != QProcess::Running; }, 30000)
            || !number.contains('\n'))
            return false;
        display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        return true;
    }

    // Starts the app and waits until it is on the accessibility bus.
    bool startApp()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        if (!m_home.isEmpty()) {
            const struct { const char *variable; const char *path; } places[] = {
                {"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                {"XDG_CACHE_HOME", "/.cache"}, {"XDG_RUNTIME_DIR", "/run"}, {"TMPDIR", "/tmp"}};
            for (const auto &place : places) {
                const QString path = m_home + QString::fromLatin1(place.path);
                if (!QDir().mkpath(path))
                    return false;
                environment.insert(QString::fromLatin1(place.variable), path);
            }
            QFile::setPermissions(m_home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            // Every log line the app can write, for whoever reads the output afterwards.
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("health.debug=true;orvanta.*.debug=true"));
            app.setProcessChannelMode(QProcess::MergedChannels);
            app.setStandardOutputFile(outputPath(), QIODevice::Append);
        } else {
            app.setProcessChannelMode(QProcess::ForwardedChannels);
        }
        app.setProcessEnvironment(environment);
        app.start(m_appBinary, {});
        if (!app.waitForStarted() || !atspi.open())
            return false;
        return QTest::qWaitFor([&] { return (m_root = atspi.application(QStringLiteral("Orvanta"))).has_value(); }, 60000);
    }

    bool start(const QStringList &serverArguments = {}) { return startServer(serverArguments) && startDisplay() && startApp(); }

    // Signs in through the sign-in screen's own entries and button, and waits for the main window.
    bool signIn(const QString &username, const QString &password)
    {
        std::optional<AccessibleRef> enter;
        if (!type(QStringLiteral("Usuario o email"), username, 20000) || !type(QStringLiteral("Contraseña"), password))
            return false;
        if (!QTest::qWaitFor([&] { return (enter = find(QStringLiteral("Entrar"))).has_value(); }, 5000) || !atspi.press(*enter))
            return false;
        return waitFor(QStringLiteral("Cuenta: ") + username, 20000).has_value();
    }

    // The app's showing windows, in the order the app lists them.
    QList<AccessibleRef> windows()
    {
        QList<AccessibleRef> showing;
        if (m_root) {
            for (const AccessibleRef &window : atspi.children(*m_root)) {
                if (atspi.isShowing(window))
                    showing.append(window);
            }
        }
        return showing;
    }
    // From now on every search (find, press, click, type, ...) looks only inside `window`; with
    // nothing, in the whole app again.
    void within(const std::optional<AccessibleRef> &window) { m_scope = window; }

    std::optional<AccessibleRef> find(const QString &name) { return searchRoot() ? atspi.find(*searchRoot(), name) : std::nullopt; }
    std::optional<AccessibleRef> find(const std::function<bool(const QString &)> &match, const QString &interface = {})
    {
        return searchRoot() ? atspi.find(*searchRoot(), match, interface) : std::nullopt;
    }
    std::optional<AccessibleRef> waitFor(const QString &name, int timeoutMs = 10000)
    {
        std::optional<AccessibleRef> found;
        QTest::qWaitFor([&] { return (found = find(name)).has_value(); }, timeoutMs);
        return found;
    }
    std::optional<AccessibleRef> waitFor(const std::function<bool(const QString &)> &match, int timeoutMs = 10000)
    {
        std::optional<AccessibleRef> found;
        QTest::qWaitFor([&] { return (found = find(match)).has_value(); }, timeoutMs);
        return found;
    }
    // Finds the control by name and presses it.
    bool press(const QString &name, int timeoutMs = 10000)
    {
        std::optional<AccessibleRef> control;
        QTest::qWaitFor([&] {
            return searchRoot() && (control = atspi.find(*searchRoot(), [&](const QString &candidate) { return candidate == name; },
                                                         QStringLiteral("org.a11y.atspi.Action")));
        }, timeoutMs);
        return control && atspi.press(*control);
    }
    // Runs xdotool on the private display ("key Down Return", "type text", "mousemove x y click 1").
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        const bool ran = tool.waitForFinished(10000) && tool.exitCode() == 0;
        if (output)
            *output = tool.readAllStandardOutput();
        return ran;
    }
    // The app's X windows that are shown (menus, a combo box's choices and dialogs included), oldest
    // first.
    QList<qulonglong> xWindows()
    {
        QByteArray output;
        (void)xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(app.processId())},
                      &output);
        QList<qulonglong> ids;
        for (const QByteArray &line : output.split('\n')) {
            if (!line.trimmed().isEmpty())
                ids.append(line.trimmed().toULongLong());
        }
        std::sort(ids.begin(), ids.end()); // X hands out window ids in increasing order
        return ids;
    }
    // Waits until the app shows an X window that was not among the `shown` ones (a menu or a dialog
    // came up; one closing meanwhile does not count); with `focused`, also until that window has the
    // keyboard focus (typing goes there).
    bool waitForNewWindow(const QList<qulonglong> &shown, bool focused = false, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] {
            for (const qulonglong id : xWindows()) {
                QByteArray focus;
                if (!shown.contains(id)
                    && (!focused || (xdotool({QStringLiteral("getwindowfocus")}, &focus) && focus.trimmed().toULongLong() == id)))
                    return true;
            }
            return false;
        }, timeoutMs);
    }
    // Raises the app's `index`th shown window, oldest first, above the others: with no window
    // manager on the private display, the windows of the app lie on top of each other.
    bool raiseWindow(int index)
    {
        const QList<qulonglong> ids = xWindows();
        return index < ids.size() && xdotool({QStringLiteral("windowraise"), QString::number(ids.at(index))});
    }
    bool keys(const QStringList &names) { return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")} + names); }

    // Clicks the middle of the showing object named `name` with the pointer, as a user does;
    // with `interface`, only an object that implements it (a control, not its label).
    bool click(const QString &name, int timeoutMs = 10000, const QString &interface = {})
    {
        std::optional<AccessibleRef> target;
        QTest::qWaitFor([&] {
            return searchRoot() && (target = atspi.find(*searchRoot(), [&](const QString &candidate) { return candidate == name; }, interface));
        }, timeoutMs);
        const std::optional<QRect> area = target ? atspi.extents(*target) : std::nullopt;
        if (!area || area->isEmpty())
            return false;
        return clickAt(area->center());
    }
    // The pointer, on the screen of the private display.
    bool clickAt(QPoint point)
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    }
    bool hover(QPoint point) { return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())}); }
    // Presses the button at `from`, moves in a few steps to `to` and lets go there.
    bool drag(QPoint from, QPoint to)
    {
        QStringList arguments{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                              QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            arguments += {QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mousemove"), QString::number(at.x()),
                          QString::number(at.y())};
        }
        arguments += {QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mouseup"), QStringLiteral("1")};
        return xdotool(arguments);
    }

    // Presses the control named `name` inside the showing object named `parent` (one of several
    // "Elegir…" buttons, say).
    bool pressIn(const QString &parent, const QString &name, int timeoutMs = 10000)
    {
        std::optional<AccessibleRef> control;
        QTest::qWaitFor([&] {
            const std::optional<AccessibleRef> container = find(parent);
            return container && (control = atspi.find(*container, [&](const QString &candidate) { return candidate == name; },
                                                      QStringLiteral("org.a11y.atspi.Action")));
        }, timeoutMs);
        return control && atspi.press(*control);
    }

    bool type(const QString &name, const QString &text, int timeoutMs = 10000)
    {
        std::optional<AccessibleRef> field;
        QTest::qWaitFor([&] {
            return searchRoot() && (field = atspi.find(*searchRoot(), [&](const QString &candidate) { return candidate == name; },
                                                       QStringLiteral("org.a11y.atspi.EditableText")));
        }, timeoutMs);
        return field && atspi.setText(*field, text);
    }

    // Types into the field named `name` with the keyboard, as a user does: a click on it, all of
    // its text selected and replaced. (A form that listens for edits only hears typed text.)
    bool typeKeys(const QString &name, const QString &text, int timeoutMs = 10000)
    {
        return click(name, timeoutMs, QStringLiteral("org.a11y.atspi.EditableText")) && keys({QStringLiteral("ctrl+a")})
            && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    // Opens the menu of the button named `button` and chooses an entry with the keyboard (popup
    // menus are not in the accessible tree): `keys` are typed on the private display once the menu
    // is up, e.g. {"Down", "Return"} for its first enabled entry.
    bool chooseFromMenu(const QString &button, const QStringList &keyNames)
    {
        const QList<qulonglong> shown = xWindows();
        return press(button) && waitForNewWindow(shown) && keys(keyNames);
    }

    QStringList dump() { return searchRoot() ? atspi.dump(*searchRoot()) : QStringList(); }

    QJsonObject state() { return control.call("GET", QStringLiteral("/__test/state")); }
    // The app's requests the server saw, oldest first, as "METHOD /path".
    QStringList requestLines()
    {
        QStringList lines;
        for (const QJsonValue &request : state().value(QStringLiteral("requests")).toArray())
            lines.append(request[QStringLiteral("method")].toString() + QLatin1Char(' ') + request[QStringLiteral("path")].toString());
        return lines;
    }

    QProcess server;
    QProcess xvfb;
    QProcess app;
    QString display;
    FakeServer control;
    AtSpi atspi;

private:
    QString m_nodeDir;
    QString m_appBinary;
    const std::optional<AccessibleRef> &searchRoot() const { return m_scope ? m_scope : m_root; }

    quint16 m_port = 0;
    QString m_home;
    QStringList *m_issuedTokens = nullptr;
    std::optional<AccessibleRef> m_root;
    std::optional<AccessibleRef> m_scope;
};
