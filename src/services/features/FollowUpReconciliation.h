#pragma once

// Follow-up reminders against the cached mail: sent nudges are bound to their copy in the Sent
// folder, reminders follow messages the server moved, and answered reminders are cleared. Looks
// up messages through the id, conversation and mail indexes rather than walking the mail per
// reminder. Pure; any thread, given indexes built from the same message list.

#include "core/mail/MailThreadIndex.h"
#include "core/model/MailModels.h"
#include "core/store/FollowUpStore.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace tavix {

struct FollowUpReconciliation {
    QList<FollowUpItem> items{}; // the reminders left, in their order
    bool changed = false;
    QList<QUuid> clearedByReply{}; // reminders an answer cleared, in list order

    struct Lookups {
        // Position of a message id in the list, -1 when absent.
        std::function<qsizetype(const QString &)> position;
        // The id a message has now after the server moves seen this run.
        std::function<QString(const QString &)> resolve;
        // Whether a reminder whose message is not cached stays (the cache may be unreadable, or
        // the message may only have been trimmed away).
        std::function<bool(const FollowUpItem &)> keepWhenMissing;
    };

    // What a reminder's answer is looked up by, whatever the reminders: built once for a message
    // list and kept while the list is unchanged.
    struct MailIndex {
        // Positions by account and lower-cased sender address.
        QHash<QString, QList<qsizetype>> bySender{};
        // Mail with a Message-ID but no thread header, which the conversation index does not file
        // by subject: positions by account and normalized subject.
        QHash<QString, QList<qsizetype>> headerlessBySubject{};

        static MailIndex build(const QList<MailMessage> &messages);
    };

    static FollowUpReconciliation run(QList<FollowUpItem> items, const QList<MailMessage> &messages,
                                      const MailThreadIndex &threads, const MailIndex &mail, const Lookups &lookups);
    // The same with the mail index built for this run.
    static FollowUpReconciliation run(QList<FollowUpItem> items, const QList<MailMessage> &messages,
                                      const MailThreadIndex &threads, const Lookups &lookups);
};

} // namespace tavix
