#include "core/FailureText.h"

#include "core/APIError.h"

QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Error desconocido.");
    }
}
