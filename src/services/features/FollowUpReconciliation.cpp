#include "services/features/FollowUpReconciliation.h"

#include "core/base/TextSemantics.h"
#include "core/mail/MailThreadKey.h"
#include "core/mime/AddressList.h"
#include "services/features/SentNudge.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tavix {

namespace {

bool isUnboundNudge(const FollowUpItem &item)
{
    return item.isSentNudge.value_or(false) && item.messageId.startsWith(SentNudge::messageIdPrefix);
}

QSet<QString> lowerCasedRecipients(const FollowUpItem &item)
{
    QSet<QString> set;
    for (const QString &address : item.recipients.value_or(QStringList()))
        set.insert(text::lowercased(address));
    return set;
}

// Whole addresses only: "bob@x.org" must not find "jimbob@x.org".
bool addressedToAnyOf(const MailMessage &message, const QSet<QString> &recipients)
{
    for (const AddressList::Mailbox &mailbox : AddressList::parse(message.to).mailboxes) {
        if (recipients.contains(text::lowercased(mailbox.address)))
            return true;
    }
    return false;
}

bool hasThreadHeader(const MailMessage &message)
{
    return message.inReplyTo.has_value() || !message.references.isEmpty();
}

QString accountKey(const QUuid &account, const QString &text)
{
    return MailThreadIndex::tokenKey(account, text);
}

void bindSentNudges(QList<FollowUpItem> &items, const QList<MailMessage> &messages, bool &changed)
{
    QList<qsizetype> unbound;
    QSet<QUuid> accounts;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (isUnboundNudge(items[i])) {
            unbound.append(i);
            accounts.insert(items[i].accountId);
        }
    }
    if (unbound.isEmpty())
        return;
    QList<QString> subjects;
    QList<QSet<QString>> recipients;
    for (const qsizetype i : std::as_const(unbound)) {
        subjects.append(FollowUpItem::normalizedSubject(items[i].subject));
        recipients.append(lowerCasedRecipients(items[i]));
    }
    // Walking the mail once in order gives each nudge the first Sent copy that fits it.
    qsizetype left = unbound.size();
    QList<bool> bound(unbound.size(), false);
    for (const MailMessage &message : messages) {
        if (message.folder != MailFolder::sent || !accounts.contains(message.accountId))
            continue;
        std::optional<QString> subject;
        for (qsizetype k = 0; k < unbound.size(); ++k) {
            FollowUpItem &item = items[unbound[k]];
            if (bound[k] || item.accountId != message.accountId)
                continue;
            if (!subject)
                subject = FollowUpItem::normalizedSubject(message.subject);
            if (*subject != subjects[k] || !addressedToAnyOf(message, recipients[k]))
                continue;
            item.messageId = message.id;
            bound[k] = true;
            changed = true;
            --left;
        }
        if (left == 0)
            return;
    }
}

bool nudgeAnswered(const FollowUpItem &item, const QList<MailMessage> &messages,
                   const FollowUpReconciliation::MailIndex &mail)
{
    const QSet<QString> recipients = lowerCasedRecipients(item);
    if (recipients.isEmpty())
        return false;
    const QString subject = FollowUpItem::normalizedSubject(item.subject);
    for (const QString &address : recipients) {
        for (const qsizetype position : mail.bySender.value(accountKey(item.accountId, address))) {
            const MailMessage &reply = messages[position];
            if (reply.date > item.createdAt && FollowUpItem::normalizedSubject(reply.subject) == subject)
                return true;
        }
    }
    return false;
}

bool laterMessageInConversation(const FollowUpItem &item, const MailMessage &reminded, const QList<MailMessage> &messages,
                                const MailThreadIndex &threads, const FollowUpReconciliation::MailIndex &mail)
{
    const auto answers = [&](qsizetype position) {
        if (position < 0 || position >= messages.size())
            return false;
        const MailMessage &candidate = messages[position];
        return candidate.id != reminded.id && candidate.date > item.createdAt &&
               MailThreadKey::sameConversation(reminded, candidate);
    };
    const QStringList ids = MailThreadKey::messageIds(reminded);
    for (const QString &id : ids) {
        for (const qsizetype position : threads.tokenBuckets.value(MailThreadIndex::tokenKey(reminded.accountId, id))) {
            if (answers(position))
                return true;
        }
    }
    if (hasThreadHeader(reminded))
        return false;
    const QString subject = MailThreadKey::normalize(reminded.subject);
    if (subject.isEmpty())
        return false;
    for (const qsizetype position : threads.unlinkedSubjects.value(MailThreadIndex::unlinkedKey(reminded.accountId, subject))) {
        if (answers(position))
            return true;
    }
    for (const qsizetype position : mail.headerlessBySubject.value(MailThreadIndex::unlinkedKey(reminded.accountId, subject))) {
        if (answers(position))
            return true;
    }
    return false;
}

} // namespace

FollowUpReconciliation::MailIndex FollowUpReconciliation::MailIndex::build(const QList<MailMessage> &messages)
{
    MailIndex index;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        index.bySender[accountKey(message.accountId, text::lowercased(message.fromEmail))].append(position);
        if (hasThreadHeader(message) || !message.internetMessageId)
            continue;
        const QString normalized = MailThreadKey::normalize(message.subject);
        if (!normalized.isEmpty())
            index.headerlessBySubject[MailThreadIndex::unlinkedKey(message.accountId, normalized)].append(position);
    }
    return index;
}

FollowUpReconciliation FollowUpReconciliation::run(QList<FollowUpItem> items, const QList<MailMessage> &messages,
                                                   const MailThreadIndex &threads, const Lookups &lookups)
{
    return run(std::move(items), messages, threads, MailIndex::build(messages), lookups);
}

FollowUpReconciliation FollowUpReconciliation::run(QList<FollowUpItem> items, const QList<MailMessage> &messages,
                                                   const MailThreadIndex &threads, const MailIndex &mail,
                                                   const Lookups &lookups)
{
    FollowUpReconciliation result;
    if (items.isEmpty())
        return result;

    bindSentNudges(items, messages, result.changed);

    for (FollowUpItem &item : items) {
        const QString resolved = lookups.resolve(item.messageId);
        if (resolved != item.messageId) {
            item.messageId = resolved;
            result.changed = true;
        }
    }

    result.items.reserve(items.size());
    for (FollowUpItem &item : items) {
        if (item.isSentNudge.value_or(false)) {
            if (nudgeAnswered(item, messages, mail)) {
                result.clearedByReply.append(item.id);
                result.changed = true;
            } else {
                result.items.append(std::move(item));
            }
            continue;
        }
        const qsizetype position = lookups.position(item.messageId);
        if (position < 0) {
            if (lookups.keepWhenMissing(item))
                result.items.append(std::move(item));
            else
                result.changed = true;
            continue;
        }
        if (laterMessageInConversation(item, messages[position], messages, threads, mail)) {
            result.clearedByReply.append(item.id);
            result.changed = true;
            continue;
        }
        result.items.append(std::move(item));
    }
    return result;
}

} // namespace tavix
