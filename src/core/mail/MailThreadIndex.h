#pragma once

// The conversations of one message list, found without scanning it: for each account and message
// id the positions of the messages that carry the id, and for each account and subject the
// positions of the messages without any id. Positions mean something only with the exact list the
// index was built from; an older index gives fewer or wrong messages, never a failure. Immutable
// once built, so it may be built on a worker and used with the same snapshot elsewhere.

#include "core/model/MailModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tavix {

struct MailThreadIndex {
    QHash<QString, QList<qsizetype>> tokenBuckets{};     // ascending positions per account and id
    QHash<QString, QList<qsizetype>> unlinkedSubjects{}; // ascending positions per account and subject

    // What the index reads of a message: a worker takes these of every message instead of
    // copying whole records.
    struct Source {
        QUuid accountId{};
        std::optional<QString> internetMessageId{};
        std::optional<QString> inReplyTo{};
        QStringList references{};
        QString subject{};

        static Source of(const MailMessage &message);
    };

    // One pass over the list, computing each message's ids once.
    static MailThreadIndex build(const QList<MailMessage> &messages);
    // The same from what the index reads of each message, in the list's order.
    static MailThreadIndex build(const QList<Source> &sources);
    // The viewed message's conversation within `messages` (the list the index was built from), in
    // the order found; only the buckets of its own ids (or subject) are touched.
    QList<MailMessage> related(const MailMessage &message, const QList<MailMessage> &messages) const;

    // The account in upper case, U+001F, the id.
    static QString tokenKey(const QUuid &account, const QString &token);
    // The account in upper case, U+001E, the subject.
    static QString unlinkedKey(const QUuid &account, const QString &subject);

    friend bool operator==(const MailThreadIndex &, const MailThreadIndex &) = default;
};

} // namespace tavix
