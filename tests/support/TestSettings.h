#pragma once

// The application's settings store as tests see it.
//
//   void initTestCase() { useTestSettings(); }
//   void init() { userDefaults().clear(); }
//
// Test mode (QStandardPaths) keeps the files apart from the user's own; the application's names make
// a plain QSettings() (as UpdateChecker uses) the same store that AppSettings and SessionStore name.

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

inline void useTestSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
}

inline QSettings userDefaults()
{
    return QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
}
