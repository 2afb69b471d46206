#include "core/NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

QNetworkAccessManager *sharedNetworkAccessManager()
{
    // Owned by the application object, so it outlives every request of the run; made again only
    // if a new application object replaces a destroyed one (tests).
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

std::shared_ptr<const bool> limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    auto exceeded = std::make_shared<bool>(false);
    const auto check = [reply, maxBytes, exceeded](qint64 received) {
        if (*exceeded || reply->isFinished())
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        // readyRead is not throttled like downloadProgress, and bytesAvailable counts what a
        // compressed body has grown to.
        const qint64 held = std::max(received, reply->bytesAvailable());
        if ((announced.isValid() && announced.toLongLong() > maxBytes) || held > maxBytes) {
            *exceeded = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [check](qint64 received, qint64) { check(received); });
    return exceeded;
}

void abortWhenDestroyed(QObject *owner, QNetworkReply *reply)
{
    QObject::connect(owner, &QObject::destroyed, reply, &QNetworkReply::abort, Qt::QueuedConnection);
}
