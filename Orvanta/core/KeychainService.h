#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// One secret per service and account in the user's secret store.
//
// The real backend is the desktop's Secret Service (through QtKeychain); its insecure plaintext
// fallback stays off, so when the store can't be reached nothing is written anywhere and the
// caller is told. Every job is bounded by a timeout because a locked store can sit on a password
// prompt forever. Jobs run one after another in the order they were started.
//
// The in-memory backend keeps the items for the life of the process and behaves the same way;
// copies of one in-memory KeychainService share their items, so two session stores built from
// the same value see the same keychain (a "restart" in tests).
class KeychainService
{
public:
    enum class Status {
        ok,
        notFound,    // read only: no item of that service and account
        unavailable, // no Secret Service, locked, refused, or no answer in time
    };

    struct ReadResult
    {
        Status status = Status::notFound;
        QString text; // the stored text when status is ok
    };

    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    static KeychainService secretService(const QString &service,
                                         std::chrono::milliseconds timeout = defaultTimeout);
    // reachable = false gives a store that answers every job with Status::unavailable.
    static KeychainService inMemory(const QString &service, bool reachable = true);

    QString service() const { return m_service; }

    // Stores text as the item of this service and account, replacing an earlier one.
    QCoro::Task<Status> save(QString text, QString account) const;
    // The stored text (invalid UTF-8 turns into U+FFFD), or notFound / unavailable.
    QCoro::Task<ReadResult> read(QString account) const;
    // Removes the item; a missing item counts as ok.
    QCoro::Task<Status> remove(QString account) const;

private:
    struct Memory
    {
        bool reachable = true;
        QHash<QString, QString> items; // by account
    };

    KeychainService(QString service, std::chrono::milliseconds timeout, std::shared_ptr<Memory> memory);

    QString m_service;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Memory> m_memory; // null for the Secret Service
};
