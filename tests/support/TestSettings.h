#pragma once

// The application's settings store as tests see it.
//
//   void initTestCase() { useTestSettings(); }
//   void init() { userDefaults().clear(); }
//
// Test mode (QStandardPaths) keeps the files apart from the user's own; userDefaults() is the
// application's own store (core/UserDefaults.h). The application's names are set as the app sets them.

#include "core/UserDefaults.h"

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

