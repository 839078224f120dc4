#pragma once

// The engine of the store's assistant and list features that reach beyond the mailbox: questions
// answered from the cached mail with numbered sources, one-click unsubscribe with its "Archive
// all", and the hand-off of a message to a bot (by mail to its agent address, or through the
// clipboard into the bot application). The sets people see (the unsubscribed and pending senders,
// the dispatch draft) stay in the state; this engine only starts and finishes the work. Main
// thread; the network and SMTP work runs on workers and is awaited.

#include "core/model/MailModels.h"
#include "services/state/MailState.h"
#include "services/workspace/AskInboxController.h"
#include "services/workspace/TarnBotRosterStore.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tavix {

class ActionEngine;
class SyncEngine;

class AssistantEngine : public QObject {
    Q_OBJECT

public:
    AssistantEngine(MailState &state, ActionEngine &actions, SyncEngine &sync, QObject *parent = nullptr);
    ~AssistantEngine() override;

    // --- Ask inbox ----------------------------------------------------------------------------

    // Appends the question to the transcript and writes its answer and cited sources into it
    // when the assistant replies; a blank question, or one asked while another is answered, is
    // dropped. The answer finds its turn by the turn's id: after the panel's Clear it is dropped.
    QCoro::Task<void> answerAskInbox(QString question, AskInboxController &controller);

    // --- Unsubscribe --------------------------------------------------------------------------

    // By the one-click request when the message offers it, else by mail, else the list's page in
    // the user's browser. Reports by toast; a sender done or under way is left alone.
    void unsubscribe(const MailMessage &message);
    // Archives the sender's inbox mail and mutes the sender.
    void archiveAllFrom(const QString &senderEmail);

    // --- Bot hand-off -------------------------------------------------------------------------

    // What is handed over: the trimmed selection whole, else the start of the message's own text.
    static QString tarnBotSnippet(const MailMessage &message, const std::optional<QString> &selectedText);
    void beginTarnBotDispatch(const MailMessage &message, const std::optional<QString> &selectedText);
    // Nothing when the mail went out; otherwise the sentence for the dispatch sheet.
    QCoro::Task<std::optional<QString>> sendTarnBotDispatch(TarnBotDispatchDraft draft, TarnBotTarget bot, QString note);
    void openInTarnBot(const MailMessage &message, const std::optional<QString> &selectedText);

private:
    void setUnsubscribePending(const QString &senderEmail, bool pending);
    void announceUnsubscribed(const QString &sender, const QString &senderEmail);
    static QCoro::Task<void> performOneClickUnsubscribe(QPointer<AssistantEngine> engine, QUrl url, QString sender,
                                                        QString senderEmail);
    static QCoro::Task<void> sendUnsubscribeMail(QPointer<AssistantEngine> engine, QString to, QString subject,
                                                 QUuid accountId, QString sender, QString senderEmail);
    static QCoro::Task<void> syncSoon(QPointer<AssistantEngine> engine, QUuid accountId);

    MailState &m_state;
    ActionEngine &m_actions;
    SyncEngine &m_sync;
};

} // namespace tavix
