#include "core/model/MailCredentials.h"

#include "core/base/TextSemantics.h"

namespace tavix::MailCredentials {

QString normalizeEmail(QStringView email)
{
    return text::lowercased(text::trimmedWhitespaceAndNewlines(email));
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
