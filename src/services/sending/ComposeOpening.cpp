#include "services/sending/ComposeOpening.h"

#include "core/base/TextSemantics.h"
#include "core/model/MailCredentials.h"
#include "services/workspace/PeopleStore.h"

#include <QStringList>

namespace tavix::ComposeOpening {
namespace {

QString prefixed(const QString &subject, QStringView prefix, Qt::CaseSensitivity sensitivity, QStringView added)
{
    return subject.startsWith(prefix, sensitivity) ? subject : added + subject;
}

} // namespace

QString formatAddress(const QString &name, const QString &email)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(name);
    if (trimmed.isEmpty() || trimmed.compare(email, Qt::CaseInsensitive) == 0)
        return email;
    // A comma or another special in a bare name would split the entry when the field is parsed.
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    const bool needsQuotes = std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return specials.contains(c); });
    if (!needsQuotes)
        return trimmed + QStringLiteral(" <") + email + u'>';
    QString quoted = trimmed;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + QStringLiteral("\" <") + email + u'>';
}

QString replySubject(const QString &subject)
{
    return prefixed(subject, u"Re:", Qt::CaseSensitive, u"Re: ");
}

QString replyAllSubject(const QString &subject)
{
    return prefixed(subject, u"re:", Qt::CaseInsensitive, u"Re: ");
}

QString forwardSubject(const QString &subject)
{
    return prefixed(subject, u"Fwd:", Qt::CaseSensitive, u"Fwd: ");
}

namespace {

QString senderAsStored(const MailMessage &message)
{
    return message.fromEmail.isEmpty() ? message.fromName : message.fromEmail;
}

} // namespace

QString replyAddress(const MailMessage &message)
{
    // The sender's name goes along with the address, as the original named them.
    if (message.fromEmail.isEmpty())
        return message.fromName;
    return formatAddress(message.fromName, text::trimmedWhitespaceAndNewlines(message.fromEmail));
}

Recipients replyAllRecipients(const MailMessage &message, const QSet<QString> &ownEmails)
{
    QSet<QString> seen;
    QStringList to;
    QStringList cc;
    const auto take = [&](const QString &name, const QString &address, QStringList &into) {
        const QString normalized = MailCredentials::normalizeEmail(address);
        if (!normalized.contains(u'@') || ownEmails.contains(normalized) || seen.contains(normalized))
            return;
        seen.insert(normalized);
        into.append(formatAddress(name, normalized));
    };
    const auto collect = [&](const QString &header, QStringList &into) {
        for (const MessageRowText::AddressEntry &entry : PeopleStore::parseAddresses(header))
            take(entry.name, entry.email, into);
    };
    take(message.fromName, message.fromEmail, to);
    collect(message.to, to);
    collect(message.cc, cc);
    Recipients recipients{to.join(QStringLiteral(", ")), cc.join(QStringLiteral(", "))};
    if (recipients.to.isEmpty())
        recipients.to = senderAsStored(message);
    return recipients;
}

} // namespace tavix::ComposeOpening
