#pragma once

// Runs this test program again in a process of its own, with one more variable in its environment
// (its main() then does what the variable names instead of the tests), its output forwarded:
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
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QCoreApplication::applicationFilePath(), {});
    if (!program.waitForFinished(timeoutMs) || program.exitStatus() != QProcess::NormalExit)
        return -1;
    return program.exitCode();
}
