// The demo as a person first meets it: the real app, signed in as the administrator on the demo
// data of the fake server, opens every main screen and each shows that data. With
// ORVANTA_SCREENSHOT_DIR set, every screen is also saved there as a PNG, at the window's default size
// and at 1600x1000, light and dark (the README's pictures are the default size's).
//
// Like the end-to-end journeys, this needs a build whose ORVANTA_DEFAULT_SERVER_URL is a loopback
// address with a port.
#include "support/EndToEnd.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

class tst_DemoScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const char *why = nullptr;
        const std::optional<quint16> port = prepareEndToEnd(why);
        if (!port)
            QSKIP(why);
        m_port = *port;
        m_shots = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    }

    void everyMainScreenShowsTheDemoData()
    {
        EndToEndRun run(QStringLiteral(ORVANTA_NODE_DIR), QStringLiteral(ORVANTA_APP_BINARY), m_port);
        QVERIFY(run.start({u"--demo"_s}));
        QVERIFY(run.signIn(u"admin"_s, u"orvanta-demo"_s));
        if (!m_shots.isEmpty()) {
            // A first start opens the window at its default size.
            QVERIFY(QTest::qWaitFor([&] { return !(m_defaultSize = windowSize(run)).isEmpty(); }, 10000));
        }
        visitEveryScreen(run, u"-light"_s);
        if (QTest::currentTestFailed())
            return;

        // The dark appearance: the app starts again on the stored session.
        stop(run.app);
        QSettings(u"Orvanta"_s, u"Orvanta"_s).setValue(u"app.appearanceMode"_s, u"dark"_s);
        QVERIFY(run.startApp());
        QVERIFY(run.waitFor(u"Cuenta: admin"_s, 20000));
        if (m_shots.isEmpty()) {
            QVERIFY(run.waitFor(u"36 de 36"_s, 20000));
            return;
        }
        visitEveryScreen(run, u"-dark"_s);
    }

private:
    // Every main screen, at the window's default size (the one it first opened at) and at 1600x1000
    // when photographing; once at whatever size the window has otherwise.
    void visitEveryScreen(EndToEndRun &run, const QString &suffix)
    {
        const QStringList sizes = m_shots.isEmpty() ? QStringList{QString()} : QStringList{m_defaultSize, u"1600x1000"_s};
        for (const QString &size : sizes) {
            if (!size.isEmpty())
                QVERIFY(resizeWindow(run, size));
            const QString tail = (size == m_defaultSize ? u"-default"_s : u"-"_s + size) + suffix + u".png"_s;
            visitTaskScreens(run, tail);
            if (QTest::currentTestFailed())
                return;
            visitPanels(run, tail);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The task list, a task with photos, a document and a thread of comments, its editor, the plan
    // and the plan library.
    void visitTaskScreens(EndToEndRun &run, const QString &tail)
    {
        const QString search = u"Buscar título, descripción o autor…"_s;
        QVERIFY(run.click(u"Tareas"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor(u"36 de 36"_s, 20000));
        waitForThumbnails();
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-task-list"_s + tail));

        QVERIFY(run.typeKeys(search, u"despacho 2.4"_s));
        QVERIFY(run.keys({u"Return"_s}));
        QVERIFY(run.waitFor(u"1 de 1"_s, 10000));
        QVERIFY(run.click(u"Mancha de humedad en el techo del despacho 2.4"_s));
        QVERIFY(run.waitFor(u"Subo foto del falso techo levantado."_s, 15000));
        waitForThumbnails();
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-task-detail"_s + tail));

        QVERIFY(run.press(u"Editar"_s));
        QVERIFY(run.waitFor(u"Guardar cambios"_s, 10000));
        waitForThumbnails();
        QVERIFY(photograph(run, u"Editar tarea"_s, u"demo-task-editor"_s + tail));
        QVERIFY(run.press(u"Cancelar"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!run.find(u"Guardar cambios"_s), 10000);

        // Back on the whole list for the next visit.
        QVERIFY(run.press(u"Atrás"_s));
        QVERIFY(run.click(search, 10000, u"org.a11y.atspi.EditableText"_s));
        QVERIFY(run.keys({u"ctrl+a"_s, u"BackSpace"_s, u"Return"_s}));
        QVERIFY(run.waitFor(u"36 de 36"_s, 20000));

        QVERIFY(run.click(u"Plano"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor(u"Planta baja"_s, 15000));
        waitForThumbnails();
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-plan"_s + tail));

        // The plan library lists the plans with their layers under them.
        QVERIFY(run.press(u"Biblioteca"_s));
        QVERIFY(run.waitFor([](const QString &name) { return name.startsWith(u"Instalación eléctrica"_s); }, 15000));
        QVERIFY(!run.find(u"No se pudo completar la operación"_s));
        QVERIFY(photograph(run, u"Biblioteca de planos"_s, u"demo-plan-library"_s + tail));
        QVERIFY(run.press(u"Cerrar"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!run.find(u"Ver planos archivados"_s), 10000);
    }

    // Notifications, statistics and both administration screens.
    void visitPanels(EndToEndRun &run, const QString &tail)
    {
        QVERIFY(run.click(u"Notificaciones"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor([](const QString &name) { return name.contains(u" comentó: "_s) || name.contains(u" respondió: "_s); }, 15000));
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-notifications"_s + tail));
        QVERIFY(run.click(u"Estadísticas"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor(u"Por categoría"_s, 15000));
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-statistics"_s + tail));
        QVERIFY(run.click(u"Administración"_s, 10000, u"role:list item"_s));
        QVERIFY(run.waitFor([](const QString &name) { return name.startsWith(u"lucia, "_s); }, 15000));
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-administration"_s + tail));
        QVERIFY(run.press(u"Configuración"_s));
        QVERIFY(run.waitFor(u"Guardar cambios"_s, 15000));
        QVERIFY(photograph(run, u"Orvanta"_s, u"demo-runtime-settings"_s + tail));
        QVERIFY(run.press(u"Usuarios"_s));
    }

    // The main window's size as the X server has it ("WxH").
    QString windowSize(EndToEndRun &run) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, run.display);
        QProcess query;
        query.setProcessEnvironment(environment);
        query.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Orvanta$"_s, u"getwindowgeometry"_s});
        if (!query.waitForFinished(10000))
            return {};
        const QString output = QString::fromLatin1(query.readAllStandardOutput());
        const qsizetype at = output.indexOf(u"Geometry: "_s);
        return at < 0 ? QString() : output.mid(at + 10).section(u'\n', 0, 0).trimmed();
    }

    bool resizeWindow(EndToEndRun &run, const QString &size) const
    {
        const QStringList sides = size.split(u'x');
        if (sides.size() != 2
            || !run.xdotool({u"search"_s, u"--name"_s, u"^Orvanta$"_s, u"windowsize"_s, sides.at(0), sides.at(1), u"windowmove"_s, u"0"_s, u"0"_s}))
            return false;
        return QTest::qWaitFor([&] { return windowSize(run) == size; }, 10000);
    }

    // Images arrive a moment after the texts that announce their screen.
    void waitForThumbnails() const
    {
        if (!m_shots.isEmpty())
            QTest::qWait(1500);
    }

    // Saves the shown window titled `title` as `file`.
    bool photograph(EndToEndRun &run, const QString &title, const QString &file) const
    {
        if (m_shots.isEmpty())
            return true;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, run.display);
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^"_s + title + u"$"_s});
        if (!search.waitForFinished(10000))
            return false;
        const QStringList windows = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (windows.isEmpty()) {
            qWarning() << "no window" << title << "for" << file;
            return false;
        }
        QProcess grab;
        grab.setProcessEnvironment(environment);
        grab.start(QStringLiteral(ORVANTA_GRAB_SCREEN), {QDir(m_shots).filePath(file), windows.last()});
        return grab.waitForFinished(20000) && grab.exitCode() == 0;
    }

    quint16 m_port = 0;
    QString m_shots;
    QString m_defaultSize;
};

QTEST_MAIN(tst_DemoScreens)
#include "tst_DemoScreens.moc"
