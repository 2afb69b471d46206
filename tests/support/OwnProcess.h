#pragma once

// Runs this test program again in a process of its own, with one more variable in its environment
// (its main() then does what the variable names instead of the tests), its output forwarded. In a
// sanitizer build it checks no leaks, whatever else the options say: Qt, fontconfig and D-Bus keep
// allocations for the process's life, which a program ended while at work reports.
//
//   QCOMPARE(runThisProgramWith(u"ORVANTA_EXIT_WHILE_DECODING"_s, u"1"_s), 0);

#include <QCoreApplication>
#include <QProcess>

// The program's exit code; -1 when it crashed or did not end within `timeoutMs` (it is then killed).
inline int runThisProgramWith(const QString &variable, const QString &value, int timeoutMs = 120'000)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0") : sanitizer + QStringLiteral(":detect_leaks=0"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QCoreApplication::applicationFilePath(), {});
    if (!program.waitForFinished(timeoutMs) || program.exitStatus() != QProcess::NormalExit)
        return -1;
    return program.exitCode();
}
