/*
 * Finds the messages that may belong to one conversation without scanning a whole list. Building
 * files each message's list position under its message ids or, when it has none, under its
 * normalized subject; related looks up the same buckets for a viewed message and lets
 * MailThreadKey::includeInConversation judge the candidates. The index holds positions, not
 * messages, so it fits only the list it was built from, in the same order.
 */
#include "core/mail/MailThreadIndex.h"

#include "core/mail/MailThreadKey.h"
#include "core/base/StoredJson.h"

#include <QSet>

namespace tavix {

// The account leads the key, so one token in two accounts lands in two buckets.
QString MailThreadIndex::tokenKey(const QUuid &account, const QString &token)
{
    return json::uuidString(account) + QChar(0x1F) + token;
}

// The subject must already be normalized, as both callers here do; a raw one could miss its
// bucket.
QString MailThreadIndex::unlinkedKey(const QUuid &account, const QString &subject)
{
    return json::uuidString(account) + QChar(0x1E) + subject;
}

MailThreadIndex::Source MailThreadIndex::Source::of(const MailMessage &message)
{
    return {.accountId = message.accountId,
            .internetMessageId = message.internetMessageId,
            .inReplyTo = message.inReplyTo,
            .references = message.references,
            .subject = message.subject};
}

namespace {

template <typename Item, typename Ids>
MailThreadIndex buildFrom(const QList<Item> &items, Ids idsOf)
{
    MailThreadIndex index;
    index.tokenBuckets.reserve(items.size());
    QSet<QString> seen;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        const QStringList ids = idsOf(item);
        if (!ids.isEmpty()) {
            // Cleared for each message: an id repeated within one message files its position once,
            // while messages sharing an id still share a bucket.
            seen.clear();
            for (const QString &id : ids) {
                if (seen.contains(id))
                    continue;
                seen.insert(id);
                index.tokenBuckets[MailThreadIndex::tokenKey(item.accountId, id)].append(i);
            }
            continue;
        }
        const QString subject = MailThreadKey::normalize(item.subject);
        // Without this test, an account's messages with neither ids nor a subject would all fall
        // into one bucket.
        if (!subject.isEmpty())
            index.unlinkedSubjects[MailThreadIndex::unlinkedKey(item.accountId, subject)].append(i);
    }
    return index;
}

} // namespace

MailThreadIndex MailThreadIndex::build(const QList<MailMessage> &messages)
{
    return buildFrom(messages, [](const MailMessage &message) { return MailThreadKey::messageIds(message); });
}

MailThreadIndex MailThreadIndex::build(const QList<Source> &sources)
{
    return buildFrom(sources, [](const Source &source) {
        return MailThreadKey::messageIds(source.internetMessageId, source.inReplyTo, source.references);
    });
}

QList<MailMessage> MailThreadIndex::related(const MailMessage &message, const QList<MailMessage> &messages) const
{
    // Positions already claimed, whether kept or refused, so a candidate reached through two ids
    // is judged once.
    QSet<qsizetype> taken;
    QList<qsizetype> positions;
    // A position outside the list comes from an index older than the list: skipped, not trusted.
    const auto claim = [&](qsizetype position) {
        if (position < 0 || position >= messages.size() || taken.contains(position))
            return false;
        taken.insert(position);
        return true;
    };

    const QStringList ids = MailThreadKey::messageIds(message);
    if (!ids.isEmpty()) {
        QSet<QString> seenIds;
        for (const QString &id : ids) {
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            for (const qsizetype position : tokenBuckets.value(tokenKey(message.accountId, id))) {
                if (claim(position) && MailThreadKey::includeInConversation(messages[position], message))
                    positions.append(position);
            }
        }
    } else {
        const QString subject = MailThreadKey::normalize(message.subject);
        if (subject.isEmpty())
            return {};
        // A shared subject alone is weak evidence, so one of the two messages must carry a reply
        // prefix: two messages both titled "Invoice" stay apart.
        const bool viewedHasPrefix = MailThreadKey::hasReplyPrefix(message.subject);
        for (const qsizetype position : unlinkedSubjects.value(unlinkedKey(message.accountId, subject))) {
            if (!claim(position))
                continue;
            const MailMessage &candidate = messages[position];
            if (MailThreadKey::includeInConversation(candidate, message) &&
                (viewedHasPrefix || MailThreadKey::hasReplyPrefix(candidate.subject)))
                positions.append(position);
        }
    }

    // The order is that of the ids and, within a bucket, of the list; nothing is sorted by date
    // here.
    QList<MailMessage> result;
    result.reserve(positions.size());
    for (const qsizetype position : std::as_const(positions))
        result.append(messages[position]);
    return result;
}

} // namespace tavix
