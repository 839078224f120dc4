// What the compose window asks of the assistant: the writing helper's text and a subject line.
#include "services/ai/EmailAIClient.h"

#include "core/base/TextSemantics.h"
#include "core/text/MessagePreview.h"

#include <QStringList>

namespace tavix {
namespace {

const QString writingSystem = QStringLiteral("You are a helpful email writing assistant for Tavix Mail.");
const QString subjectSystem = QStringLiteral(
    "You write clear, specific email subject lines. Output only the subject line \u2014 no quotes, no \"Subject:\" "
    "prefix, no markdown, and keep it under 8 words.");
constexpr qsizetype subjectBodyLimit = 3000;

bool isLineBreak(QChar character)
{
    const char16_t unit = character.unicode();
    return unit == u'\n' || unit == u'\r' || unit == 0x0B || unit == 0x0C || unit == 0x85 || unit == 0x2028
        || unit == 0x2029;
}

bool isSubjectWrapping(QChar character)
{
    return character == u' ' || character == u'\t' || character == u'"' || character == u'\'';
}

} // namespace

QString EmailAIClient::buildPrompt(EmailAIAction action, const ComposeDraft &draft,
                                   const std::optional<QString> &senderName, const QString &customInstruction)
{
    QStringList lines;
    lines.append(QStringLiteral("Task: ") + label(action));
    lines.append(QStringLiteral("Compose type: ") + label(draft.kind));
    if (senderName && !senderName->isEmpty())
        lines.append(QStringLiteral("Sender name to sign as: ") + *senderName);
    if (!draft.to.isEmpty())
        lines.append(QStringLiteral("To: ") + draft.to);
    if (!draft.cc.isEmpty())
        lines.append(QStringLiteral("Cc: ") + draft.cc);
    if (!draft.subject.isEmpty())
        lines.append(QStringLiteral("Subject: ") + draft.subject);
    if (const std::optional<MailMessage> &original = draft.referenceMessage) {
        lines.append(QStringLiteral("Zarivudi from: ") + original->fromName + QStringLiteral(" <") + original->fromEmail
                     + QStringLiteral(">"));
        lines.append(QStringLiteral("Zarivudi subject: ") + original->subject);
        lines.append(QStringLiteral("Zarivudi body:\n")
                     + MessagePreview::plainTextForReply(original->bodyText, original->bodyHTML, original->preview));
    }
    if (!draft.body.isEmpty())
        lines.append(QStringLiteral("Current draft body:\n") + draft.body);
    if (!text::trimmedWhitespaceAndNewlinesView(customInstruction).isEmpty())
        lines.append(QStringLiteral("User instruction: ") + customInstruction);
    lines.append(QStringLiteral("Write only the email body text. Do not include subject lines, headers, or markdown fences."));
    lines.append(QStringLiteral("Match the intent of the compose type (new, reply, or forward)."));
    lines.append(QStringLiteral("Keep it natural, clear, and ready to send."));
    return lines.join(u'\n');
}

QCoro::Task<QString> EmailAIClient::generate(EmailAIAction action, ComposeDraft draft, std::optional<QString> senderName,
                                             QString customInstruction, EmailAIProvider provider)
{
    // The helper works on the user's own cloud account only; the on-device setting plays no part.
    const std::optional<QString> key = apiKey(provider);
    if (!key)
        throw EmailAIError::missingAPIKey(provider);
    const QString prompt = buildPrompt(action, draft, senderName, customInstruction);
    const QUrl url = endpoint(provider);
    if (isOpenAICompatible(provider))
        co_return co_await callOpenAICompatible(*key, url, defaultModel(provider), prompt, writingSystem,
                                                standardMaxTokens, standardTemperature);
    co_return co_await callClaude(*key, url, defaultModel(provider), prompt, writingSystem, standardMaxTokens);
}

QCoro::Task<QString> EmailAIClient::suggestSubject(QString body, ComposeKind kind, bool onDevice, EmailAIProvider provider)
{
    const QString prompt = QStringLiteral("Suggest one short, specific subject line for this ")
        + text::lowercased(label(kind))
        + QStringLiteral(" email.\nOutput only the subject line, nothing else.\n\nBody:\n")
        + text::graphemePrefix(body, subjectBodyLimit);
    const QString answer = co_await complete(subjectSystem, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
    co_return cleanSubject(answer);
}

QString EmailAIClient::cleanSubject(const QString &answer)
{
    // The first line that has anything in it: breaks next to each other make no line.
    QStringView line;
    qsizetype start = 0;
    while (start < answer.size()) {
        qsizetype end = start;
        while (end < answer.size() && !isLineBreak(answer[end]))
            ++end;
        if (end > start) {
            line = QStringView(answer).sliced(start, end - start);
            break;
        }
        start = end + 1;
    }
    QString subject = text::trimmedWhitespaceAndNewlines(line);
    if (text::lowercased(QStringView(subject).left(8)) == QStringLiteral("subject:"))
        subject.remove(0, 8);
    qsizetype first = 0;
    qsizetype last = subject.size();
    while (first < last && isSubjectWrapping(subject[first]))
        ++first;
    while (last > first && isSubjectWrapping(subject[last - 1]))
        --last;
    return subject.sliced(first, last - first);
}

} // namespace tavix
