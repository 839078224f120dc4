// The unread digest: a short briefing of the newest unread mail.
#include "services/ai/EmailAIClient.h"

#include <QStringList>

namespace tavix {
namespace {

const QString digestSystem = QStringLiteral(
    "You write a concise, scannable morning inbox briefing. Use short bullet points, plain text, no preamble, no "
    "markdown headers.");
const QString digestRequest = QStringLiteral(
    "Here are my unread emails. Give me a brief briefing with three parts:\n"
    "\u2022 Highlights: 3\u20135 bullets on what actually matters.\n"
    "\u2022 Needs a reply: a short list of which senders/subjects likely need my response.\n"
    "\u2022 Can skip: note any newsletters, receipts, or automated notices I can ignore.\n\n"
    "Keep it tight and easy to scan.\n\nEmails:\n");

} // namespace

QString EmailAIClient::digestPrompt(const QList<DigestItem> &items)
{
    QStringList lines;
    lines.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        lines.append(QString::number(i + 1) + QStringLiteral(". From ") + items[i].sender + QStringLiteral(" \u2014 ")
                     + items[i].subject + QStringLiteral(": ") + items[i].preview);
    return digestRequest + lines.join(u'\n');
}

QCoro::Task<QString> EmailAIClient::digest(QList<DigestItem> items, bool onDevice, EmailAIProvider provider)
{
    // Every argument is a named local: a temporary inside an awaiting expression can be destroyed
    // twice by the compiler.
    const QString prompt = digestPrompt(items);
    QCoro::Task<QString> request = complete(digestSystem, prompt, onDevice, provider, standardMaxTokens,
                                            standardTemperature);
    QString answer = co_await std::move(request);
    co_return answer;
}

} // namespace tavix
