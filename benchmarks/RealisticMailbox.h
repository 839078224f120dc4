#pragma once

// A mailbox as a real one is made: several accounts, prose bodies of realistic length in HTML and
// text, a third unread. Made from a fixed seed, so every run measures the same mail.

#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tavix::bench {

inline const QStringList words{"meeting", "invoice", "schedule", "project", "review", "quarterly", "please", "thanks",
                        "attached", "update", "customer", "deadline", "Tuesday", "budget", "draft", "team",
                        u"Grüße"_qs, "follow-up", "report", "shipping", "order", "confirmation", "regards"};

inline QString prose(QRandomGenerator &random, qsizetype length)
{
    QString text;
    text.reserve(length + 16);
    while (text.size() < length) {
        text += words[random.bounded(words.size())];
        text += random.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

// `accounts` accounts of `perAccount` messages each, bodies of `meanBody` characters on average
// (about 20 KB), the same on every run.
inline QList<MailMessage> realisticMailbox(int accounts, int perAccount, qsizetype meanBody = 20000)
{
    QRandomGenerator random(42);
    QList<MailMessage> messages;
    for (int account = 0; account < accounts; ++account) {
        const QUuid accountId(account + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        for (int i = 0; i < perAccount; ++i) {
            // A quarter to one and three quarters of the mean, split into HTML and text.
            const qsizetype bodyLength = meanBody / 4 + random.bounded(meanBody * 3 / 2);
            const QString text = prose(random, bodyLength / 3);
            // Field by field, in the order the texts are drawn: GCC's -Wmaybe-uninitialized
            // misreads the untouched optionals of a designated-initializer temporary.
            MailMessage message;
            message.id = QStringLiteral("%1:inbox:%2").arg(accountId.toString(QUuid::WithoutBraces).toUpper()).arg(i);
            message.accountId = accountId;
            message.fromName = QStringLiteral("Sender %1").arg(i % 37);
            message.fromEmail = QStringLiteral("sender%1@example.org").arg(i % 37);
            message.to = QStringLiteral("me@example.com");
            message.subject = QStringLiteral("Re: ") + prose(random, 40);
            message.preview = prose(random, 200);
            message.bodyHTML = QStringLiteral("<div><p>") + prose(random, bodyLength * 2 / 3) + QStringLiteral("</p></div>");
            message.bodyText = text;
            message.date = Date::fromReferenceSeconds(700000000 + i * 60.0);
            message.unread = i % 3 == 0;
            message.internetMessageId = QStringLiteral("<m%1.%2@example.org>").arg(account).arg(i);
            message.bodyLoaded = true;
            messages.append(std::move(message));
        }
    }
    return messages;
}

// One IMAP account for each account the messages belong to, in order of first appearance.
inline QList<MailAccount> accountsOf(const QList<MailMessage> &messages)
{
    QList<MailAccount> accounts;
    QSet<QUuid> seen;
    for (const MailMessage &message : messages) {
        if (!seen.contains(message.accountId)) {
            seen.insert(message.accountId);
            accounts.append(MailAccount::make({.id = message.accountId, .email = QStringLiteral("a@example.org")}));
        }
    }
    return accounts;
}

} // namespace tavix::bench
