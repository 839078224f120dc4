#include "services/ai/EmailAIError.h"

#include "core/base/TextSemantics.h"

namespace tavix {
namespace {

// Marks that change the order text is drawn in: shown inside a sentence, they could make a
// service's words read as something else.
bool isDirectionMark(char32_t codePoint)
{
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F
        || (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool isSpacingControl(char32_t codePoint)
{
    return codePoint == u'\t' || codePoint == u'\n' || codePoint == u'\r' || codePoint == 0x0B || codePoint == 0x0C
        || codePoint == 0x85;
}

} // namespace

EmailAIError::EmailAIError(Case errorCase, std::optional<EmailAIProvider> provider, QString detail)
    : m_case(errorCase), m_provider(provider), m_detail(std::move(detail))
{
    m_what = description().toUtf8();
}

EmailAIError EmailAIError::missingAPIKey(EmailAIProvider provider)
{
    return EmailAIError(Case::missingAPIKey, provider, QString());
}

EmailAIError EmailAIError::apiError(QStringView message)
{
    return EmailAIError(Case::apiError, std::nullopt, remoteText(message));
}

EmailAIError EmailAIError::appleIntelligenceUnavailable()
{
    return EmailAIError(Case::appleIntelligenceUnavailable, std::nullopt, QString());
}

EmailAIError EmailAIError::invalidResponse()
{
    return EmailAIError(Case::invalidResponse, std::nullopt, QString());
}

EmailAIError EmailAIError::transferFailed(QStringView reason)
{
    return EmailAIError(Case::transferFailed, std::nullopt, remoteText(reason));
}

EmailAIError EmailAIError::timedOut()
{
    return EmailAIError(Case::timedOut, std::nullopt, QString());
}

EmailAIError EmailAIError::unreadableReply(QStringView reason)
{
    return EmailAIError(Case::unreadableReply, std::nullopt, remoteText(reason));
}

EmailAIError EmailAIError::insecureEndpoint(EmailAIProvider provider)
{
    return EmailAIError(Case::insecureEndpoint, provider, QString());
}

QString EmailAIError::description() const
{
    const QString providerLabel = m_provider ? label(*m_provider) : QString();
    switch (m_case) {
    case Case::missingAPIKey:
        return QStringLiteral("Add your ") + providerLabel + QStringLiteral(" API key in AI settings to use the writing helper.");
    case Case::apiError:
        return m_detail;
    case Case::appleIntelligenceUnavailable:
        return QStringLiteral("AI runs free on this computer with a local model server, but none is available here. "
                              "Open Settings \u2192 AI and add your own API key to use a cloud model instead.");
    case Case::invalidResponse:
        return QStringLiteral("Could not read a response from the AI service.");
    case Case::transferFailed:
        return QStringLiteral("Could not reach the AI service (") + m_detail + QStringLiteral(").");
    case Case::timedOut:
        return QStringLiteral("The AI service did not answer within 60 seconds.");
    case Case::unreadableReply:
        return QStringLiteral("The AI service's answer is not valid JSON (") + m_detail + QStringLiteral(").");
    case Case::insecureEndpoint:
        return QStringLiteral("The ") + providerLabel
            + QStringLiteral(" address in AI settings must start with https:// (plain http:// works only for a "
                             "server on this computer).");
    }
    return QString();
}

QString EmailAIError::remoteText(QStringView text)
{
    // Unit by unit: every control character and direction mark lies in the basic plane, so a
    // surrogate is never one of them and pairs pass through whole.
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar unit : text) {
        if (isSpacingControl(unit.unicode()))
            cleaned.append(QLatin1Char(' '));
        else if (unit.category() != QChar::Other_Control && !isDirectionMark(unit.unicode()))
            cleaned.append(unit);
    }
    const qsizetype kept = text::graphemePrefixLength(cleaned, remoteTextLimit);
    if (kept >= cleaned.size())
        return cleaned;
    return cleaned.left(kept) + QStringLiteral("\u2026");
}

} // namespace tavix
