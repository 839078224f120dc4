/*
 * Parses raw header text into address lists with PeopleStore and puts trimmed text on the
 * clipboard; both list builders drop entries whose address has no at sign and return an empty
 * string when none remain.
 */
#include "views/reading/AddressCopyText.h"

#include "core/model/MailCredentials.h"
#include "services/workspace/PeopleStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSet>
#include <QStringList>

namespace tavix::AddressCopyText {

void copy(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(trimmed);
}

QString bareList(const QString &raw)
{
    QStringList emails;
    for (const MessageRowText::AddressEntry &entry : PeopleStore::parseAddresses(raw)) {
        const QString email = entry.email.trimmed();
        if (email.contains(QLatin1Char('@')))
            emails.append(email);
    }
    return emails.join(QStringLiteral(", "));
}

QString messageList(const QString &from, const QString &to, const QString &cc)
{
    QStringList emails;
    // Shared by the three headers, so an address in From is skipped when Cc repeats it. Only the
    // normalised key is compared and stored here; the list gets the trimmed original, which is how
    // the first spelling survives.
    QSet<QString> seen;
    for (const QString *header : {&from, &to, &cc}) {
        for (const MessageRowText::AddressEntry &entry : PeopleStore::parseAddresses(*header)) {
            const QString email = entry.email.trimmed();
            const QString key = MailCredentials::normalizeEmail(email);
            if (!key.contains(QLatin1Char('@')) || seen.contains(key))
                continue;
            seen.insert(key);
            emails.append(email);
        }
    }
    return emails.join(QStringLiteral(", "));
}

} // namespace tavix::AddressCopyText
