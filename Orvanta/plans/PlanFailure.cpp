/*
 * Rethrows the stored exception so that the order of the catch clauses picks the text, most
 * specific type first.
 */
#include "plans/PlanFailure.h"

#include "core/APIError.h"

QString planFailureText(std::exception_ptr failure, const std::optional<QString> &forbiddenText)
{
    try {
        // Needs a non-null `failure`; rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        if (forbiddenText && error.kind == APIError::Kind::forbidden)
            return *forbiddenText;
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Error desconocido.");
    }
}
