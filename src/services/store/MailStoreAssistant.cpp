#include "services/store/MailStore.h"

#include "services/assistant/AssistantEngine.h"
#include "services/messageai/MessageAIEngine.h"

namespace tavix {

QCoro::Task<void> MailStore::answerAskInbox(QString question, AskInboxController &controller)
{
    return m_assistant->answerAskInbox(std::move(question), controller);
}

void MailStore::openDigest()
{
    m_messageAI->openDigest();
}

void MailStore::unsubscribe(const MailMessage &message)
{
    m_assistant->unsubscribe(message);
}

void MailStore::archiveAllFrom(const QString &senderEmail)
{
    m_assistant->archiveAllFrom(senderEmail);
}

void MailStore::openInTarnBot(const MailMessage &message, std::optional<QString> selectedText)
{
    m_assistant->openInTarnBot(message, selectedText);
}

void MailStore::beginTarnBotDispatch(const MailMessage &message, std::optional<QString> selectedText)
{
    m_assistant->beginTarnBotDispatch(message, selectedText);
}

QCoro::Task<std::optional<QString>> MailStore::sendTarnBotDispatch(TarnBotDispatchDraft draft, TarnBotTarget bot,
                                                                   QString note)
{
    return m_assistant->sendTarnBotDispatch(std::move(draft), std::move(bot), std::move(note));
}

} // namespace tavix
