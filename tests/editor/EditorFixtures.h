#pragma once

// What the editor's tests share: a loaded task, a plan image, the body a multipart request should
// carry, and a signed-in session.

#include "core/Issue.h"
#include "core/SessionStore.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// A task as the detail loaded it: on plan 7, assigned to user 5, due on 2024-06-01.
inline Issue loadedTask()
{
    Issue issue;
    issue.id = 41;
    issue.title = QStringLiteral("Fuga en baño");
    issue.category = QStringLiteral("Fontanería");
    issue.description = QStringLiteral("Gotea");
    issue.lat = 250;
    issue.lng = 100.5;
    issue.dueDate = QStringLiteral("2024-06-01");
    issue.mapID = 7;
    issue.assignedTo = 5;
    return issue;
}

// A plain PNG of that size.
inline QByteArray pngImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The expected body (written with {B}) with the boundary the request announced.
inline QByteArray withBoundary(QByteArray expected, const RecordedRequest &request)
{
    const QByteArray prefix = "multipart/form-data; boundary=";
    const QByteArray type = request.header("Content-Type");
    if (!type.startsWith(prefix))
        return "not multipart: " + type;
    return expected.replace("{B}", type.mid(prefix.size()));
}

// Signs "ana" in with the token "tok".
inline void signIn(SessionStore &session)
{
    awaitTask(session.signIn(QStringLiteral("tok"),
                             SessionUser{1, QStringLiteral("ana"), QStringLiteral("ana@example.com"),
                                         QStringLiteral("user"), std::nullopt, std::nullopt}));
}
