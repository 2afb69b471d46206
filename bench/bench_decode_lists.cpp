// Decoding cost of two long replies: a comment tree of 1,000 comments (250 threads, each a comment
// with a reply that has two replies of its own) and a notification list of 1,000 items. For each,
// bytes to records (Json::decodeBytes, the path every reply takes) against the bare QJsonDocument
// parse of the same bytes (target: at most 1.5 times the parse), and decoding an already parsed
// QJsonDocument. Replies of at least APIClient::backgroundDecodeThreshold bytes are decoded on a
// worker thread; the sizes are printed to show which side of it these fall. Medians of several
// rounds. Build it optimised for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && \
//   cmake --build build/release --target bench_decode_lists && build/release/bench/bench_decode_lists

#include "core/APIClient.h"
#include "core/Comment.h"
#include "core/NotificationList.h"
#include "Measure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int threadCount = 250; // 4 comments per thread
constexpr int notificationCount = 1000;

QJsonObject comment(qint64 id, std::optional<qint64> parent, int depth, QJsonArray replies = {})
{
    QJsonObject o;
    o.insert(QLatin1StringView("id"), id);
    o.insert(QLatin1StringView("issue_id"), qint64(4000 + id % 50));
    o.insert(QLatin1StringView("user_id"), qint64(10 + id % 7));
    o.insert(QLatin1StringView("username"), QStringLiteral("usuario%1").arg(id % 7));
    if (parent)
        o.insert(QLatin1StringView("parent_id"), *parent);
    else
        o.insert(QLatin1StringView("parent_id"), QJsonValue::Null);
    o.insert(QLatin1StringView("text"),
             QStringLiteral("Comentario %1 en el nivel %2: revisado el cuadro eléctrico, falta la tapa.").arg(id).arg(depth));
    o.insert(QLatin1StringView("created_at"), QStringLiteral("2024-02-01T08:%1:00.000Z").arg(id % 60, 2, 10, QChar(u'0')));
    o.insert(QLatin1StringView("replies"), replies);
    return o;
}

QByteArray makeCommentTree()
{
    QJsonArray threads;
    for (int t = 0; t < threadCount; ++t) {
        const qint64 root = 4 * t + 1;
        const QJsonArray leaves{comment(root + 2, root + 1, 2), comment(root + 3, root + 1, 2)};
        threads.append(comment(root, std::nullopt, 0, QJsonArray{comment(root + 1, root, 1, leaves)}));
    }
    return QJsonDocument(threads).toJson(QJsonDocument::Compact);
}

QByteArray makeNotifications()
{
    static const char *const kinds[] = {"comment", "reply", "log"};
    QJsonArray items;
    for (int i = 0; i < notificationCount; ++i) {
        QJsonObject o;
        o.insert(QLatin1StringView("type"), QString::fromLatin1(kinds[i % 3]));
        o.insert(QLatin1StringView("issue_id"), qint64(4000 + i % 90));
        o.insert(QLatin1StringView("issue_title"), QStringLiteral("Tarea número %1: revisar la instalación").arg(i % 90));
        o.insert(QLatin1StringView("created_at"), QStringLiteral("2024-02-01T08:%1:00.000Z").arg(i % 60, 2, 10, QChar(u'0')));
        if (i % 3 == 2) {
            o.insert(QLatin1StringView("action"), QStringLiteral("update_status"));
            o.insert(QLatin1StringView("old_value"), QStringLiteral("open"));
            o.insert(QLatin1StringView("new_value"), QStringLiteral("in_progress"));
        } else {
            o.insert(QLatin1StringView("commenter_username"), QStringLiteral("usuario%1").arg(i % 7));
            o.insert(QLatin1StringView("text_preview"), QStringLiteral("Revisado el cuadro eléctrico, falta la tapa %1").arg(i));
        }
        items.append(o);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
}

void report(const char *what, double ns, qsizetype bytes, int records)
{
    const double seconds = ns / 1e9;
    std::printf("%-34s %9.3f ms/reply  %8.1f MB/s  %10.0f records/s\n", what, ns / 1e6,
                double(bytes) / seconds / 1e6, records / seconds);
}

template<typename T>
bool bench(const char *title, const QByteArray &bytes, int records, const std::function<int(const T &)> &count)
{
    const T decoded = Json::decodeBytes<T>(bytes);
    if (count(decoded) != records) {
        std::fprintf(stderr, "%s: decoded %d records instead of %d\n", title, count(decoded), records);
        return false;
    }
    volatile qsizetype sink = 0;
    const double raw = measure([&] { sink = QJsonDocument::fromJson(bytes).isNull(); });
    const double typed = measure([&] { sink = count(Json::decodeBytes<T>(bytes)); });
    const QJsonValue parsed = Json::parse(bytes);
    const double decodeOnly = measure([&] { sink = count(Json::decode<T>(parsed)); });
    (void)sink;

    std::printf("%s: %d records, %lld bytes (%s the worker-thread threshold of %lld)\n", title, records,
                qlonglong(bytes.size()), bytes.size() >= APIClient::backgroundDecodeThreshold ? "above" : "below",
                qlonglong(APIClient::backgroundDecodeThreshold));
    report("raw QJsonDocument parse", raw, bytes.size(), records);
    report("bytes to records", typed, bytes.size(), records);
    report("records from a parsed QJsonDocument", decodeOnly, bytes.size(), records);
    const double ratio = typed / raw;
    std::printf("bytes to records / raw parse: %.2fx (target at most 1.50x) %s\n", ratio, ratio <= 1.5 ? "OK" : "OVER");
    std::printf("records from a parsed QJsonDocument / raw parse: %.2fx\n\n", decodeOnly / raw);
    return true;
}

int countComments(const QList<Comment> &comments)
{
    int n = 0;
    for (const Comment &c : comments)
        n += 1 + countComments(c.replies);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool ok = bench<QList<Comment>>("comment tree", makeCommentTree(), 4 * threadCount, countComments)
        && bench<NotificationList>("notification list", makeNotifications(), notificationCount,
                                   [](const NotificationList &list) { return int(list.items.size()); });
    return ok ? 0 : 1;
}
