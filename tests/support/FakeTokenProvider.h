#pragma once

// An in-memory token provider for tests: hands out `storedToken` and records every
// handleUnauthorized() call with the token the rejected request carried. Like the real session
// store, it forgets its token on a 401 unless the rejected request carried a different, older
// token than the one held now.
//
//   FakeTokenProvider tokens(QStringLiteral("abc"));
//   APIClient client(sharedNetworkAccessManager(), server.url(), &tokens);
//   ... a 401 ...
//   QCOMPARE(tokens.unauthorizedCalls, QStringList{"abc"});

#include "core/TokenProviding.h"

#include <QCoroTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <functional>

class FakeTokenProvider : public QObject, public TokenProviding
{
    Q_OBJECT

public:
    explicit FakeTokenProvider(std::optional<QString> token = std::nullopt, QObject *parent = nullptr)
        : QObject(parent)
        , storedToken(std::move(token))
    {
    }

    std::optional<QString> token() const override
    {
        ++tokenReads;
        return storedToken;
    }

    QCoro::Task<> handleUnauthorized(QString tokenSent) override
    {
        unauthorizedCalls.append(tokenSent);
        if (hookDelay.count() > 0) {
            // Suspends like the real hook does (it hops to the GUI thread and writes the keychain).
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(hookDelay);
            co_await timer;
        }
        if (onUnauthorized)
            onUnauthorized(tokenSent);
        const bool olderToken = !tokenSent.isEmpty() && storedToken && *storedToken != tokenSent;
        if (!olderToken)
            storedToken.reset();
        ++unauthorizedFinished;
        emit unauthorizedHandled(tokenSent);
        co_return;
    }

    std::optional<QString> storedToken;
    mutable int tokenReads = 0;
    QStringList unauthorizedCalls;
    std::function<void(const QString &)> onUnauthorized; // runs inside the hook, before it returns
    std::chrono::milliseconds hookDelay{0};              // how long the hook stays suspended
    int unauthorizedFinished = 0;                        // hooks that ran to their end

Q_SIGNALS:
    void unauthorizedHandled(const QString &tokenSent);
};
