#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// The one network manager of the process. Created on first use on the GUI thread and kept until
// the application object goes away, so it outlives every request (a reply whose manager is gone
// never resumes the coroutine awaiting it).
QNetworkAccessManager *sharedNetworkAccessManager();

// Bounds what `reply` may pile up in memory: it is aborted as soon as its Content-Length promises
// more than maxBytes, or more than maxBytes have arrived, rather than once the whole body sits in
// the reply's buffer. The returned flag reads true once that happened; check it when the reply
// has finished, before its error (the abort leaves a plain "cancelled" one).
std::shared_ptr<const bool> limitReplySize(QNetworkReply *reply, qint64 maxBytes);

// A reply's body as gatherReplyBody() takes it.
struct ReplyBody
{
    QByteArray bytes;
    bool tooLarge = false; // more than its maxBytes came (after decompression): the reply was aborted
};

// Takes `reply`'s body as it arrives into one buffer sized from the announced length: left in the
// reply, a big body sits in thousands of chunks that one read at the end copies into a fresh
// buffer and frees, a long pause of the GUI thread after the last byte. Goes with
// limitReplySize(), which no longer sees a compressed body grow once this drains it: past
// maxBytes of body the reply is aborted here too. Once the reply has finished, takeReplyBody()
// gives the whole body.
std::shared_ptr<ReplyBody> gatherReplyBody(QNetworkReply *reply, qint64 maxBytes);
// What gatherReplyBody() took and what is left in `reply`, moved out of `body`.
QByteArray takeReplyBody(QNetworkReply &reply, ReplyBody &body);

// Aborts `reply` once `owner` is destroyed, on the next turn of the event loop. Not at once: a
// widget announces its destruction before its guarded pointers clear, so a coroutine resumed by
// the abort inside that destructor would still see its screen and write into half-destroyed
// members.
void abortWhenDestroyed(QObject *owner, QNetworkReply *reply);
