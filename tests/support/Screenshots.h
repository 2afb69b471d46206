#pragma once

// Screenshot tests: a rendered window is checked to be drawn before it is saved.

#include "core/UserDefaults.h"
#include "support/TestSettings.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// Whether every sampled pixel has the colour of the first (nothing was drawn).
inline bool isBlank(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Runs what a change left pending (layouts, polish, palette and style changes, repaints) before a
// grab.
inline void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// Every rendering starts alike: fresh test settings and the bundled font.
inline void prepareScreenshots()
{
    useTestSettings();
    userDefaults().clear();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
}

// Where a screenshot test writes its pictures: ORVANTA_SCREENSHOT_DIR when set (scripts/screenshots.sh
// keeps them there), otherwise a temporary folder that goes with the test.
class ScreenshotFolder
{
public:
    ScreenshotFolder() : m_path(qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR", m_temporary.path())) { QDir().mkpath(m_path); }
    const QString &path() const { return m_path; }

    // Saves a rendering as `name`; a blank one (nothing was drawn) fails the test.
    void save(const QImage &image, const QString &name) const
    {
        QVERIFY2(!isBlank(image), qPrintable(name));
        QVERIFY2(image.save(QDir(m_path).filePath(name)), qPrintable(name));
    }

private:
    QTemporaryDir m_temporary;
    QString m_path;
};

