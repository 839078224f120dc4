#include "services/mailviews/MessageChanges.h"

namespace tavix::MessageChanges {

namespace {

// Most compared texts are the very same shared string, which needs no look at the characters.
bool sameText(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

bool sameShared(const QString &a, const QString &b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

bool sameShared(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || sameShared(*a, *b));
}

qsizetype lengthOr(const MailBody &text)
{
    return text ? text.size() : -1;
}

template <typename Same>
bool everyPositionAgrees(const QList<MailMessage> &before, const QList<MailMessage> &after, Same same)
{
    if (before.size() != after.size())
        return false;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!same(before[i], after[i]))
            return false;
    }
    return true;
}

} // namespace

bool sameThreadShape(const MailMessage &a, const MailMessage &b)
{
    return sameText(a.id, b.id) && a.folder == b.folder && a.accountId == b.accountId
        && sameText(a.internetMessageId, b.internetMessageId) && sameText(a.inReplyTo, b.inReplyTo)
        && sameText(a.subject, b.subject) && a.references == b.references;
}

bool threadStructureChanged(const QList<MailMessage> &before, const QList<MailMessage> &after)
{
    return !everyPositionAgrees(before, after, sameThreadShape);
}

bool samePresentationSlots(const MailMessage &a, const MailMessage &b)
{
    return sameText(a.id, b.id) && a.folder == b.folder && a.accountId == b.accountId && a.starred == b.starred
        && a.bucketSubId == b.bucketSubId && a.snoozeUntil == b.snoozeUntil && a.date == b.date
        && sameText(a.subject, b.subject) && sameText(a.preview, b.preview) && sameText(a.fromName, b.fromName)
        && sameText(a.fromEmail, b.fromEmail) && a.hasAttachments == b.hasAttachments
        && a.bodyLoaded == b.bodyLoaded && a.attachments.size() == b.attachments.size()
        && lengthOr(a.bodyHTML) == lengthOr(b.bodyHTML) && lengthOr(a.bodyText) == lengthOr(b.bodyText);
}

bool presentationOnlyChange(const QList<MailMessage> &before, const QList<MailMessage> &after)
{
    return everyPositionAgrees(before, after, samePresentationSlots);
}

bool sameCountedRecord(const MailMessage &a, const MailMessage &b)
{
    return sameShared(a.id, b.id) && a.folder == b.folder && a.unread == b.unread && a.starred == b.starred
        && a.isUrgent == b.isUrgent && a.hasAttachments == b.hasAttachments && a.snoozeUntil == b.snoozeUntil
        && sameShared(a.fromEmail, b.fromEmail) && sameShared(a.inReplyTo, b.inReplyTo)
        && sameShared(a.listUnsubscribe, b.listUnsubscribe) && a.references.size() == b.references.size()
        && a.references.constData() == b.references.constData();
}

bool sameSearchableText(const MailMessage &a, const MailMessage &b)
{
    return sameText(a.id, b.id) && sameText(a.fromName, b.fromName) && sameText(a.fromEmail, b.fromEmail)
        && sameText(a.to, b.to) && sameText(a.subject, b.subject) && sameText(a.preview, b.preview)
        && a.bodyText.sameTextAs(b.bodyText);
}

bool searchableTextChanged(const QList<MailMessage> &before, const QList<MailMessage> &after)
{
    return !everyPositionAgrees(before, after, sameSearchableText);
}

} // namespace tavix::MessageChanges
