#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// What APIClient asks of the session: the bearer token to send now, and what to do when the
// server answers 401. Implementers are QObjects; APIClient holds them without owning them.
class TokenProviding
{
public:
    virtual ~TokenProviding() = default;

    virtual std::optional<QString> token() const = 0;

    // tokenSent is the bearer the rejected request carried (empty when it carried none), so a
    // late 401 for an older token cannot end a newer session.
    virtual QCoro::Task<> handleUnauthorized(QString tokenSent) = 0;
};
