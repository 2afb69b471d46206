#pragma once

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

// Aborts `reply` once `owner` is destroyed, on the next turn of the event loop. Not at once: a
// widget announces its destruction before its guarded pointers clear, so a coroutine resumed by
// the abort inside that destructor would still see its screen and write into half-destroyed
// members.
void abortWhenDestroyed(QObject *owner, QNetworkReply *reply);
