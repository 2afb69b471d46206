#pragma once

#include "core/Attachment.h"
#include "core/Issue.h"
#include "core/MultipartForm.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The task editor's editable copy of a task, and the two upload forms made from it.
//
// `x` goes to the task's "lat" (up from the bottom edge of the plan) and `y` to its "lng" (from
// the left edge), both in plan units, as texts typed or picked; a comma is accepted as the
// decimal separator.
struct IssueDraft
{
    QString title;
    QString category;
    QString details; // the task's description
    Priority priority = Priority::medium;
    IssueStatus status = IssueStatus::open;
    qint64 mapID = 1;
    std::optional<qint64> assignedTo;
    bool hasDueDate = false;
    QDate dueDate = QDate::currentDate(); // always a day; only hasDueDate says whether it counts
    QString x;
    QString y;
    std::optional<Attachment> photo;
    std::optional<Attachment> document;
    std::optional<Attachment> resolutionPhoto;
    std::optional<Attachment> resolutionDocument;

    // A draft for a new task.
    IssueDraft() = default;
    // A draft of a loaded task: no attachments; a task without plan gets plan 1, without position
    // "0" for both coordinates.
    explicit IssueDraft(const Issue &issue);

    // Texts compare by canonical equivalence (a composed and a decomposed accent are equal).
    bool operator==(const IssueDraft &other) const;

    // The problems that stop a new task from being sent, in a fixed order; empty when valid.
    QStringList validate() const;

    // The whole draft: nine text parts, then "photo" and "file" when picked. No closing delimiter.
    MultipartForm makeCreateForm() const;
    // Only what differs from the task as loaded, then the newly picked files. isEmpty() stays
    // true when nothing changed. The due date goes only when the draft's due-date controls differ
    // from the loaded task's. No closing delimiter.
    MultipartForm makeUpdateForm(const Issue &original) const;

    static void appendFileParts(MultipartForm &form, const std::optional<Attachment> &photo,
                                const std::optional<Attachment> &document);

    // A position text: outer spaces and tabs are ignored, "," reads as "."; the rest must be a
    // plain decimal number (sign, digits, one ".", exponent). Words like "inf" or "nan", hex
    // forms and numbers too large for a double are refused: a position must be finite.
    static std::optional<double> readCoordinate(const QString &text);
    // A number as a position text: whole numbers without a fractional part (250), others in
    // the shortest form that reads back as the same number (100.5); never in exponent form.
    static QString coordinateText(double value);
    // A number for the form: the shortest plain decimal form, always with a fractional part
    // (12.0, 12.5, 100000.0, 0.0001), never in exponent form.
    static QString formNumber(double value);
};
