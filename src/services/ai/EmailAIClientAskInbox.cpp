// Questions about the user's own mail, answered from numbered messages with [n] citations.
#include "services/ai/EmailAIClient.h"

namespace tavix {
namespace {

const QString askSystem = QStringLiteral(
    "You are Tavix Mail's inbox assistant. Answer the user's question using ONLY the emails provided. Cite the "
    "emails you rely on inline with bracketed numbers like [1] or [2], matching the numbered list. If the provided "
    "emails do not contain the answer, say so briefly instead of guessing. Be concise and specific.");

} // namespace

QString EmailAIClient::inboxQuestionPrompt(const QString &question, const QString &context)
{
    return QStringLiteral("Question: ") + question + QStringLiteral("\n\nEmails you can use (each is numbered):\n")
        + context
        + QStringLiteral("\n\nAnswer the question in a few sentences. Cite the emails you used with [number]. If "
                         "nothing relevant is here, say you couldn't find it in the available mail.");
}

QCoro::Task<QString> EmailAIClient::answerInboxQuestion(QString question, QString context, bool onDevice,
                                                        EmailAIProvider provider)
{
    // Named locals only in the awaiting expression (see digest()).
    const QString prompt = inboxQuestionPrompt(question, context);
    QCoro::Task<QString> request = complete(askSystem, prompt, onDevice, provider, standardMaxTokens,
                                            standardTemperature);
    QString answer = co_await std::move(request);
    co_return answer;
}

} // namespace tavix
