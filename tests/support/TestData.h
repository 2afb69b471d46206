#pragma once

// Files next to the tests: tests/<subsystem>/data, the folder ORVANTA_TEST_DATA_DIR names for each
// test executable.
//
//   const Issue issue = Json::decodeBytes<Issue>(fixture(u"issue_full.json"_s));
//   server.enqueue(RecordingServer::Reply::json(200, fixture(u"api/login.json"_s)));

#include <QByteArray>
#include <QFile>
#include <QString>

// The file's bytes without the white space around them (an editor's final newline), so a reply
// served from it is exactly the JSON text. A missing file stops the test executable: every test
// after it would fail for that one reason.
inline QByteArray fixture(const QString &path)
{
    QFile file(QStringLiteral(ORVANTA_TEST_DATA_DIR "/") + path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(path));
    return file.readAll().trimmed();
}
