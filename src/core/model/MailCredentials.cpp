#include "core/model/MailCredentials.h"

#include "core/base/TextSemantics.h"

namespace tavix::MailCredentials {

QString normalizeEmail(QStringView email)
{
    return text::lowercased(text::trimmedWhitespaceAndNewlines(email));
}

std::optional<QString> normalizedAddress(QStringView email)
{
    QString address = normalizeEmail(email);
    if (!address.contains(QLatin1Char('@')) || text::graphemeCount(address) <= 3)
        return std::nullopt;
    return address;
}

QString normalizePassword(QStringView password, MailProvider provider)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(password);
    if (provider != MailProvider::gmail)
        return trimmed;
    QString joined;
    joined.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        if (!text::isWhitespaceOrNewline(c))
            joined.append(c);
    }
    return joined;
}

} // namespace tavix::MailCredentials
