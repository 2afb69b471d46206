#pragma once

// Runs a QCoro task to its end from a test function, with a time limit, and keeps its outcome:
// the value, or the APIError it threw.
//
//   const auto outcome = runTask(client.data(request));
//   QVERIFY(outcome.finished);
//   QVERIFY(outcome.error);
//   QCOMPARE(outcome.error->message, QStringLiteral("Recurso no encontrado."));
//
// QCoro::waitFor() would hang for good on a task that throws; this returns after the time limit.
// Only APIError is caught: any other exception leaves `finished` false.
//
// A task that reports its outcome in its value and throws nothing (keychain jobs, the session
// store) is simply awaited:
//
//   QCOMPARE(awaitTask(keychain.save(token, u"jwt"_s)), KeychainService::Status::ok);
//   awaitTask(store.signOut());

#include "core/APIError.h"

#include <QCoroTask>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

template<typename T>
struct TaskOutcome
{
    bool finished = false;
    std::optional<T> value;
    std::optional<APIError> error;
};

template<>
struct TaskOutcome<void>
{
    bool finished = false;
    bool value = false; // true when the task returned normally
    std::optional<APIError> error;
};

namespace TaskRunnerDetail {

template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (const APIError &error) {
        outcome->error = error;
    }
    outcome->finished = true;
}

} // namespace TaskRunnerDetail

template<typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    TaskRunnerDetail::drive(std::move(task), outcome);
    (void)QTest::qWaitFor([&] { return outcome->finished; }, int(timeout.count()));
    return *outcome;
}

// Runs a task that throws nothing to its end and returns its value. A task that has not finished
// within the time limit, or throws after all, stops the test executable: nothing after it could
// trust the state it left behind.
template<typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    TaskOutcome<T> outcome = runTask(std::move(task), timeout);
    if (!outcome.finished)
        qFatal("task did not finish");
    if (outcome.error)
        qFatal("task threw: %s", qPrintable(outcome.error->message));
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
