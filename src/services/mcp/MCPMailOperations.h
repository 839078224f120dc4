#pragma once

// The records and rules of the store's MCP operations as pure functions over plain values: the
// account and message records a client reads, the folder words of list_messages, the newest-first
// cut, the plain search test, the account resolver, and the checks of what a client typed.

#include "core/base/Date.h"
#include "core/base/TextSemantics.h"
#include "core/mail/MailSearchPredicate.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

namespace MCPMailOperations {

// Read records carry at most this many characters (graphemes) of body text.
inline constexpr qsizetype readBodyLimit = 80000;
// The unread summary lists this many messages.
inline constexpr qsizetype unreadSummaryLimit = 15;

// An ISO 8601 date-time in UTC, whole seconds, "Z" as zone: 2025-03-04T09:15:00Z.
QString internetDateTime(Date date);

QJsonObject accountRecord(const MailAccount &account);
// `accountEmail` is the address of the message's account, empty when it is gone.
QJsonObject messageSummary(const MailMessage &message, const QString &accountEmail);
// The summary with the body text (cut to readBodyLimit) and whether the body was loaded.
QJsonObject readRecord(const MailMessage &message, const QString &accountEmail);

// Which messages a folder word of list_messages keeps.
enum class FolderScope { all, starred, sent, drafts, archive, trash, inbox };
// Trimmed and lower-cased; absent, empty and unknown words mean the inbox.
FolderScope folderScope(const std::optional<QString> &word);
// The inbox leaves out mail snoozed past `now`.
bool inScope(const MailMessage &message, FolderScope scope, Date now);

// The positions of `kept` ordered newest first, equal dates in their given order, cut to `limit`.
QList<qsizetype> newestFirst(const QList<MailMessage> &messages, QList<qsizetype> kept, qsizetype limit);

// The search for a query that sets no criterion: the query inside the subject, sender name,
// sender address, preview, To or Cc, ignoring case as the list search does.
bool plainTextMatch(const MailMessage &message, const text::CaselessNeedle &query);
// The same answer from the message's search document.
bool plainTextMatch(const MailSearchDocument &document, const text::CaselessNeedle &query);

// The reply opened in compose with the client's text in front of what compose holds. A body that
// is only the signature block gets the text, a blank line and the block; anything else gets the
// text and a blank line before it. A blank text changes nothing.
QString replyBodyWithText(const QString &composeBody, const QString &text, const QString &signatureBlock);

// To, Cc and subject come from outside: a control character or an entry that is not an address
// refuses them with the sentence the send road uses. Nothing when they are fit for compose.
std::optional<QString> typedFieldsRefusal(const QString &to, const QString &cc, const QString &subject);

} // namespace MCPMailOperations

namespace MCPAccountResolver {

struct AccountPair {
    QUuid id;
    QString email;
};

QList<AccountPair> pairsOf(const QList<MailAccount> &accounts);

// The account a client means: the one whose address equals a given name (any case), else the
// selected account while it exists, else the only account. Throws MCPToolError with the sentence
// for a name that matches none or several, or when nothing decides.
QUuid resolve(const std::optional<QString> &raw, const QList<AccountPair> &accounts,
              const std::optional<QUuid> &selected);

} // namespace MCPAccountResolver

} // namespace tavix
