/*
 * Brings the reminders in line with the cached mail in one pass over the reminder list, after some
 * preparation. Sent nudges first take the id of their Sent copy, then all ids are passed through
 * the known server moves, and only then is each reminder kept, cleared or dropped. Nudges are
 * judged by replies from their recipients, other reminders by any later message of the same
 * conversation. The lookup tables hold positions into the message list, so that list must stay the
 * same from start to end.
 */
#include "services/FollowUpReconciliation.h"

#include "core/base/TextSemantics.h"
#include "core/mail/MailThreadKey.h"
#include "core/mime/AddressList.h"
#include "services/SentNudge.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace tavix {

namespace {

// A nudge counts as unbound while its id carries the placeholder prefix; bindSentNudges replaces
// that id with the id of a cached message.
bool isUnboundNudge(const FollowUpItem &item)
{
    return item.isSentNudge.value_or(false) && item.messageId.startsWith(SentNudge::messageIdPrefix);
}

// Missing recipients give an empty set, with which addressedToAnyOf and nudgeAnswered both return
// false, so such a nudge is neither bound nor cleared by a reply.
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

// Both the filing in repliesToNudges and the lookup in nudgeAnswered build their keys here, and
// they must agree or no reply is found.
QString accountKey(const QUuid &account, const QString &text)
{
    return MailThreadIndex::tokenKey(account, text);
}

// A Sent message fits a nudge when the account and the normalized subject are equal and at least
// one recipient is shared. The three lists unbound, subjects and recipients run in parallel: index
// k means the same nudge in each, while unbound[k] is its position in items.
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
        // Normalized at most once per message, and only when a nudge of its account is still open.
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

// Replies from the nudges' recipients, by account and lower-cased sender, among mail that is new
// enough to answer any of them.
QHash<QString, QList<qsizetype>> repliesToNudges(const QList<FollowUpItem> &items, const QList<MailMessage> &messages)
{
    QSet<QString> addresses;
    QSet<QUuid> accounts;
    // Starts at the largest possible date so that the first nudge with recipients replaces it
    // through std::min.
    Date earliest = Date::fromReferenceSeconds(std::numeric_limits<double>::max());
    for (const FollowUpItem &item : items) {
        if (!item.isSentNudge.value_or(false) || !item.recipients || item.recipients->isEmpty())
            continue;
        addresses.unite(lowerCasedRecipients(item));
        accounts.insert(item.accountId);
        earliest = std::min(earliest, item.createdAt);
    }
    QHash<QString, QList<qsizetype>> replies;
    if (addresses.isEmpty())
        return replies;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        // This is a coarse cut for all nudges together. With nudges made on day 3 and day 8, mail
        // of day 5 passes here, and nudgeAnswered then rejects it for the second one.
        if (message.date <= earliest || !accounts.contains(message.accountId))
            continue;
        const QString from = text::lowercased(message.fromEmail);
        if (addresses.contains(from))
            replies[accountKey(message.accountId, from)].append(position);
    }
    return replies;
}

// Needs a reply from one of the recipients that is strictly newer than the nudge and has the same
// normalized subject. The table is already narrowed to account and sender, so only date and
// subject are compared here.
bool nudgeAnswered(const FollowUpItem &item, const QList<MailMessage> &messages,
                   const QHash<QString, QList<qsizetype>> &replies)
{
    const QSet<QString> recipients = lowerCasedRecipients(item);
    if (recipients.isEmpty())
        return false;
    const QString subject = FollowUpItem::normalizedSubject(item.subject);
    for (const QString &address : recipients) {
        for (const qsizetype position : replies.value(accountKey(item.accountId, address))) {
            const MailMessage &reply = messages[position];
            if (reply.date > item.createdAt && FollowUpItem::normalizedSubject(reply.subject) == subject)
                return true;
        }
    }
    return false;
}

// Mail with a Message-ID but no thread header can still join a conversation by its subject, which
// the conversation index does not file; these are collected lazily, among mail new enough to count.
class HeaderlessBySubject {
public:
    // Keeps a reference to the message list, which must outlive this object; the date must be no
    // later than the creation of any reminder asked about, or answers would be missed.
    HeaderlessBySubject(const QList<MailMessage> &messages, Date after) : m_messages(messages), m_after(after) {}

    const QList<qsizetype> &positions(const QUuid &account, const QString &subject)
    {
        // The first call files the whole list for every account and subject; later calls only look
        // up. The map does not change after that, so the returned references stay valid.
        if (!m_built) {
            m_built = true;
            for (qsizetype position = 0; position < m_messages.size(); ++position) {
                const MailMessage &message = m_messages[position];
                // Messages with a thread header are left to the token lookup in
                // laterMessageInConversation.
                if (message.date <= m_after || hasThreadHeader(message) || !message.internetMessageId)
                    continue;
                const QString normalized = MailThreadKey::normalize(message.subject);
                if (!normalized.isEmpty())
                    m_bySubject[MailThreadIndex::unlinkedKey(message.accountId, normalized)].append(position);
            }
        }
        const auto found = m_bySubject.constFind(MailThreadIndex::unlinkedKey(account, subject));
        return found == m_bySubject.cend() ? m_none : *found;
    }

private:
    const QList<MailMessage> &m_messages;
    Date m_after;
    bool m_built = false;
    QHash<QString, QList<qsizetype>> m_bySubject;
    // Gives positions() something to refer to when a subject has no entry.
    const QList<qsizetype> m_none;
};

// Tries the sources in turn: messages filed under the reminded message's ids, then the index's
// unlinked subjects, then the headerless mail. Each source only proposes positions, and the
// answers lambda makes the decision. The sender is not looked at, so a later message by the user
// counts as well if sameConversation accepts it.
bool laterMessageInConversation(const FollowUpItem &item, const MailMessage &reminded, const QList<MailMessage> &messages,
                                const MailThreadIndex &threads, HeaderlessBySubject &headerless)
{
    const auto answers = [&](qsizetype position) {
        // Positions come from an index handed in by the caller, so they are checked against the
        // list before use.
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
    // A message with a thread header is matched by ids alone; the subject is a fallback for mail
    // without one.
    if (hasThreadHeader(reminded))
        return false;
    const QString subject = MailThreadKey::normalize(reminded.subject);
    if (subject.isEmpty())
        return false;
    for (const qsizetype position : threads.unlinkedSubjects.value(MailThreadIndex::unlinkedKey(reminded.accountId, subject))) {
        if (answers(position))
            return true;
    }
    for (const qsizetype position : headerless.positions(reminded.accountId, subject)) {
        if (answers(position))
            return true;
    }
    return false;
}

} // namespace

// Takes the reminders by value, since ids are rewritten and kept items are moved into the result.
// An empty list returns at once with changed still false.
FollowUpReconciliation FollowUpReconciliation::run(QList<FollowUpItem> items, const QList<MailMessage> &messages,
                                                   const MailThreadIndex &threads, const Lookups &lookups)
{
    FollowUpReconciliation result;
    if (items.isEmpty())
        return result;

    // Binding comes before resolving, so an id just taken from a Sent copy also goes through the
    // move lookup below.
    bindSentNudges(items, messages, result.changed);

    for (FollowUpItem &item : items) {
        const QString resolved = lookups.resolve(item.messageId);
        if (resolved != item.messageId) {
            item.messageId = resolved;
            result.changed = true;
        }
    }

    const QHash<QString, QList<qsizetype>> replies = repliesToNudges(items, messages);
    // The oldest creation date of all reminders serves as one lower bound for the shared
    // headerless table; each reminder's own date is tested later.
    Date earliest = Date::fromReferenceSeconds(std::numeric_limits<double>::max());
    for (const FollowUpItem &item : std::as_const(items))
        earliest = std::min(earliest, item.createdAt);
    HeaderlessBySubject headerless(messages, earliest);

    result.items.reserve(items.size());
    for (FollowUpItem &item : items) {
        // Nudges end here whether answered or not: their message need not be cached, and
        // keepWhenMissing is not asked about them.
        if (item.isSentNudge.value_or(false)) {
            if (nudgeAnswered(item, messages, replies)) {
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
        if (laterMessageInConversation(item, messages[position], messages, threads, headerless)) {
            result.clearedByReply.append(item.id);
            result.changed = true;
            continue;
        }
        result.items.append(std::move(item));
    }
    return result;
}

} // namespace tavix
