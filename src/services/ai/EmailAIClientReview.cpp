// The review of the last hours of every inbox: a numbered catalogue of the messages, a fixed
// instruction asking for one JSON object, and the briefing read from the answer.
#include "services/ai/EmailAIClient.h"

#include "core/base/Calendar.h"
#include "core/base/TextSemantics.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"

#include <QStringList>

namespace tavix {
namespace {

constexpr qsizetype reviewExcerptLimit = 500;

} // namespace

QString EmailAIClient::reviewSystem(int windowHours)
{
    const QStringList lines{
        QStringLiteral("You are Grok, the user's chief of staff for email. You are reviewing EVERY inbox from the last ")
            + QString::number(windowHours)
            + QStringLiteral(" hours \u2014 not a single message. Return ONLY a JSON object (no markdown fences):"),
        QStringLiteral("{"),
        QStringLiteral("  \"summary\": \"2-4 sentences: what actually matters in this window, in plain language\","),
        QStringLiteral("  \"needsAttention\": true or false,"),
        QStringLiteral("  \"items\": ["),
        QStringLiteral("    {"),
        QStringLiteral("      \"kind\": \"reply\" | \"deadline\" | \"task\" | \"calendar\" | \"followup\" | \"info\","),
        QStringLiteral("      \"title\": \"short label\","),
        QStringLiteral("      \"detail\": \"one or two sentences, name the sender\","),
        QStringLiteral("      \"email\": 1,"),
        QStringLiteral("      \"suggestedReply\": \"optional short reply\""),
        QStringLiteral("    }"),
        QStringLiteral("  ]"),
        QStringLiteral("}"),
        QStringLiteral("Rules:"),
        QStringLiteral("- Rank by importance. People who need a reply, deadlines, meetings, money, commitments, VIP "
                       "senders come first."),
        QStringLiteral("- Skip newsletters, receipts, shipping notes, and automated mail unless they require action."),
        QStringLiteral("- needsAttention is true only if something real needs the user."),
        QStringLiteral("- At most 8 items. \"email\" is the 1-based index from the list."),
        QStringLiteral("- suggestedReply only for kind=reply."),
        QStringLiteral("- If the window is quiet, needsAttention=false and a short summary is enough."),
    };
    return lines.join(u'\n');
}

QString EmailAIClient::reviewPrompt(const QList<MailMessage> &messages, int windowHours, const QSet<QString> &vipEmails)
{
    const Calendar calendar = Calendar::current();
    QStringList entries;
    entries.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages[i];
        QStringList tags;
        if (message.unread)
            tags.append(QStringLiteral("unread"));
        if (vipEmails.contains(text::lowercased(message.fromEmail)))
            tags.append(QStringLiteral("VIP"));
        QString entry = QString::number(i + 1) + u'.';
        if (!tags.isEmpty())
            entry += QStringLiteral(" [") + tags.join(QStringLiteral(", ")) + u']';
        entry += QStringLiteral(" From ") + listTitle(message) + QStringLiteral(" <") + message.fromEmail
            + QStringLiteral("> \u00B7 ") + MomentText::abbreviatedDateShortTime(message.date, calendar)
            + QStringLiteral("\nSubject: ") + emailTitle(message) + u'\n'
            + text::graphemePrefix(
                  MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview),
                  reviewExcerptLimit);
        entries.append(entry);
    }
    return QStringLiteral("Time window: last ") + QString::number(windowHours) + QStringLiteral(" hours, all inboxes (")
        + QString::number(messages.size()) + QStringLiteral(" emails).\n\n") + entries.join(QStringLiteral("\n\n"));
}

QCoro::Task<GrokEmailBriefing> EmailAIClient::scanInbox(QList<MailMessage> messages, int windowHours,
                                                        QSet<QString> vipEmails, bool onDevice,
                                                        EmailAIProvider provider)
{
    // Named locals only in the awaiting expression (see digest()).
    const QString system = reviewSystem(windowHours);
    const QString prompt = reviewPrompt(messages, windowHours, vipEmails);
    QCoro::Task<QString> request = complete(system, prompt, onDevice, provider, reviewMaxTokens, reviewTemperature);
    const QString answer = co_await std::move(request);
    std::optional<GrokEmailBriefing> briefing = GrokEmailBriefing::parse(answer, messages);
    if (!briefing)
        throw EmailAIError::invalidResponse();
    co_return std::move(*briefing);
}

} // namespace tavix
