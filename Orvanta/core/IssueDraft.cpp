/*
 * Turns a task into editable texts and the edited texts into multipart uploads. The constructor
 * fills a draft from a loaded Issue, validate() lists what blocks a new task, makeCreateForm()
 * writes the text fields unconditionally, and makeUpdateForm() adds a text part only for a field
 * it finds changed against the loaded task. Coordinates stay texts until readCoordinate() parses
 * them. Call validate() before makeCreateForm(), which puts 0 in place of an unreadable coordinate
 * instead of failing.
 */
#include "core/IssueDraft.h"

#include "core/DateHelpers.h"

#include <QLocale>

#include <cmath>

namespace {

// Form C joins a letter and its accent: "e" followed by U+0301 becomes the single character "é".
QString canonical(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool sameText(const QString &a, const QString &b)
{
    return a == b || canonical(a) == canonical(b);
}

bool isDigit(QChar c)
{
    // ASCII digits only; QChar::isDigit() would also accept digits of other scripts, which the
    // Latin-1 conversion in readCoordinate() cannot carry.
    return c >= u'0' && c <= u'9';
}

// [+-]? (digits ("." digits?)? | "." digits) ([eE] [+-]? digits)?
bool isPlainDecimal(QStringView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Counted on both sides of the point together, so "5." and ".5" pass while "." and "+" fail
    // the zero test below.
    qsizetype mantissaDigits = 0;
    while (i < n && isDigit(s[i])) {
        ++i;
        ++mantissaDigits;
    }
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && isDigit(s[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && isDigit(s[i])) {
            ++i;
            ++exponentDigits;
        }
        // An exponent mark needs digits: "1e" and "1e+" are refused, "1e3" passes.
        if (exponentDigits == 0)
            return false;
    }
    // Leftover characters mean no match: "1.2.3" stops at the second point, "0x10" at the x.
    return i == n;
}

QString dayText(bool hasDueDate, const QDate &day)
{
    return hasDueDate ? formatDay(day) : QString();
}

} // namespace

IssueDraft::IssueDraft(const Issue &issue)
    : title(issue.title)
    , category(issue.category)
    , details(issue.description)
    , priority(issue.priority)
    , status(issue.status)
    , mapID(issue.mapID.value_or(1))
    , assignedTo(issue.assignedTo)
    , x(issue.lat ? coordinateText(*issue.lat) : QStringLiteral("0"))
    , y(issue.lng ? coordinateText(*issue.lng) : QStringLiteral("0"))
{
    // If the stored text gives no day, hasDueDate stays false and dueDate keeps the current date
    // from its initialiser.
    if (const std::optional<QDate> day = parseDay(issue.dueDate)) {
        hasDueDate = true;
        dueDate = *day;
    }
}

bool IssueDraft::operator==(const IssueDraft &other) const
{
    // Coordinates compare as typed, so "1,5" and "1.5" differ although both read as the same
    // number.
    return sameText(title, other.title) && sameText(category, other.category)
        && sameText(details, other.details) && priority == other.priority && status == other.status
        && mapID == other.mapID && assignedTo == other.assignedTo && hasDueDate == other.hasDueDate
        && dueDate == other.dueDate && sameText(x, other.x) && sameText(y, other.y)
        && photo == other.photo && document == other.document
        && resolutionPhoto == other.resolutionPhoto && resolutionDocument == other.resolutionDocument;
}

std::optional<double> IssueDraft::readCoordinate(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only spaces and tabs are dropped; trimmed() would also remove a line break, which here stays
    // and fails the pattern.
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    QString s = text.mid(begin, end - begin);
    // Commas become points before the check, so "1.234,5" turns into "1.234.5" and is refused
    // rather than read as 1234.5.
    s.replace(u',', u'.');
    if (!isPlainDecimal(s))
        return std::nullopt;
    bool ok = false;
    const double value = s.toLatin1().toDouble(&ok);
    // toDouble() refuses an overflow; the finiteness test says it outright.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString IssueDraft::coordinateText(double value)
{
    constexpr double int64Limit = 9223372036854775808.0; // 2^63
    // The cast is defined only inside this range: -2^63 fits a qint64 and 2^63 does not, hence >=
    // on one side and < on the other. Larger whole numbers take the decimal form below, and -0.0
    // comes out as "0".
    if (std::isfinite(value) && value == std::round(value) && value >= -int64Limit && value < int64Limit)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString IssueDraft::formNumber(double value)
{
    // Plain decimals only: 'g' would write 100000 as "1e+05".
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // 12 is written as "12" and becomes "12.0", while 12.5 already has its point.
    if (std::isfinite(value) && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QStringList IssueDraft::validate() const
{
    // No check ends the run, so one call reports every problem it finds.
    QStringList problems;
    if (title.trimmed().isEmpty())
        problems.append(QStringLiteral("El título es obligatorio."));
    if (category.trimmed().isEmpty())
        problems.append(QStringLiteral("La categoría es obligatoria."));
    if (details.trimmed().isEmpty())
        problems.append(QStringLiteral("La descripción es obligatoria."));
    // Tests whether a number was read, not its value, so "0" passes.
    if (!readCoordinate(x))
        problems.append(QStringLiteral("La coordenada X debe ser un número."));
    if (!readCoordinate(y))
        problems.append(QStringLiteral("La coordenada Y debe ser un número."));
    return problems;
}

void IssueDraft::appendFileParts(MultipartForm &form, const std::optional<Attachment> &photo,
                                 const std::optional<Attachment> &document)
{
    if (photo)
        form.addFile(QStringLiteral("photo"), photo->filename, photo->data);
    // The document travels under the part name "file", not "document".
    if (document)
        form.addFile(QStringLiteral("file"), document->filename, document->data);
}

MultipartForm IssueDraft::makeCreateForm() const
{
    MultipartForm form;
    form.addField(QStringLiteral("title"), title.trimmed());
    form.addField(QStringLiteral("category"), category.trimmed());
    form.addField(QStringLiteral("description"), details.trimmed());
    // The text is rewritten on the way: "12,5" goes out as "12.5" and "250" as "250.0".
    form.addField(QStringLiteral("lat"), formNumber(readCoordinate(x).value_or(0)));
    form.addField(QStringLiteral("lng"), formNumber(readCoordinate(y).value_or(0)));
    form.addField(QStringLiteral("map_id"), QString::number(mapID));
    // Without an assignee the part is still sent, with an empty text.
    form.addField(QStringLiteral("assigned_to"), assignedTo ? QString::number(*assignedTo) : QString());
    form.addField(QStringLiteral("priority"), wireValue(priority));
    form.addField(QStringLiteral("due_date"), dayText(hasDueDate, dueDate));
    appendFileParts(form, photo, document);
    return form;
}

MultipartForm IssueDraft::makeUpdateForm(const Issue &original) const
{
    MultipartForm form;
    if (status != original.status)
        form.addField(QStringLiteral("status"), wireValue(status));
    const QString trimmedDetails = details.trimmed();
    // Emptying the text adds no part, and neither does the same text with its accents in another
    // Unicode form.
    if (!trimmedDetails.isEmpty() && !sameText(trimmedDetails, original.description))
        form.addField(QStringLiteral("description"), trimmedDetails);
    const QString trimmedCategory = category.trimmed();
    if (!trimmedCategory.isEmpty() && !sameText(trimmedCategory, original.category))
        form.addField(QStringLiteral("category"), trimmedCategory);
    if (priority != original.priority)
        form.addField(QStringLiteral("priority"), wireValue(priority));
    // Uses the constructor's fallback to plan 1; without it a task that has no plan would count as
    // moved as soon as it was opened.
    if (mapID != original.mapID.value_or(1))
        form.addField(QStringLiteral("map_id"), QString::number(mapID));
    if (assignedTo != original.assignedTo)
        form.addField(QStringLiteral("assigned_to"), assignedTo ? QString::number(*assignedTo) : QString());
    // Only a change made with the due-date controls is sent: a stored due date that does not read
    // as a day shows as "no due date" and must not be wiped by an unrelated edit.
    const std::optional<QDate> loadedDay = parseDay(original.dueDate);
    // Edited means that the switch differs from the loaded state, or that it is on in both and the
    // days differ. The first test also guards *loadedDay, which is read only when both sides have
    // a day.
    const bool dueDateEdited = hasDueDate != loadedDay.has_value() || (hasDueDate && dueDate != *loadedDay);
    const QString day = dayText(hasDueDate, dueDate);
    // Switching a stored due date off makes day empty, which differs from the stored text, so an
    // empty part is sent.
    if (dueDateEdited && day != original.dueDate.value_or(QString()))
        form.addField(QStringLiteral("due_date"), day);
    appendFileParts(form, photo, document);
    if (resolutionPhoto)
        form.addFile(QStringLiteral("resolution_photo"), resolutionPhoto->filename, resolutionPhoto->data);
    if (resolutionDocument)
        form.addFile(QStringLiteral("resolution_doc"), resolutionDocument->filename, resolutionDocument->data);
    return form;
}
