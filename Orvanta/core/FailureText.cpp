/*
 * Rethrows the stored exception so that its type picks the text. The pointer must hold an
 * exception, and listed validation falls back to the message when there are no validation
 * messages.
 */
#include "core/FailureText.h"

#include "core/APIError.h"

QString failureText(std::exception_ptr failure, ValidationMessages validation)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        if (validation == ValidationMessages::listed && !error.validationMessages.isEmpty())
            return error.validationMessages.join(QLatin1Char('\n'));
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Error desconocido.");
    }
}
