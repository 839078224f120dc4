#include "core/text/MessageSiteHosts.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>

namespace tavix::MessageSiteHosts {

namespace {

// Compared whole: a web-font service's style-sheet and font-file hosts, a search engine with and
// without "www.", and a platform vendor's site without and with it.
constexpr std::array<const char *, 6> noiseHosts{
    "fonts.googleapis.com", "fonts.gstatic.com", "www.google.com", "google.com", "apple.com", "www.apple.com",
};

// Searched for anywhere in a host.
constexpr std::array<const char *, 21> noiseHostFragments{
    // a customer-messaging service: its mail domain and its main domain
    "intercom-mail.com", "intercom.io",
    // two bulk delivery services and a marketing-mail platform
    "sendgrid.net", "mailgun.org", "mailchimp.com",
    // a mailing-list service's list domain
    "list-manage.com",
    // link tracking: clicks, opens, general
    "clicks.", "opens.", "tracking.",
    // an image-asset service's host prefix
    "imgix.",
    "email.mail.",
    // a content-delivery network; a cloud provider's user-content, static-asset and API domains
    "cloudfront.net", "googleusercontent.com", "gstatic.com", "googleapis.com",
    // social networks and a video site
    "facebook.com", "twitter.com", "instagram.com", "linkedin.com", "youtube.com",
    "unsubscribe",
};

constexpr std::array<const char *, 9> assetExtensions{".png", ".jpg", ".jpeg", ".gif", ".webp",
                                                      ".svg", ".css", ".woff", ".ico"};

bool endsWithLabelOf(const QString &host, const QString &suffix)
{
    return host.size() > suffix.size() + 1 && host.endsWith(suffix) && host.at(host.size() - suffix.size() - 1) == u'.';
}

} // namespace

std::optional<QString> senderDomain(const QString &address)
{
    const QStringList pieces = address.split(u'@', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.last().toLower();
}

QStringList candidateHosts(const MailMessage &message)
{
    const QString &text = message.bodyHTML ? *message.bodyHTML : message.bodyText ? *message.bodyText : message.preview;
    QStringList hosts = meaningfulLinkHosts(text, message.fromEmail);
    if (const std::optional<QString> domain = senderDomain(message.fromEmail); domain && !domain->isEmpty())
        hosts.prepend(*domain);
    QStringList unique;
    QSet<QString> seen;
    for (const QString &host : hosts) {
        if (!seen.contains(host)) {
            seen.insert(host);
            unique.append(host);
        }
    }
    return unique;
}

QStringList meaningfulLinkHosts(const QString &text, const std::optional<QString> &senderEmail)
{
    static const QRegularExpression anchor(QStringLiteral(R"re(<a\b[^>]*\bhref=["']([^"']+)["'])re"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bare(QStringLiteral(R"re(https?://[^\s"'<>]+)re"));
    QStringList hosts;
    for (auto it = anchor.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!match.hasCaptured(1))
            continue;
        if (const std::optional<QString> host = normalizedMeaningfulHost(match.captured(1), senderEmail))
            hosts.append(*host);
    }
    if (hosts.isEmpty()) {
        for (auto it = bare.globalMatch(text); it.hasNext();) {
            if (const std::optional<QString> host = normalizedMeaningfulHost(it.next().captured(0), senderEmail))
                hosts.append(*host);
        }
    }
    if (senderEmail) {
        if (const std::optional<QString> domain = senderDomain(*senderEmail);
            domain && !domain->isEmpty() && !isNoiseHost(*domain))
            hosts.append(*domain);
    }
    return rankedUniqueHosts(hosts, senderEmail);
}

QStringList rankedUniqueHosts(const QStringList &hosts, const std::optional<QString> &senderEmail)
{
    const std::optional<QString> domain = senderEmail ? senderDomain(*senderEmail) : std::nullopt;
    QStringList unique;
    QSet<QString> seen;
    for (const QString &host : hosts) {
        if (!seen.contains(host)) {
            seen.insert(host);
            unique.append(host);
        }
    }
    std::stable_sort(unique.begin(), unique.end(), [&domain](const QString &a, const QString &b) {
        if (domain) {
            const bool aMatches = hostsMatch(a, *domain);
            if (aMatches != hostsMatch(b, *domain))
                return aMatches;
        }
        return a.size() < b.size();
    });
    return unique;
}

std::optional<QString> normalizedMeaningfulHost(const QString &link, const std::optional<QString> &senderEmail)
{
    const QString trimmed = link.trimmed();
    const QString lower = trimmed.toLower();
    if (lower.isEmpty() || lower.startsWith(u'#') || lower.startsWith(u"mailto:") || lower.startsWith(u"tel:"))
        return std::nullopt;
    for (const char *extension : assetExtensions) {
        if (lower.contains(QLatin1StringView(extension)))
            return std::nullopt;
    }
    const std::optional<QString> host = normalizeHost(trimmed);
    if (!host)
        return std::nullopt;
    QString site = canonicalSiteHost(*host, senderEmail);
    if (isNoiseHost(site))
        return std::nullopt;
    return site;
}

std::optional<QString> normalizeHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.contains(u"://")) {
        const QUrl url(trimmed);
        // Host names stay in their ASCII form, as the address carried them.
        const QString host = url.isValid() ? url.host(QUrl::EncodeUnicode) : QString();
        if (!host.isEmpty())
            return host.toLower();
    }
    if (trimmed.contains(u'.') && !trimmed.contains(u' ')) {
        const QStringList pieces = trimmed.split(u'/', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return std::nullopt;
        return pieces.first().toLower();
    }
    return std::nullopt;
}

QString canonicalSiteHost(const QString &host, const std::optional<QString> &senderEmail)
{
    if (host.startsWith(u"links.mail.") || host.startsWith(u"email.mail.") || host.startsWith(u"click.")) {
        const QStringList labels = host.split(u'.', Qt::SkipEmptyParts);
        if (labels.size() >= 2)
            return labels.at(labels.size() - 2) + u'.' + labels.last();
    }
    if (senderEmail) {
        if (const std::optional<QString> domain = senderDomain(*senderEmail);
            domain && (host == *domain || (host.endsWith(*domain) && host.size() > domain->size() &&
                                           host.at(host.size() - domain->size() - 1) == u'.')))
            return *domain;
    }
    return host;
}

bool isNoiseHost(const QString &host)
{
    for (const char *noise : noiseHosts) {
        if (host == QLatin1StringView(noise))
            return true;
    }
    for (const char *fragment : noiseHostFragments) {
        if (host.contains(QLatin1StringView(fragment)))
            return true;
    }
    return false;
}

bool hostsMatch(const QString &a, const QString &b)
{
    const QString first = a.toLower();
    const QString second = b.toLower();
    const auto related = [](const QString &x, const QString &y) {
        return x == y || endsWithLabelOf(x, y) || endsWithLabelOf(y, x);
    };
    if (related(first, second))
        return true;
    return related(stripWWW(first), stripWWW(second));
}

QString stripWWW(const QString &host)
{
    return host.startsWith(u"www.") ? host.mid(4) : host;
}

} // namespace tavix::MessageSiteHosts
