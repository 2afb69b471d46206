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
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <QUrl>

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

    // Depth-first search for a showing object whose name satisfies `match`.
    std::optional<AccessibleRef> find(const AccessibleRef &root, const std::function<bool(const QString &)> &match,
                                      int depth = 0)
    {
        if (depth > 40)
            return std::nullopt;
        for (const AccessibleRef &child : children(root)) {
            if (match(name(child)) && isShowing(child))
                return child;
            if (std::optional<AccessibleRef> found = find(child, match, depth + 1))
                return found;
        }
        return std::nullopt;
    }
    std::optional<AccessibleRef> find(const AccessibleRef &root, const QString &exactName)
    {
        return find(root, [&](const QString &candidate) { return candidate == exactName; });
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
        const QDBusReply<bool> reply = m_bus.call(call, QDBus::Block, 2000);
        return reply.isValid() && reply.value();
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

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

inline QString freeDisplay()
{
    for (int display = 90; display < 140; ++display) {
        if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
            return QStringLiteral(":%1").arg(display);
    }
    return {};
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
