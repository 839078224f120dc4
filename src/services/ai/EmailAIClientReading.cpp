// What the reader asks of the assistant about mail already received: an answer from the user's
// own messages, a translation, a one-sentence summary.
#include "services/ai/EmailAIClient.h"

#include "core/base/TextSemantics.h"

namespace tavix {
namespace {

const QString inboxSystem = QStringLiteral(
    "You are Tavix Mail's inbox assistant. Answer the user's question using ONLY the emails provided. Cite the emails "
    "you rely on inline with bracketed numbers like [1] or [2], matching the numbered list. If the provided emails do "
    "not contain the answer, say so briefly instead of guessing. Be concise and specific.");
const QString summarySystem =
    QStringLiteral("You summarize emails in one concise sentence (max 25 words). No preamble, no quotes, no markdown.");

constexpr qsizetype translationBodyLimit = 6000;
constexpr qsizetype summaryBodyLimit = 4000;

} // namespace

QCoro::Task<QString> EmailAIClient::answerInboxQuestion(QString question, QString context, bool onDevice,
                                                        EmailAIProvider provider)
{
    // The context is whole: its builder bounds it.
    const QString prompt = QStringLiteral("Question: ") + question
        + QStringLiteral("\n\nEmails you can use (each is numbered):\n") + context
        + QStringLiteral("\n\nAnswer the question in a few sentences. Cite the emails you used with [number]. If "
                         "nothing relevant is here, say you couldn't find it in the available mail.");
    co_return co_await complete(inboxSystem, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
}

QCoro::Task<QString> EmailAIClient::translate(QString subject, QString body, QString language, bool onDevice,
                                              EmailAIProvider provider)
{
    const QString system = QStringLiteral("You are a translator. Translate the user's email into ") + language
        + QStringLiteral(". Preserve meaning and tone. Output only the translation, no preamble or notes.");
    const QString prompt = QStringLiteral("Translate the following email into ") + language
        + QStringLiteral(".\n\nSubject: ") + subject + QStringLiteral("\n\n")
        + text::graphemePrefix(body, translationBodyLimit);
    co_return co_await complete(system, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
}

QCoro::Task<QString> EmailAIClient::summarize(QString subject, QString sender, QString body, bool onDevice,
                                              EmailAIProvider provider)
{
    const QString prompt = QStringLiteral("Summarize this email in ONE short sentence a busy person can scan. Focus on "
                                          "what is being asked or told, and any deadline.\n\nFrom: ")
        + sender + QStringLiteral("\nSubject: ") + subject + QStringLiteral("\nBody:\n")
        + text::graphemePrefix(body, summaryBodyLimit);
    co_return co_await complete(summarySystem, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
}

} // namespace tavix
