// What the reader asks of the assistant about one message received: a translation, a one-sentence
// summary. (Questions over the whole inbox are in EmailAIClientAskInbox.cpp.)
#include "services/ai/EmailAIClient.h"

#include "core/base/TextSemantics.h"

namespace tavix {
namespace {

const QString summarySystem =
    QStringLiteral("You summarize emails in one concise sentence (max 25 words). No preamble, no quotes, no markdown.");

constexpr qsizetype translationBodyLimit = 6000;
constexpr qsizetype summaryBodyLimit = 4000;

} // namespace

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
