// Decoding cost of a page of 1,000 tasks: bytes to Paginated<Issue> (Json::decodeBytes, the path
// every reply takes) against the bare QJsonDocument parse of the same bytes; the typed decoding
// should cost at most 1.5 times the parse. Decoding an already parsed QJsonDocument is shown too.
// Medians of several rounds. Build it optimised for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && \
//   cmake --build build/release --target bench_decode && build/release/bench/bench_decode

#include "core/Issue.h"
#include "core/Paginated.h"
#include "Measure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int taskCount = 1000;

// A page shaped like the server's: every key present on most tasks, some optionals left out or null.
QByteArray makePage()
{
    static const char *const statuses[] = {"open", "in_progress", "resolved"};
    static const char *const priorities[] = {"low", "medium", "high", "critical"};
    QJsonArray items;
    for (int i = 0; i < taskCount; ++i) {
        QJsonObject o;
        o.insert("id"_L1, qint64(9007199254740000LL + i));
        o.insert("title"_L1, u"Tarea número %1: revisar la instalación"_s.arg(i));
        o.insert("category"_L1, i % 2 ? u"Electricidad"_s : u"Fontanería"_s);
        o.insert("description"_L1, u"Descripción de la tarea %1 con algo más de texto para que pese como una real."_s.arg(i));
        o.insert("lat"_L1, 100.25 + i);
        o.insert("lng"_L1, 900.5 - i);
        o.insert("status"_L1, QString::fromLatin1(statuses[i % 3]));
        o.insert("priority"_L1, QString::fromLatin1(priorities[i % 4]));
        o.insert("photo_url"_L1, u"/uploads/issues/%1/photo.jpg"_s.arg(i));
        o.insert("thumb_url"_L1, u"/uploads/issues/%1/photo_thumb.jpg"_s.arg(i));
        if (i % 3 == 0)
            o.insert("text_url"_L1, u"/uploads/issues/%1/informe.pdf"_s.arg(i));
        if (i % 3 == 2) {
            o.insert("resolution_photo_url"_L1, u"/uploads/issues/%1/fixed.jpg"_s.arg(i));
            o.insert("resolution_thumb_url"_L1, u"/uploads/issues/%1/fixed_thumb.jpg"_s.arg(i));
            o.insert("resolution_text_url"_L1, QJsonValue::Null);
        }
        o.insert("due_date"_L1, i % 5 ? QJsonValue(u"2024-03-%1"_s.arg(1 + i % 28, 2, 10, QChar(u'0'))) : QJsonValue());
        o.insert("created_at"_L1, u"2024-02-01T08:%1:00.000Z"_s.arg(i % 60, 2, 10, QChar(u'0')));
        o.insert("created_by"_L1, qint64(10 + i % 7));
        o.insert("created_by_username"_L1, u"usuario%1"_s.arg(i % 7));
        o.insert("map_id"_L1, qint64(1 + i % 4));
        if (i % 2) {
            o.insert("assigned_to"_L1, qint64(20 + i % 5));
            o.insert("assigned_to_username"_L1, u"técnico%1"_s.arg(i % 5));
        }
        items.append(o);
    }
    QJsonObject page;
    page.insert("items"_L1, items);
    page.insert("page"_L1, 1);
    page.insert("pageSize"_L1, taskCount);
    page.insert("total"_L1, 4 * taskCount);
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

void report(const char *what, double ns, qsizetype bytes)
{
    const double seconds = ns / 1e9;
    std::printf("%-34s %9.3f ms/page  %8.1f MB/s  %10.0f tasks/s\n", what, ns / 1e6,
                double(bytes) / seconds / 1e6, taskCount / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray bytes = makePage();

    // The typed result must be the whole page, or the figures mean nothing.
    const auto page = Json::decodeBytes<Paginated<Issue>>(bytes);
    if (page.items.size() != taskCount) {
        std::fprintf(stderr, "decoded %lld tasks instead of %d\n", qlonglong(page.items.size()), taskCount);
        return 1;
    }

    volatile qsizetype sink = 0;
    const double raw = measure([&] { sink = QJsonDocument::fromJson(bytes).object().size(); });
    const double typed = measure([&] { sink = Json::decodeBytes<Paginated<Issue>>(bytes).items.size(); });
    const QJsonValue parsed = Json::parse(bytes);
    const double decodeOnly = measure([&] { sink = Paginated<Issue>::fromJson(parsed).items.size(); });
    (void)sink;

    std::printf("page of %d tasks, %lld bytes\n", taskCount, qlonglong(bytes.size()));
    report("raw QJsonDocument parse", raw, bytes.size());
    report("bytes to records", typed, bytes.size());
    report("records from a parsed QJsonDocument", decodeOnly, bytes.size());
    const double ratio = typed / raw;
    std::printf("bytes to records / raw parse: %.2fx (target at most 1.50x) %s\n", ratio, ratio <= 1.5 ? "OK" : "OVER");
    std::printf("records from a parsed QJsonDocument / raw parse: %.2fx\n", decodeOnly / raw);
    return 0;
}
