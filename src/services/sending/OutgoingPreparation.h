#pragma once

// The checks and the building of one outgoing message, apart from the store: a compose draft
// becomes an Outbox item, and an Outbox item becomes the mail the SMTP client submits. Pure
// functions; the store passes in what it knows (accounts, demo mode, aliases, the time).

#include "core/base/Date.h"
#include "core/mime/OutgoingMIMEMessage.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"
#include "core/store/OutboxStore.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace tavix::OutgoingPreparation {

// What the checks read besides the draft.
struct Context {
    const QList<MailAccount> &accounts;
    bool usingDemo = false;
    Date now{};
    // The aliases of one account, asked only once the account is known.
    std::function<QStringList(const QUuid &)> aliases;
};

// The item to send, or the sentence of the first check that refused the draft.
using Result = std::variant<OutboxItem, QString>;
Result prepare(const ComposeDraft &draft, const Context &context);

// In-Reply-To and References of a reply: the replied-to message's id trimmed, appended to its own
// references; empties dropped and the first of equal entries kept. Nothing for anything else.
struct Threading {
    std::optional<QString> inReplyTo;
    std::optional<QStringList> references;
};
Threading threading(ComposeKind kind, const std::optional<MailMessage> &referenceMessage);

// Nothing when the override is absent or blank (the account's own address is used), or names the
// account's address or one of its aliases; else the sentence that stops the send.
std::optional<QString> senderRefusal(const MailAccount &account, const std::optional<QString> &fromOverride,
                                     const QStringList &aliases);

// To, then Cc, then Bcc as stored, split at every comma, empty pieces dropped: what the recent
// recipients learn from a send.
QStringList historyAddresses(const OutboxItem &item);

// The mail the SMTP client submits for the item: an empty Cc or Bcc is absent, the attachments
// get new ids.
OutgoingMail outgoingMail(const OutboxItem &item);

// The mail a saved draft is built from: the same bodies and threading as a send, without Bcc and
// without the drawn signature.
OutgoingMail draftMail(const ComposeDraft &draft);

} // namespace tavix::OutgoingPreparation
