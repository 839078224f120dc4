/*
 * Turns a client's tool calls into reads of the mail state and into writing actions. The listing
 * calls filter m_state.messages() down to positions, let newestFirst order and cut them, and build
 * a JSON summary from each survivor. The writing calls check the id, account or typed fields first
 * and then hand over to m_sending or m_actions. A reply that is to be sent runs through mcpReply,
 * mcpSend and performOutgoingSendForMCP, while an unsent one only opens in compose. Refusals
 * travel as exceptions: MCPToolError from most steps, MCPSendError from the delivery step.
 */
#include "services/mcp/MCPBridge.h"

#include "core/base/ParallelRows.h"
#include "core/base/TextSemantics.h"
#include "services/base/FeatureSettings.h"
#include "services/base/OwnerGuard.h"
#include "services/mcp/MCPMailOperations.h"
#include "services/mcp/MCPSendError.h"
#include "services/mcp/MCPToolError.h"
#include "services/sending/ComposeOpening.h"
#include "services/workspace/SignatureStore.h"

#include <numeric>

// The bridge's side of the local MCP server: read-only records over the cached mail, and the
// writing actions a client may ask for, each through the road the window itself uses.

namespace tavix {
namespace {

QString noMessageSentence(const QString &id)
{
    return QStringLiteral("No message with id ") + id;
}

// Absent, empty and whitespace-only text all count as not given, so a client may leave the account
// out or send it empty with the same outcome.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text::trimmedWhitespaceAndNewlines(*text).isEmpty();
}

} // namespace

QString MCPBridge::mcpAccountEmail(const QUuid &accountId) const
{
    for (const MailAccount &account : m_state.displayAccounts())
        if (account.id == accountId)
            return account.email;
    return {};
}

QJsonObject MCPBridge::mcpSummary(const MailMessage &message) const
{
    return MCPMailOperations::messageSummary(message, mcpAccountEmail(message.accountId));
}

// The current selection is the fallback when no account is named. A name that matches nothing
// throws instead of falling back, so a mistyped address never acts on a different account.
QUuid MCPBridge::resolveAccountId(const std::optional<QString> &raw) const
{
    return MCPAccountResolver::resolve(raw, MCPAccountResolver::pairsOf(m_state.displayAccounts()),
                                       m_state.selectedAccountId());
}

QJsonArray MCPBridge::mcpAccounts() const
{
    QJsonArray records;
    for (const MailAccount &account : m_state.displayAccounts())
        records.append(MCPMailOperations::accountRecord(account));
    return records;
}

QJsonArray MCPBridge::mcpListMessages(const std::optional<QString> &folder, bool unreadOnly,
                                      const std::optional<QString> &account, qsizetype limit) const
{
    // Stays empty when no account was named, and the filter below then lets mail of every account
    // through.
    std::optional<QUuid> onlyAccount;
    // Blank has to be sorted out before resolving: resolve reads it as a wish for a fallback, and
    // with no selection passed it would throw unless exactly one account existed, leaving the list
    // empty.
    if (!isBlank(account)) {
        // An address that names no account, or several, lists nothing rather than failing.
        try {
            onlyAccount = MCPAccountResolver::resolve(account, MCPAccountResolver::pairsOf(m_state.displayAccounts()),
                                                      std::nullopt);
        } catch (const MCPToolError &) {
            return {};
        }
    }
    const MCPMailOperations::FolderScope scope = MCPMailOperations::folderScope(folder);
    // One instant serves the whole pass, so every message is judged against the same moment when
    // snoozing is checked.
    const Date now = m_state.timeNow();
    const QList<MailMessage> &messages = m_state.messages();
    // Holds positions in `messages`, not copies, so it is only meaningful while that list stays
    // unchanged. Nothing in this method suspends between filling it and reading it.
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages.at(i);
        if ((onlyAccount && message.accountId != *onlyAccount) || (unreadOnly && !message.unread))
            continue;
        if (MCPMailOperations::inScope(message, scope, now))
            kept.append(i);
    }
    QJsonArray summaries;
    for (const qsizetype position : MCPMailOperations::newestFirst(messages, std::move(kept), limit))
        summaries.append(mcpSummary(messages.at(position)));
    return summaries;
}

QJsonArray MCPBridge::mcpSearch(const QString &query, qsizetype limit) const
{
    const MailSearchPredicate predicate =
        MailSearchPredicate::parse(query, m_state.timeNow(), m_state.userCalendar());
    const QList<MailMessage> &messages = m_state.messages();
    // The rows to test are the positions 0 to size - 1; three messages give 0, 1, 2. Filtering
    // positions rather than messages lets newestFirst take the result as it is.
    QList<qsizetype> every(messages.size());
    std::iota(every.begin(), every.end(), qsizetype(0));
    QList<qsizetype> kept;
    if (predicate.isEmpty()) {
        // The query as given, spaces included; an empty one matches every message. The corpus
        // holds the same texts folded, so a message with a document is tested on it.
        const text::CaselessNeedle needle(query);
        kept = ParallelRows::keep(every, [&](qsizetype i) {
            const MailMessage &message = messages.at(i);
            const MailSearchDocument *document = m_state.cachedSearchDocument(message);
            return document ? MCPMailOperations::plainTextMatch(*document, needle)
                            : MCPMailOperations::plainTextMatch(message, needle);
        });
    } else {
        // Built once from the parsed query and shared by all rows, so the query is not prepared
        // again for each message.
        const MailSearchMatcher matcher(predicate);
        kept = ParallelRows::keep(every,
                                  [&](qsizetype i) { return m_state.matchesSearchWith(matcher, messages.at(i)); });
    }
    QJsonArray summaries;
    for (const qsizetype position : MCPMailOperations::newestFirst(messages, std::move(kept), limit))
        summaries.append(mcpSummary(messages.at(position)));
    return summaries;
}

// The id is taken by value because the coroutine reads it again after suspending, when a caller's
// string behind a reference might be gone. An unknown id is refused before any download starts.
QCoro::Task<QJsonObject> MCPBridge::mcpRead(QString id)
{
    if (m_state.messagePosition(id) < 0)
        throw MCPToolError(noMessageSentence(id));
    const OwnerGuard alive(this);
    co_await alive(m_sync.ensureMessageAttachments(id));
    // The download may have replaced or removed the message meanwhile.
    const qsizetype position = m_state.messagePosition(id);
    if (position < 0)
        throw MCPToolError(noMessageSentence(id));
    // This reference is taken after the last suspension, so the list cannot change under it before
    // the record is built. Moving it above the await could leave it dangling.
    const MailMessage &message = m_state.messages().at(position);
    const QJsonObject record = MCPMailOperations::readRecord(message, mcpAccountEmail(message.accountId));
    co_return record;
}

QJsonObject MCPBridge::mcpUnreadSummary() const
{
    const Date now = m_state.timeNow();
    const QList<MailMessage> &messages = m_state.messages();
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages.at(i);
        if (message.unread && MCPMailOperations::inScope(message, MCPMailOperations::FolderScope::inbox, now))
            kept.append(i);
    }
    // Counted before `kept` is moved away and before the cut, so it covers all unread inbox mail:
    // with 40 unread messages the client gets unread_count 40 and 15 summaries.
    const qsizetype count = kept.size();
    QJsonArray summaries;
    for (const qsizetype position :
         MCPMailOperations::newestFirst(messages, std::move(kept), MCPMailOperations::unreadSummaryLimit))
        summaries.append(mcpSummary(messages.at(position)));
    return QJsonObject{{QStringLiteral("unread_count"), count}, {QStringLiteral("messages"), summaries}};
}

// Opens a compose draft and sends nothing. The account is resolved before the fields are checked,
// so a call wrong in both respects is told about the account.
void MCPBridge::mcpDraft(const QString &to, const QString &cc, const QString &subject, const QString &body,
                         const std::optional<QString> &account)
{
    ComposeDraft draft;
    draft.accountId = resolveAccountId(account);
    if (const std::optional<QString> refusal = MCPMailOperations::typedFieldsRefusal(to, cc, subject))
        throw MCPToolError(*refusal);
    draft.to = to;
    draft.cc = cc;
    draft.subject = subject;
    draft.body = body;
    // A false result means compose did not open. The reason is read from the state's error
    // message, and the app comes to the foreground only after success.
    if (!m_sending.beginComposeOpening(std::move(draft)))
        throw MCPToolError(m_state.errorMessage().value_or(QString()));
    m_state.bringAppToForeground();
}

// Sends a new message, or a reply when replyToId leads to a message. The parameters are values
// because the coroutine may outlive the caller's arguments.
QCoro::Task<QString> MCPBridge::mcpSend(QString to, QString cc, QString subject, QString body,
                                        std::optional<QString> account, std::optional<QString> replyToId)
{
    // Read afresh: the user may have turned it off a moment ago.
    if (!FeatureSettings::mcpAllowSend())
        throw MCPToolError(QStringLiteral("Sending over MCP is turned off. Enable it in Settings \u2192 Grok / MCP."));
    if (m_state.usingDemoAccounts())
        throw MCPToolError(QStringLiteral("Connect a real account to send mail."));
    const std::optional<MailMessage> original = replyToId ? m_state.message(*replyToId) : std::nullopt;

    ComposeDraft draft;
    // A reply goes out from the account that holds the message being answered unless the client
    // names another; new mail follows resolveAccountId.
    draft.accountId = original && isBlank(account) ? original->accountId : resolveAccountId(account);
    // A reply's subject is replaced below by one derived from the message being answered, so the
    // client's subject is not checked then; an empty string stands in for it.
    if (const std::optional<QString> refusal =
            MCPMailOperations::typedFieldsRefusal(to, cc, original ? QString() : subject))
        throw MCPToolError(*refusal);
    if (original) {
        draft.kind = ComposeKind::reply;
        draft.referenceMessage = original;
        // An empty To means answering the address ComposeOpening picks from the message. mcpReply
        // relies on this, since it passes no recipient at all.
        draft.to = to.isEmpty() ? ComposeOpening::replyAddress(*original) : to;
        draft.subject = ComposeOpening::replySubject(original->subject);
    } else {
        draft.to = to;
        draft.subject = subject;
    }
    draft.cc = cc;
    draft.body = body;
    draft.plainTextOnly = true;

    const std::optional<OutboxItem> item = m_sending.prepareOutgoing(draft);
    if (!item)
        throw MCPToolError(m_state.errorMessage().value_or(QStringLiteral("Could not prepare the message.")));
    const OwnerGuard alive(this);
    // The item is copied into the call's by-value parameter, so item->to can still be read once
    // delivery has finished.
    co_await alive(performOutgoingSendForMCP(*item));
    // Names the prepared item's recipient rather than `to`, which is empty for a reply that left
    // the address to be derived.
    const QString sentTo = QStringLiteral("Sent to ") + item->to;
    co_return sentTo;
}

// Depending on `send`, either delivers the reply through mcpSend or opens it in compose for the
// user to finish. The id is checked first for both roads.
QCoro::Task<QString> MCPBridge::mcpReply(QString id, QString body, bool send, std::optional<QString> account)
{
    const std::optional<MailMessage> original = m_state.message(id);
    if (!original)
        throw MCPToolError(noMessageSentence(id));
    if (send) {
        const QString none;
        const OwnerGuard alive(this);
        // The empty strings are To, Cc and subject. Passing the id as replyToId makes mcpSend fill
        // in the recipient and the subject from the message, and the sending checks apply there.
        const QString sent = co_await alive(mcpSend(none, none, none, body, account, id));
        co_return sent;
    }

    // Clears what an earlier action may have left, because the state's error message is quoted
    // below as the reason if compose does not open.
    m_state.setErrorMessage(std::nullopt);
    ComposeDraft draft = SendEngine::replyDraft(*original);
    // The client's text is the store's filling too: nobody typed it in compose.
    draft.body = MCPMailOperations::replyBodyWithText(draft.body, body, SignatureStore::draftBlock(original->accountId));
    // The draft is passed without being moved, since its kind is still needed for the refresh that
    // follows.
    if (!m_sending.beginComposeOpening(draft))
        throw MCPToolError(m_state.errorMessage().value_or(QString()));
    SendEngine::runReferenceRefresh(&m_sending, original->id, draft.kind);
    m_state.bringAppToForeground();
    co_return QStringLiteral("Opened a reply in Tavix Mail. It has not been sent.");
}

// Mailbox actions report nothing for an id they do not know; a client is told instead.
void MCPBridge::mcpArchive(const QString &id)
{
    if (m_state.messagePosition(id) < 0)
        throw MCPToolError(noMessageSentence(id));
    m_actions.archiveMessage(id);
}

void MCPBridge::mcpMarkRead(const QString &id)
{
    if (m_state.messagePosition(id) < 0)
        throw MCPToolError(noMessageSentence(id));
    m_actions.markRead(id);
}

// The last step before delivery. It repeats the setting check of mcpSend and looks the account up
// again by id, so an account that has gone ends in an exception and no other account is tried.
QCoro::Task<void> MCPBridge::performOutgoingSendForMCP(OutboxItem item)
{
    // Fails closed: a client may only send while the user allows it, whoever calls.
    if (!FeatureSettings::mcpAllowSend())
        throw MCPSendError(MCPSendError::Code::sendingNotAllowed,
                           QStringLiteral("Sending mail over MCP is turned off in Tavix Mail's settings."));
    const QList<MailAccount> &accounts = m_state.accounts();
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == item.accountId; });
    if (found == accounts.cend())
        throw MCPSendError(MCPSendError::Code::accountGone,
                           QStringLiteral("The account for this message is no longer connected."));
    // Copied because delivery suspends: the account list may change meanwhile, which could
    // invalidate the iterator, while the copy lives in the coroutine until it ends.
    const MailAccount account = *found;
    const OwnerGuard alive(this);
    co_await alive(m_sending.deliverBesideOutbox(account, std::move(item)));
}

} // namespace tavix
