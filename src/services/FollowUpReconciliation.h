#pragma once

// Follow-up reminders against the cached mail: sent nudges are bound to their copy in the Sent
// folder, reminders follow messages the server moved, and answered reminders are cleared. Looks
// up messages through the id and conversation indexes rather than walking the mail per reminder.
// Pure; any thread, given indexes built from the same message list.

#include "core/mail/MailThreadIndex.h"
#include "core/model/MailModels.h"
#include "services/FollowUpStore.h"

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

    static FollowUpReconciliation run(QList<FollowUpItem> items, const QList<MailMessage> &messages,
                                      const MailThreadIndex &threads, const Lookups &lookups);
};

} // namespace tavix
