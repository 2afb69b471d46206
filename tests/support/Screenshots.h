#pragma once

// Screenshot tests: a rendered window is checked to be drawn before it is saved.

#include "core/UserDefaults.h"
#include "support/TestSettings.h"
#include "support/TextContrast.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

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

    // Grabs `widget` and saves it as `name`, and notes each text on it that does not read on what it
    // is drawn on (`exempt`: texts drawn faint on purpose), with its place and colours.
    void save(QWidget &widget, const QString &name, const QStringList &exempt = {})
    {
        const QImage image = widget.grab().toImage();
        save(image, name);
        const QStringList faults = unreadableTexts(widget, image, exempt);
        if (faults.isEmpty())
            return;
        // Qt Test cuts long failure messages: the texts go to the log, the failure names the screens.
        qWarning().noquote() << name + QStringLiteral(": texts under %1:1\n    ").arg(minimumTextContrast)
                + faults.join(QStringLiteral("\n    "));
        m_unreadable.append(QStringLiteral("%1 (%2)").arg(name).arg(faults.size()));
    }

    // Fails the test when a screen saved since the last call holds a text under the contrast text
    // needs; called from the test's cleanup(), so every screen of a test function is looked at.
    void verifyTextsRead()
    {
        const QStringList unreadable = std::exchange(m_unreadable, {});
        QVERIFY2(unreadable.isEmpty(), qPrintable(QStringLiteral("texts that do not read (listed above) on ") + unreadable.join(u", ")));
    }

private:
    QTemporaryDir m_temporary;
    QString m_path;
    QStringList m_unreadable;
};

