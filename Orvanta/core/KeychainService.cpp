/*
 * Stores, reads and deletes one text per account, either in the desktop's secret store or in a
 * shared hash. save(), read() and remove() use the hash when m_memory is set; otherwise they build
 * a QtKeychain job, pass it to run() and turn the JobOutcome into a Status. run() starts the job,
 * suspends until it answers or the timeout passes, and arranges its deletion. A timeout and a
 * store error other than a missing entry reach the caller alike, as Status::unavailable.
 */
#include "core/KeychainService.h"

#include "core/SignalWait.h"

#include <QLoggingCategory>
#include <QTimer>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcKeychain, "orvanta.keychain")

namespace {

struct JobOutcome
{
    // While this is false, error still reads NoError. Callers must test answered first, or a
    // timed-out save would look successful.
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// Runs one QtKeychain job and waits for its answer at most `timeout`. The job is deleted only
// after it has answered: a job that doesn't answer in time is left to finish on its own.
template<typename JobT>
QCoro::Task<JobOutcome> run(JobT *job, std::chrono::milliseconds timeout)
{
    // The error and data are read from the job after it has signalled finished, so QtKeychain must
    // not delete it on its own; both exits below arrange the deletion instead.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Connected before start() so an answer can't slip past.
    SignalWait finished(static_cast<QKeychain::Job *>(job), &QKeychain::Job::finished, timeout);
    job->start();
    const bool answered = co_await finished;
    JobOutcome outcome;
    if (!answered) {
        // The wait is over but the job may still be running. Deleting it on its late answer keeps
        // it from leaking; the result of that answer is dropped.
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        qCWarning(lcKeychain) << "Secret Service did not answer within" << timeout.count() << "ms";
        co_return outcome;
    }
    outcome.answered = true;
    outcome.error = job->error();
    // binaryData() belongs to read jobs, so this branch has to be compiled out for write and
    // delete jobs.
    if constexpr (std::is_same_v<JobT, QKeychain::ReadPasswordJob>) {
        if (outcome.error == QKeychain::NoError)
            outcome.text = QString::fromUtf8(job->binaryData());
    }
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        qCWarning(lcKeychain) << "Secret Service error" << outcome.error << job->errorString();
    job->deleteLater();
    co_return outcome;
}

} // namespace

KeychainService::KeychainService(QString service, std::chrono::milliseconds timeout,
                                 std::shared_ptr<Memory> memory)
    : m_service(std::move(service))
    , m_timeout(timeout)
    , m_memory(std::move(memory))
{
}

KeychainService KeychainService::secretService(const QString &service, std::chrono::milliseconds timeout)
{
    return KeychainService(service, timeout, nullptr);
}

KeychainService KeychainService::inMemory(const QString &service, bool reachable)
{
    auto memory = std::make_shared<Memory>();
    memory->reachable = reachable;
    return KeychainService(service, defaultTimeout, std::move(memory));
}

// The parameters are taken by value so that the coroutine frame owns them across the suspension;
// references could dangle by then.
QCoro::Task<KeychainService::Status> KeychainService::save(QString text, QString account) const
{
    if (m_memory) {
        if (!m_memory->reachable)
            co_return Status::unavailable;
        m_memory->items.insert(account, text);
        co_return Status::ok;
    }
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    job->setTextData(text);
    const JobOutcome outcome = co_await run(job, m_timeout);
    co_return outcome.answered && outcome.error == QKeychain::NoError ? Status::ok : Status::unavailable;
}

QCoro::Task<KeychainService::ReadResult> KeychainService::read(QString account) const
{
    if (m_memory) {
        if (!m_memory->reachable)
            co_return ReadResult{Status::unavailable, {}};
        const auto it = m_memory->items.constFind(account);
        if (it == m_memory->items.constEnd())
            co_return ReadResult{Status::notFound, {}};
        co_return ReadResult{Status::ok, *it};
    }
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    const JobOutcome outcome = co_await run(job, m_timeout);
    if (!outcome.answered)
        co_return ReadResult{Status::unavailable, {}};
    switch (outcome.error) {
    case QKeychain::NoError:
        co_return ReadResult{Status::ok, outcome.text};
    case QKeychain::EntryNotFound:
        co_return ReadResult{Status::notFound, {}};
    default:
        co_return ReadResult{Status::unavailable, {}};
    }
}

QCoro::Task<KeychainService::Status> KeychainService::remove(QString account) const
{
    if (m_memory) {
        if (!m_memory->reachable)
            co_return Status::unavailable;
        m_memory->items.remove(account);
        co_return Status::ok;
    }
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(account);
    const JobOutcome outcome = co_await run(job, m_timeout);
    if (!outcome.answered)
        co_return Status::unavailable;
    // Deleting an entry that is already gone succeeds, just as QHash::remove() does in the branch
    // above, so a repeated remove() gives the same answer.
    co_return outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound
        ? Status::ok
        : Status::unavailable;
}
