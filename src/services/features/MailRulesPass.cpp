#include "services/features/MailRulesPass.h"

#include <array>
#include <optional>

namespace tavix {

namespace {

// One bit for each code unit of the text, folded onto 64 bits: a text holding another has every
// bit of the other's mask.
quint64 rulesPassUnitMask(QStringView text)
{
    quint64 mask = 0;
    for (const QChar unit : text)
        mask |= quint64(1) << (unit.unicode() & 63);
    return mask;
}

} // namespace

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
    QList<quint64> needleUnits;
    needles.reserve(activeRules.size());
    needleUnits.reserve(activeRules.size());
    for (const MailRule &rule : activeRules) {
        needles.append(rule.needle());
        needleUnits.append(rulesPassUnitMask(needles.last()));
    }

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
        std::array<std::optional<quint64>, 3> fieldUnits;
        for (qsizetype r = 0; r < activeRules.size(); ++r) {
            const MailRule &rule = activeRules[r];
            // Most rules name a text the message's field cannot hold: a code unit of the value is
            // missing from the field, which a glance at both masks tells without a search.
            if (rule.op == RuleOp::contains) {
                std::optional<quint64> &units = fieldUnits[size_t(rule.field)];
                if (!units)
                    units = rulesPassUnitMask(texts.field(rule.field));
                if ((needleUnits[r] & ~*units) != 0)
                    continue;
            }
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
            pass.changed.append(std::move(*message));
        } else {
            pass.stillInInbox.insert(original.id);
        }
    }
    return pass;
}

} // namespace tavix
