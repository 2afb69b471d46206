// A task's detail with a large comment thread, offscreen, against a local server:
//   bench_comments            for 1,000 and for 100,000 comments, each in a process of its own with
//                             the server in another: the time from showing the detail to the first
//                             paint of the thread with its comments (the request, decoding the reply
//                             and the layout included), the part of it until the comments were
//                             decoded, the time to scroll to the end of the thread and paint it, and
//                             the peak memory of the process.
//   bench_comments serve N    the server alone; prints its port.
//   bench_comments one N PORT one run against that server, printed as one line.
#include "BenchServer.h"
#include "core/AppSettings.h"
#include "core/Issue.h"
#include "core/Json.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "tasks/CommentTree.h"
#include "tasks/IssueDetailView.h"
#include "tasks/IssueDetailViewModel.h"
#include "ui/ScreenRegistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

namespace {

QJsonObject comment(qint64 id, std::optional<qint64> parent, int depth, const QJsonArray &replies = {})
{
    QJsonObject o;
    o.insert(QLatin1StringView("id"), id);
    o.insert(QLatin1StringView("issue_id"), 5);
    o.insert(QLatin1StringView("user_id"), 3 + id % 5);
    o.insert(QLatin1StringView("username"), QStringLiteral("usuario%1").arg(id % 5));
    o.insert(QLatin1StringView("parent_id"), parent ? QJsonValue(*parent) : QJsonValue(QJsonValue::Null));
    // Texts of one to four lines at the detail's width.
    QString text = QStringLiteral("Comentario %1 en el nivel %2: revisado el cuadro eléctrico, falta la tapa. ").arg(id).arg(depth);
    o.insert(QLatin1StringView("text"), text.repeated(1 + int(id % 4)).trimmed());
    o.insert(QLatin1StringView("created_at"), QStringLiteral("2024-02-01T08:%1:00.000Z").arg(id % 60, 2, 10, QChar(u'0')));
    o.insert(QLatin1StringView("replies"), replies);
    return o;
}

// Threads of four: a comment, a reply to it and two replies to that one.
QByteArray makeComments(int count)
{
    QJsonArray threads;
    for (qint64 root = 1; root + 3 <= count; root += 4) {
        const QJsonArray leaves{comment(root + 2, root + 1, 2), comment(root + 3, root + 1, 2)};
        threads.append(comment(root, std::nullopt, 0, QJsonArray{comment(root + 1, root, 1, leaves)}));
    }
    return QJsonDocument(threads).toJson(QJsonDocument::Compact);
}

// Answers the detail's three requests: the task, no history, and the comments.
class DetailServer : public BenchServer
{
public:
    explicit DetailServer(int count)
        : BenchServer([this](const QUrl &target) -> Answer {
            const QString path = target.path();
            return {path.endsWith(QLatin1String("/comments")) ? m_comments
                    : path.endsWith(QLatin1String("/logs"))    ? QByteArray("[]")
                                                                : m_issue};
        })
        , m_comments(makeComments(count))
    {
        Issue issue;
        issue.id = 5;
        issue.title = QStringLiteral("Humedad en la pared norte del almacén");
        issue.description = QStringLiteral("Aparece una mancha de humedad junto a la ventana.");
        issue.category = QStringLiteral("Mantenimiento");
        issue.createdAt = QStringLiteral("2024-02-01T08:00:00.000Z");
        m_issue = QJsonDocument(issue.toJson()).toJson(QJsonDocument::Compact);
    }

private:
    QByteArray m_comments;
    QByteArray m_issue;
};

// Notes the first paint of the thread once it holds `count` comments and some are in view.
class PaintWatch : public QObject
{
public:
    PaintWatch(CommentTree *tree, IssueDetailViewModel *model, qsizetype count)
        : m_tree(tree)
        , m_model(model)
        , m_count(count)
    {
        tree->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_tree && event->type() == QEvent::Paint && m_model->comments().size() == m_count
            && m_tree->commentWidgetCount() > 0 && !m_tree->visibleRegion().isEmpty())
            painted = true;
        return false;
    }

    bool painted = false;

private:
    CommentTree *m_tree;
    IssueDetailViewModel *m_model;
    qsizetype m_count;
};

int one(int count, int port)
{
    AppSettings settings;
    settings.setServerURLString(QStringLiteral("http://127.0.0.1:%1").arg(port));
    SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
    IssueDetailView view(ScreenContext{&settings, &session, nullptr, nullptr, std::make_shared<ScreenRegistry>()}, 5);
    view.resize(1000, 900);
    // The top-level comment count: threads of four.
    const qsizetype threads = count / 4;
    PaintWatch watch(view.commentTree(), view.model(), threads);
    double decodedMs = -1;
    QElapsedTimer timer;
    QObject::connect(view.model(), &IssueDetailViewModel::commentsChanged, &view, [&] {
        if (view.model()->comments().size() == threads && decodedMs < 0)
            decodedMs = timer.nsecsElapsed() / 1e6;
    });
    timer.start();
    view.show();
    while (!watch.painted && timer.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double paintedMs = timer.nsecsElapsed() / 1e6;
    if (!watch.painted)
        return 1;

    // To the end of the thread and painted there.
    auto *scroll = view.findChild<QScrollArea *>(QStringLiteral("content"));
    timer.restart();
    for (int round = 0; round < 3; ++round) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    (void)scroll->viewport()->grab();
    const double endMs = timer.nsecsElapsed() / 1e6;
    const qint64 peak = peakKiB();

    // For comparison: the same comments fetched alone, without decoding them.
    QNetworkAccessManager network;
    timer.restart();
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(settings.serverURLString() + QStringLiteral("/v1/issues/5/comments"))));
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qsizetype bytes = reply->readAll().size();
    const double fetchMs = timer.nsecsElapsed() / 1e6;

    std::printf("%d comments (%.1f MB of JSON): first paint of the thread %.0f ms, of which %.0f ms until the "
                "comments were decoded and %.0f ms laying out and painting the thread; the reply fetched alone "
                "%.0f ms; to the end of the thread and painted %.0f ms; %d comment widgets; peak memory %.0f MB\n",
                count, bytes / 1e6, paintedMs, decodedMs, paintedMs - decodedMs, fetchMs, endMs,
                view.commentTree()->commentWidgetCount(), peak / 1024.0);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray mode = argc > 2 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "serve") {
        DetailServer server(QByteArray(argv[2]).toInt());
        std::printf("%d\n", server.serverPort());
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    if (mode == "decode") {
        const QByteArray bytes = makeComments(QByteArray(argv[2]).toInt());
        QElapsedTimer timer;
        timer.start();
        (void)QJsonDocument::fromJson(bytes);
        const double parseMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const QList<Comment> comments = Json::decodeBytes<QList<Comment>>(bytes);
        std::printf("%.1f MB: raw JSON parse %.0f ms, decoded into comments %.0f ms (%lld threads)\n", bytes.size() / 1e6,
                    parseMs, timer.nsecsElapsed() / 1e6, qlonglong(comments.size()));
        return 0;
    }
    if (mode == "one" && argc > 3)
        return one(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    for (const int count : {1000, 100000}) {
        QProcess server;
        server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("serve"), QString::number(count)});
        server.waitForReadyRead(120'000);
        const QString port = QString::fromLatin1(server.readLine().trimmed());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("one"), QString::number(count), port});
        child.waitForFinished(300'000);
        if (child.exitCode() != 0)
            std::printf("%d comments: the thread was not painted\n", count);
        server.kill();
        server.waitForFinished();
    }
    return 0;
}
