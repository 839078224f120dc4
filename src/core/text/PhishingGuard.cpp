/*
 * Tests a link against a fixed list of rules and returns the warning text of the first that
 * applies. The checks run from the most specific to the most general, and each returns at once, so
 * a link that breaks several rules gets one warning.
 */
#include "core/text/PhishingGuard.h"

#include "core/base/Regex.h"

#include <QStringList>

namespace tavix::PhishingGuard {

std::optional<QString> suspicion(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // Comparing after lower-casing; any other scheme, and a relative link with an empty one, gets
    // no warning.
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;

    // "https://bank.example@evil.example/" opens evil.example.
    if (!url.userName().isEmpty() || !url.password().isEmpty()) {
        const QString host = url.host(QUrl::FullyEncoded);
        return QStringLiteral("This link hides its real destination behind a username. The page that actually opens is “")
               + (host.isEmpty() ? QStringLiteral("unknown") : host) + QStringLiteral("”, which is a common phishing trick.");
    }

    // The encoded form, so an international name shows as the "xn--" labels it really is.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return std::nullopt;

    // Compiled once, on the first call that reaches it.
    static const Regex ipv4 = Regex::compile(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (ipv4.matches(host)) {
        return QStringLiteral("This link points to a raw IP address (") + host
               + QStringLiteral(") instead of a normal website name. Legitimate companies rarely do this.");
    }

    for (const QString &label : host.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (label.startsWith(QLatin1String("xn--")))
            return QStringLiteral("This link uses a disguised (“punycode”) domain that can be made to look like a "
                                  "trusted site. Continue only if you're sure.");
    }

    if (scheme == u"http")
        return QStringLiteral("This link is not secure (no HTTPS). Do not enter passwords or personal details on this page.");
    return std::nullopt;
}

} // namespace tavix::PhishingGuard
