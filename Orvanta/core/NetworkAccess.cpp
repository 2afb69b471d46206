/*
 * Provides the shared network manager and the helpers that bound, collect and abort replies.
 * limitReplySize() and gatherReplyBody() attach handlers to a reply and return shared state, which
 * those handlers fill while the transfer runs; takeReplyBody() then collects the bytes. The
 * handlers hold their own reference to that state, so it stays valid even if the caller lets go
 * first.
 */
#include "core/NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <utility>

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
        // With maxBytes 1000, an announced 1500 aborts before the body is in, and an unannounced
        // body aborts at 1001 bytes; exactly 1000 passes.
        if ((announced.isValid() && announced.toLongLong() > maxBytes) || held > maxBytes) {
            *exceeded = true;
            // The flag is set before this call because abort() emits finished, and a handler
            // running then must already see the reason.
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [check](qint64 received, qint64) { check(received); });
    return exceeded;
}

namespace {

// Appends what `reply` holds now to `body`, without a buffer in between.
void takeAvailable(QNetworkReply &reply, QByteArray &body)
{
    const qint64 available = reply.bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype held = body.size();
    // Grows the body by what is available, reads straight into the new tail, then trims to the
    // bytes really read. A failed read returns -1, which counts as 0 and restores the old size.
    body.resize(held + qsizetype(available));
    const qint64 read = reply.read(body.data() + held, available);
    body.resize(held + qsizetype(std::max<qint64>(read, 0)));
}

} // namespace

std::shared_ptr<ReplyBody> gatherReplyBody(QNetworkReply *reply, qint64 maxBytes)
{
    auto body = std::make_shared<ReplyBody>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, maxBytes] {
        if (body->tooLarge || !reply->isOpen())
            return;
        if (body->bytes.isEmpty()) {
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            // Reserves memory only for an announced size within the limit, so a huge
            // Content-Length can't cause a huge allocation. A missing header reads as 0 and
            // reserves nothing.
            if (announced > 0 && announced <= maxBytes)
                body->bytes.reserve(qsizetype(announced));
        }
        takeAvailable(*reply, body->bytes);
        if (body->bytes.size() > maxBytes) {
            body->tooLarge = true;
            reply->abort();
        }
    });
    return body;
}

QByteArray takeReplyBody(QNetworkReply &reply, ReplyBody &body)
{
    // Picks up bytes that came after the last readyRead handling; an aborted reply may already be
    // closed and can't be read.
    if (reply.isOpen())
        takeAvailable(reply, body.bytes);
    return std::exchange(body.bytes, {});
}

void abortWhenDestroyed(QObject *owner, QNetworkReply *reply)
{
    // The reply is the context object, so the connection disappears if the reply is destroyed
    // before the owner.
    QObject::connect(owner, &QObject::destroyed, reply, &QNetworkReply::abort, Qt::QueuedConnection);
}
