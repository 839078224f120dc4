// What the reading pane and the bucket suggestions ask of the assistant: which of the user's
// buckets fits a message, a few tappable reply options, and the reply behind the option tapped.
#include "services/ai/EmailAIClient.h"

#include "core/base/TextSemantics.h"

#include <limits>

namespace tavix {
namespace {

const QString classifySystem = QStringLiteral(
    "You are an email triage classifier. Reply with only the number of the best matching category, or 0 if none "
    "clearly fit.");
const QString optionsSystem = QStringLiteral(
    "You suggest very short tappable reply options for an email. Output only the options, one per line, at most 5 "
    "words each, no numbering, no quotes, no trailing punctuation.");
const QString draftSystem = QStringLiteral(
    "You write brief, friendly, natural email replies. Output only the reply body \u2014 no subject line, no greeting "
    "placeholders like [Name], and no signature.");

constexpr qsizetype classifyBodyLimit = 2000;
constexpr qsizetype optionsBodyLimit = 3000;
constexpr qsizetype draftBodyLimit = 4000;

bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r' || unit == 0x0B || unit == 0x0C || unit == 0x85 || unit == 0x2028
        || unit == 0x2029;
}

// What wraps an option on either side: blanks, bullets, quotes.
bool isWrapping(QChar character)
{
    return character == u' ' || character == u'\t' || character == u'-' || character == QChar(0x2022)
        || character == u'*' || character == u'"' || character == u'\'';
}

bool isAsciiDigit(QChar character)
{
    return character >= u'0' && character <= u'9';
}

QString cleanOption(QStringView line)
{
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && isWrapping(line[first]))
        ++first;
    // A numbered list's "1." or "2)" is a marker only when a blank (or nothing) follows it, so
    // "3pm works" and "10.30 is fine" keep their numbers.
    qsizetype digits = first;
    while (digits < last && isAsciiDigit(line[digits]))
        ++digits;
    if (digits > first && digits < last && (line[digits] == u'.' || line[digits] == u')')
        && (digits + 1 == last || line[digits + 1] == u' ' || line[digits + 1] == u'\t')) {
        first = digits + 1;
        while (first < last && isWrapping(line[first]))
            ++first;
    }
    while (last > first && (isWrapping(line[last - 1]) || line[last - 1] == u'.'))
        --last;
    return line.sliced(first, last - first).toString();
}

} // namespace

std::optional<QUuid> EmailAIClient::chosenBucket(const QString &answer, const QList<BucketChoice> &buckets)
{
    const QStringView trimmed = text::trimmedWhitespaceAndNewlinesView(answer);
    // The leading run of characters that are numerals of any script; only an ASCII run is read.
    qsizetype end = 0;
    bool asciiOnly = true;
    while (end < trimmed.size()) {
        char32_t codePoint = trimmed[end].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(codePoint) && end + 1 < trimmed.size() && trimmed[end + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(trimmed[end], trimmed[end + 1]);
            width = 2;
        }
        if (!QChar::isNumber(codePoint))
            break;
        if (codePoint < U'0' || codePoint > U'9')
            asciiOnly = false;
        end += width;
    }
    if (end == 0 || !asciiOnly)
        return std::nullopt;
    qint64 number = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const int digit = trimmed[i].unicode() - u'0';
        if (number > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    if (number < 1 || number > buckets.size())
        return std::nullopt;
    return buckets[static_cast<qsizetype>(number - 1)].id;
}

QStringList EmailAIClient::replyOptions(const QString &answer)
{
    QStringList options;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= answer.size(); ++i) {
        if (i < answer.size() && !isLineBreak(answer[i].unicode()))
            continue;
        const QString option = cleanOption(QStringView(answer).sliced(start, i - start));
        if (!option.isEmpty()) {
            options.append(option);
            if (options.size() == 3)
                break;
        }
        start = i + 1;
    }
    return options;
}

QCoro::Task<std::optional<QUuid>> EmailAIClient::classify(QString subject, QString sender, QString body,
                                                          QList<BucketChoice> buckets, bool onDevice,
                                                          EmailAIProvider provider)
{
    if (buckets.isEmpty())
        co_return std::nullopt;
    QStringList categories;
    for (qsizetype i = 0; i < buckets.size(); ++i)
        categories.append(QString::number(i + 1) + QStringLiteral(". ") + buckets[i].label);
    const QString prompt = QStringLiteral("Categories:\n") + categories.join(u'\n') + QStringLiteral("\n\nEmail:\nFrom: ")
        + sender + QStringLiteral("\nSubject: ") + subject + QStringLiteral("\nBody:\n")
        + text::graphemePrefix(body, classifyBodyLimit)
        + QStringLiteral("\n\nReply with just the category number (0 if none fit).");
    const QString answer =
        co_await complete(classifySystem, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
    co_return chosenBucket(answer, buckets);
}

QCoro::Task<QStringList> EmailAIClient::quickReplyIntents(QString subject, QString body, QString senderName,
                                                          bool onDevice, EmailAIProvider provider)
{
    const QString prompt =
        QStringLiteral("Suggest 3 distinct short reply options I could tap to respond to this email from ") + senderName
        + QStringLiteral(".\n\nSubject: ") + subject + QStringLiteral("\n\n") + text::graphemePrefix(body, optionsBodyLimit);
    const QString answer =
        co_await complete(optionsSystem, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
    co_return replyOptions(answer);
}

QCoro::Task<QString> EmailAIClient::quickReplyDraft(QString subject, QString body, QString senderName, QString intent,
                                                    bool onDevice, EmailAIProvider provider)
{
    const QString prompt = QStringLiteral("Write a short email reply to ") + senderName
        + QStringLiteral(". The reply should express: \"") + intent
        + QStringLiteral("\".\nBase it on the email below and keep it concise (2\u20134 sentences).\n\nSubject: ")
        + subject + QStringLiteral("\n\n") + text::graphemePrefix(body, draftBodyLimit);
    co_return co_await complete(draftSystem, prompt, onDevice, provider, standardMaxTokens, standardTemperature);
}

} // namespace tavix
