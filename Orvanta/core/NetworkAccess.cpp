#include "core/NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

QNetworkAccessManager *sharedNetworkAccessManager()
{
    // Owned by the application object, so it outlives every request of the run; made again only
    // if a new application object replaces a destroyed one (tests).
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}
