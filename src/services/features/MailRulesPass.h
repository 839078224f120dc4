#pragma once

// One pass of the user's mail rules over the inbox mail they have not examined yet. Every rule is
// tried on every such message, in order, against the message as earlier rules left it, so a later
// rule never queues a second read mark or star. Pure; any thread.

#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"
#include "core/store/RuleStore.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <utility>

namespace tavix {

struct MailRulesPass {
    QList<qsizetype> positions{};              // messages some rule acted on, ascending
    QList<MailMessage> changed{};              // their values after the pass, in the same order
    QList<std::pair<QString, MailMutationKind>> mutations{}; // the server side, in order
    QSet<QString> examined{};                  // the examined ids before the pass and those added
    QSet<QString> stillInInbox{};              // ids of the inbox mail after the pass

    static bool isActive(const MailRule &rule) { return rule.enabled && rule.hasAction(); }

    static MailRulesPass run(const QList<MailMessage> &messages, const QList<MailRule> &activeRules,
                             QSet<QString> examined, const std::function<bool(const QUuid &)> &bucketExists);
};

} // namespace tavix
