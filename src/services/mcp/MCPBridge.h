#pragma once

// The local MCP server's way into the mail: the accounts, lists, searches and messages it reads,
// and the drafts, replies, sends and mailbox actions it asks for, each checked against the user's
// switches.
//
// Apart from the state and the other engines because nothing the window does depends on it: the
// server's tools reach the mail only through here, so what a local client may read or do is the
// contents of this one class, and the window's own code never has to think about clients. Every
// operation runs on the main thread, over the same state, clock and compose road as the window.
// It goes before the store it works on, so a request still running is cut off with it.

#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/sending/SendEngine.h"
#include "services/state/MailState.h"
#include "services/sync/SyncEngine.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

class MCPBridge : public QObject {
    Q_OBJECT

public:
    MCPBridge(MailState &state, ActionEngine &actions, FeatureEngine &features, SyncEngine &sync,
              SendEngine &sending, QObject *parent = nullptr);
    ~MCPBridge() override;

    // What the local MCP server's tools read and do, on the main thread. Lists are JSON records,
    // newest first; refusals throw MCPToolError, the send road's failures pass through unchanged.
    QJsonArray mcpAccounts() const;
    QJsonArray mcpListMessages(const std::optional<QString> &folder, bool unreadOnly,
                               const std::optional<QString> &account, qsizetype limit) const;
    QJsonArray mcpSearch(const QString &query, qsizetype limit) const;
    QCoro::Task<QJsonObject> mcpRead(QString id);
    QJsonObject mcpUnreadSummary() const;
    // Opens compose on a new draft; what compose held unsaved is kept first.
    void mcpDraft(const QString &to, const QString &cc, const QString &subject, const QString &body,
                  const std::optional<QString> &account);
    // A reply goes from the account of the message it answers unless `account` names another.
    QCoro::Task<QString> mcpSend(QString to, QString cc, QString subject, QString body, std::optional<QString> account,
                                 std::optional<QString> replyToId);
    QCoro::Task<QString> mcpReply(QString id, QString body, bool send, std::optional<QString> account);
    // The window's mailbox actions, refusing an id that no cached message has.
    void mcpArchive(const QString &id);
    void mcpMarkRead(const QString &id);
    // The send road's end for a client: checks the send switch itself, never touches the Outbox,
    // and throws the sentence for the client.
    QCoro::Task<void> performOutgoingSendForMCP(OutboxItem item);

private:
    QJsonObject mcpSummary(const MailMessage &message) const;
    QString mcpAccountEmail(const QUuid &accountId) const;
    QUuid resolveAccountId(const std::optional<QString> &raw) const;

    MailState &m_state;
    ActionEngine &m_actions;
    FeatureEngine &m_features;
    SyncEngine &m_sync;
    SendEngine &m_sending;
};

} // namespace tavix
