// The task list at scale, offscreen:
//   bench_issue_list          10,000 tasks as 200 pages, then 1,000 live updates and 1,000 live
//                             creations: time and rows touched per event; data() calls and time to
//                             paint one screen of rows, for a list of 10 and one of 10,000.
//   bench_issue_list memory   peak memory of the "Tareas" screen after scrolling through 1,000 tasks
//                             (20 pages from a local server, with a thumbnail each) beside the peak
//                             of a bare window in a process of its own (bench_issue_list bare).
//   bench_issue_list thumbnails
//                             the same for a list of 50 tasks whose thumbnails are all one
//                             15000 × 15000 PNG (a file of under 1 MB, 900 MB once decoded whole).
#include "BenchServer.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "tasks/IssueListModel.h"
#include "tasks/IssueListView.h"
#include "tasks/IssueListViewModel.h"
#include "tasks/IssueRowView.h"
#include "tasks/ThumbnailCache.h"
#include "ui/ScreenRegistry.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIdentityProxyModel>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

// Derives each field from the id, so a given id gives the same task in every run. Title, status
// and priority repeat together every 12 ids (id 7 gives plant 7, status 1, priority 3; so does id
// 19), while the id and the two picture URLs differ from task to task. The casts rely on values 0
// to 2 for the status and 0 to 3 for the priority.
Issue makeIssue(qint64 id)
{
    Issue issue;
    issue.id = id;
    issue.title = QStringLiteral("Revisar la instalación eléctrica de la planta %1").arg(id % 12);
    issue.description = QStringLiteral("Comprobar el cuadro general y los diferenciales de la zona de oficinas.");
    issue.category = QStringLiteral("Electricidad");
    issue.status = IssueStatus(id % 3);
    issue.priority = Priority(id % 4);
    issue.dueDate = QStringLiteral("2024-05-01");
    issue.assignedToUsername = QStringLiteral("lucía");
    issue.photoURL = QStringLiteral("/uploads/%1.png").arg(id);
    issue.thumbURL = QStringLiteral("/uploads/%1.png").arg(id);
    return issue;
}

// Counts data() calls of the rows painted.
class CountingModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Sits between the view and the real model, so what the delegate reads through the view's
    // indexes is counted while rows and values stay those of the source.
    QVariant data(const QModelIndex &index, int role) const override
    {
        ++calls;
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable because data() is const. paintScreen sets it back to zero once layout is over.
    mutable qint64 calls = 0;
};

// Adds up what a model announces through its signals. The connections capture this and name no
// receiver, so they last as long as the model: an instance must not be copied, and must still
// exist whenever the model changes.
struct Touches
{
    explicit Touches(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex &, int first, int last) { rows += last - first + 1; ++signalCount; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex &, int first, int last) { rows += last - first + 1; ++signalCount; });
        // Both ends of the range belong to it: a change from row 3 to row 3 counts as one row,
        // from 3 to 5 as three.
        QObject::connect(model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
            rows += to.row() - from.row() + 1;
            ++signalCount;
        });
        // A reset carries no row range, so it is counted apart and adds nothing to rows or
        // signalCount.
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
    void clear() { rows = signalCount = resets = 0; }
    qint64 rows = 0;
    qint64 signalCount = 0;
    qint64 resets = 0;
};

// One screen of rows painted: data() calls and time.
void paintScreen(IssueListViewModel &model, AppSettings &settings, const char *label)
{
    // The view owns neither its model nor its delegate. The order of declaration matters: the
    // model is made before the view and outlives it.
    CountingModel counting;
    counting.setSourceModel(model.issues());
    QListView view;
    // Lets the view measure one row and use that size for the rest; otherwise layout would ask for
    // the size of each row and grow with the list.
    view.setUniformItemSizes(true);
    ThumbnailCache thumbnails(&view, QSize(48, 48));
    IssueRowView rows(&settings, &thumbnails);
    view.setItemDelegate(&rows);
    view.setModel(&counting);
    view.resize(900, 620);
    view.show();
    QCoreApplication::processEvents();
    // Goes to the middle row, so the long list is painted away from its start. The events
    // processed before and after let layout and scrolling settle before the counter is zeroed.
    view.scrollTo(counting.index(counting.rowCount() / 2, 0));
    QCoreApplication::processEvents();
    counting.calls = 0;
    QElapsedTimer timer;
    timer.start();
    const int rounds = 50;
    // grab() paints the viewport at once, without waiting for the event loop, so each round is one
    // full paint.
    for (int i = 0; i < rounds; ++i)
        (void)view.viewport()->grab();
    const double ms = timer.nsecsElapsed() / 1e6 / rounds;
    // The extra one stands for a row cut off at the edge: a 600 pixel viewport with 60 pixel rows
    // gives 11. The lower bound of 1 keeps a missing size hint from dividing by zero or less.
    const int shown = view.viewport()->height() / std::max(1, view.sizeHintForRow(0)) + 1;
    std::printf("paint one screen, %-14s %6.2f ms, %lld data() calls (about %d rows shown)\n", label, ms,
                counting.calls / rounds, shown);
}

int events()
{
    AppSettings settings; // no server: thumbnails stay placeholders here
    IssueListViewModel model;
    // Connected before the first page is loaded, so the load is counted too.
    Touches touches(model.issues());

    QElapsedTimer timer;
    timer.start();
    QList<Issue> pageItems;
    for (int page = 0; page < 200; ++page) {
        pageItems.clear();
        for (int i = 0; i < 50; ++i)
            pageItems.append(makeIssue(page * 50 + i + 1));
        // The first page replaces the list and the other 199 extend it. Ids run without gaps from
        // 1 to 199 * 50 + 49 + 1 = 10,000, the range the updates below draw from.
        if (page == 0)
            model.issues()->reset(pageItems);
        else
            model.issues()->append(pageItems);
    }
    std::printf("10,000 tasks as 200 pages: %.1f ms, %lld signals, %lld reset\n", timer.nsecsElapsed() / 1e6,
                touches.signalCount, touches.resets);

    touches.clear();
    timer.restart();
    for (int i = 0; i < 1000; ++i) {
        // 7919 shares no factor with 10,000, so the 1,000 updates hit 1,000 different ids spread
        // over the list: 1, 7920, 5839 and so on. Building the task is part of the time measured.
        Issue changed = makeIssue((i * 7919) % 10000 + 1);
        changed.title += QStringLiteral(" (cambiada)");
        model.apply(IssueRealtimeEvent::updated(changed));
    }
    std::printf("1,000 live updates:   %.2f us per event, %.2f rows touched per event\n",
                timer.nsecsElapsed() / 1e3 / 1000, touches.rows / 1000.0);

    touches.clear();
    timer.restart();
    // Ids from 20,000 up lie outside those loaded, so none of these repeats a task already in the
    // list.
    for (int i = 0; i < 1000; ++i)
        model.apply(IssueRealtimeEvent::created(makeIssue(20000 + i)));
    std::printf("1,000 live creations: %.2f us per event, %.2f rows touched per event (list of %d)\n",
                timer.nsecsElapsed() / 1e3 / 1000, touches.rows / 1000.0, model.count());

    IssueListViewModel small;
    QList<Issue> ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(makeIssue(i));
    small.issues()->reset(ten);
    paintScreen(small, settings, "10 tasks:");
    paintScreen(model, settings, "11,000 tasks:");
    return 0;
}

// A local server for the screen: empty reference lists, `total` tasks in pages, a photo per task.
BenchServer::Answer answerTasks(const QUrl &target, int total, const QByteArray &photo)
{
    const QString path = target.path();
    if (path == QLatin1String("/v1/issues")) {
        const int page = QUrlQuery(target).queryItemValue(QStringLiteral("page")).toInt();
        QJsonArray items;
        // Pages count from 1 and the last may be short: with a total of 120, page 3 holds tasks
        // 101 to 120 and page 4 is empty.
        for (int i = 0; i < 50 && (page - 1) * 50 + i < total; ++i)
            items.append(makeIssue((page - 1) * 50 + i + 1).toJson());
        return {QJsonDocument(QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("total"), total}}).toJson()};
    }
    if (path == QLatin1String("/v1/users/for-assign"))
        return {R"({"items":[]})"};
    if (path.startsWith(QLatin1String("/uploads/")))
        return {photo, "image/png"};
    return {"[]"};
}

// Prints the peak as a bare number for the parent process to parse. An empty photo is replaced by
// a small generated PNG. The exit code is 0 only if exactly `total` tasks were loaded.
int memory(int total, const QByteArray &photo = {})
{
    QByteArray picture = photo;
    if (picture.isEmpty()) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 180));
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // Holds picture by reference, so picture is declared first and must stay unchanged while the
    // server answers. Its encoded bytes live in this process and count towards the peak.
    BenchServer server([total, &picture](const QUrl &target) { return answerTasks(target, total, picture); });
    AppSettings settings;
    settings.setServerURLString(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
    IssueListView view(ScreenContext{&settings, &session, nullptr, nullptr, std::make_shared<ScreenRegistry>()});
    view.resize(940, 620);
    view.show();
    QListView *list = view.listView();
    // Scroll to the end again and again until all pages are there, then through every row so each
    // thumbnail is fetched.
    QElapsedTimer timer;
    timer.start();
    // The time limit ends the loop if pages stop coming; the count check at the end then reports
    // it.
    while (view.model()->count() < total && timer.elapsed() < 60'000) {
        list->scrollToBottom();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (int value = 0; value <= list->verticalScrollBar()->maximum(); value += list->viewport()->height() / 2) {
        list->verticalScrollBar()->setValue(value);
        (void)list->viewport()->grab();
        // Events run at least once before the check, and the next scroll step waits until no
        // thumbnail is running or queued.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (view.thumbnails()->running() + view.thumbnails()->waiting() > 0);
    }
    std::printf("%lld\n", peakKiB());
    // Flushed here, so the number is out before the view and the server are torn down.
    std::fflush(stdout);
    return view.model()->count() == total ? 0 : 1;
}

// The baseline: a window of about the list's size, given a second of event loop to appear before
// its peak is read.
int bare()
{
    QMainWindow window;
    window.setMinimumSize(940, 620);
    window.show();
    QTimer::singleShot(1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    std::printf("%lld\n", peakKiB());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set is kept, and the child processes inherit whichever applies.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    QApplication app(argc, argv);
    // The modes up to thumbnails-one are what run() starts as children. A process's peak never
    // goes down again, so each figure needs a fresh process.
    if (mode == "bare")
        return bare();
    if (mode == "memory-one")
        return memory(1000);
    if (mode == "thumbnails-one") {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        return memory(50, file.readAll());
    }
    // Reads the child's whole output as one number, so a measuring mode may print nothing else to
    // stdout. Empty or other text gives 0, as does a child that cannot start.
    const auto run = [&](const QStringList &arguments) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), arguments);
        child.waitForFinished(300'000);
        return child.readAllStandardOutput().trimmed().toLongLong();
    };
    if (mode == "thumbnails") {
        // Written here, so the process measured never holds the whole picture.
        QTemporaryDir dir;
        // The directory is deleted with dir at the end of this block, so the child that reads the
        // file has to finish inside it.
        const QString path = dir.filePath(QStringLiteral("huge.png"));
        {
            // The inner block frees the 15000 * 15000 * 4 = 900,000,000 bytes of pixels before any
            // child starts.
            QImage huge(15000, 15000, QImage::Format_RGB32);
            huge.fill(QColor(40, 120, 180));
            if (!huge.save(path, "PNG"))
                return 1;
        }
        const qint64 bareKiB = run({QStringLiteral("bare")});
        const qint64 listKiB = run({QStringLiteral("thumbnails-one"), path});
        // Turns KiB into the printed unit: 51,200 and 76,800 give 50.0, 75.0 and a ratio of 1.50.
        // A baseline of 0 prints a ratio of 0.00 instead of dividing by it.
        std::printf("peak memory: bare window %.1f MB, task list of 50 tasks with a %lld KB 15000 x 15000 PNG as "
                    "each thumbnail %.1f MB, ratio %.2f\n",
                    bareKiB / 1024.0, QFileInfo(path).size() / 1024, listKiB / 1024.0,
                    bareKiB > 0 ? double(listKiB) / bareKiB : 0.0);
        return 0;
    }
    if (mode == "memory") {
        const qint64 bareKiB = run({QStringLiteral("bare")});
        const qint64 listKiB = run({QStringLiteral("memory-one")});
        std::printf("peak memory: bare window %.1f MB, task list with 1,000 tasks and thumbnails %.1f MB, ratio %.2f\n",
                    bareKiB / 1024.0, listKiB / 1024.0, bareKiB > 0 ? double(listKiB) / bareKiB : 0.0);
        return 0;
    }
    // Reached without an argument, and also with one that matches no mode.
    return events();
}
