#include "services/features/MailRulesPass.h"

#include <optional>

namespace tavix {

MailRulesPass MailRulesPass::run(const QList<MailMessage> &messages, const QList<MailRule> &activeRules,
                                 QSet<QString> examined, const std::function<bool(const QUuid &)> &bucketExists)
{
    MailRulesPass pass;
    pass.examined = std::move(examined);
    QHash<QUuid, bool> bucketKnown;
    const auto bucketStillExists = [&](const QUuid &subId) {
        auto found = bucketKnown.find(subId);
        if (found == bucketKnown.end())
            found = bucketKnown.insert(subId, bucketExists(subId));
        return *found;
    };

    // Each rule's value is folded once for the whole pass, each message's texts once for all rules.
    QList<QString> needles;
    needles.reserve(activeRules.size());
    for (const MailRule &rule : activeRules)
        needles.append(rule.needle());

    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &original = messages[position];
        if (original.folder != MailFolder::inbox)
            continue;
        if (pass.examined.contains(original.id)) {
            pass.stillInInbox.insert(original.id);
            continue;
        }
        // Recorded whether or not a rule matches, so new rules leave it alone until "Run now".
        pass.examined.insert(original.id);
        std::optional<MailMessage> message;
        bool wrote = false;
        RuleTestTexts texts(original);
        for (qsizetype r = 0; r < activeRules.size(); ++r) {
            const MailRule &rule = activeRules[r];
            if (!rule.matches(needles[r], texts))
                continue;
            if (!message)
                message = original;
            wrote = wrote || rule.markRead || rule.star || rule.archive;
            if (rule.markRead) {
                if (message->unread)
                    pass.mutations.emplace_back(message->id, MailMutationKind::Seen{true});
                message->unread = false;
            }
            if (rule.star) {
                if (!message->starred)
                    pass.mutations.emplace_back(message->id, MailMutationKind::Flagged{true});
                message->starred = true;
            }
            // A rule whose sub-bucket was deleted files nothing.
            if (rule.bucketSubId && bucketStillExists(*rule.bucketSubId)) {
                message->bucketSubId = rule.bucketSubId;
                wrote = true;
            }
            if (rule.archive) {
                pass.mutations.emplace_back(message->id, MailMutationKind::Move{MailFolder::archive});
                message->folder = MailFolder::archive;
                message->bucketSubId.reset();
                message->trashedAt.reset();
            }
        }
        if (message && wrote) {
            pass.positions.append(position);
            if (message->folder == MailFolder::inbox)
                pass.stillInInbox.insert(message->id);
            pass.changed.insert(message->id, std::move(*message));
        } else {
            pass.stillInInbox.insert(original.id);
        }
    }
    return pass;
}

} // namespace tavix
