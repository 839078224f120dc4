#include "core/model/UnsubscribeInfo.h"

#include "core/base/DecimalInteger.h"
#include "core/base/TextSemantics.h"

#include <QSet>
#include <QStringList>

#include <mutex>

namespace tavix::UnsubscribeInfo {
namespace {

// The entries of the header: what each match of "<([^>]+)>" captures, scanned by hand since the
// pattern is this simple (from a "<", one or more characters that are not ">", then a ">").
QList<QStringView> bracketedEntries(QStringView header)
{
    QList<QStringView> entries;
    qsizetype position = 0;
    while (true) {
        const qsizetype open = header.indexOf(u'<', position);
        if (open < 0)
            break;
        const qsizetype close = header.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        if (close == open + 1) { // "<>": the match can still start at a later "<"
            position = open + 1;
            continue;
        }
        entries.append(header.sliced(open + 1, close - open - 1));
        position = close + 1;
    }
    return entries;
}

std::optional<QUrl> parseUrl(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

// The value of the first query item named "subject" in any letter case; an item without "="
// has no value.
std::optional<QString> subjectQueryValue(const QUrl &url)
{
    if (!url.hasQuery())
        return std::nullopt;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (text::lowercased(name) != QLatin1String("subject"))
            continue;
        if (equals < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

bool isPrivateIPv4(const std::array<int, 4> &parts)
{
    const int a = parts[0];
    const int b = parts[1];
    return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 192 && b == 168)
        || (a == 172 && b >= 16 && b <= 31);
}

// Tests only: hosts of a test peer on this computer that count as public.
std::mutex testHostsMutex;
QSet<QString> testHosts;

} // namespace

void setPublicHostsForTests(const QSet<QString> &hosts)
{
    const std::lock_guard lock(testHostsMutex);
    testHosts = hosts;
}

bool isPublicHostForTests(const QString &host)
{
    const std::lock_guard lock(testHostsMutex);
    return !testHosts.isEmpty() && testHosts.contains(text::lowercased(host));
}

std::optional<Parsed> parse(const std::optional<QString> &header)
{
    if (!header || header->isEmpty())
        return std::nullopt;
    Parsed parsed;
    for (const QStringView entry : bracketedEntries(*header)) {
        const QString candidate = text::trimmedWhitespaceAndNewlines(entry);
        const std::optional<QUrl> url = parseUrl(candidate);
        if (!url)
            continue;
        if (!parsed.httpURL && isPublicHTTPS(*url))
            parsed.httpURL = url;
        if (text::lowercased(candidate).startsWith(QLatin1String("mailto:"))) {
            parsed.mailto = url;
            if (auto subject = subjectQueryValue(*url))
                parsed.mailtoSubject = subject;
        }
    }
    if (!parsed.httpURL && !parsed.mailto)
        return std::nullopt;
    return parsed;
}

bool isPublicHTTPS(const QUrl &url)
{
    if (text::lowercased(url.scheme()) != QLatin1String("https"))
        return false;
    QString host = text::lowercased(url.host());
    while (host.startsWith(QLatin1Char('[')))
        host.remove(0, 1);
    while (host.endsWith(QLatin1Char(']')))
        host.chop(1);
    // A trailing dot names the same host ("localhost." is localhost).
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (isPublicHostForTests(host))
        return true;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))
        || host.endsWith(QLatin1String(".local")))
        return false;
    if (host == QLatin1String("::1") || host == QLatin1String("0.0.0.0") || host == QLatin1String("::"))
        return false;
    if (const auto parts = ipv4Parts(host))
        return !isPrivateIPv4(*parts);
    if (host.contains(QLatin1Char(':'))) {
        // An IPv4-mapped IPv6 address reaches the IPv4 host it embeds.
        if (host.startsWith(QLatin1String("::ffff:"))) {
            if (const auto parts = ipv4Parts(QStringView(host).sliced(7)))
                return !isPrivateIPv4(*parts);
        }
        return !(host.startsWith(QLatin1String("fe80")) || host.startsWith(QLatin1String("fc"))
                 || host.startsWith(QLatin1String("fd")));
    }
    return true;
}

std::optional<QString> mailtoAddress(const QUrl &url)
{
    const QString absolute = url.toString(QUrl::FullyEncoded);
    if (!text::lowercased(absolute.left(7)).startsWith(QLatin1String("mailto:")))
        return std::nullopt;
    // The first piece between question marks that is not empty: before the query, or after a
    // leading "?" when the address is missing.
    const QList<QStringView> pieces = QStringView(absolute).sliced(7).split(u'?', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString address = text::trimmedWhitespaceAndNewlines(pieces.front());
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

std::optional<std::array<int, 4>> ipv4Parts(QStringView host)
{
    std::array<int, 4> parts{};
    int count = 0;
    for (const QStringView piece : host.split(u'.', Qt::SkipEmptyParts)) {
        if (count == 4)
            return std::nullopt;
        const auto value = parseDecimalInteger(piece);
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        parts[count++] = int(*value);
    }
    if (count != 4)
        return std::nullopt;
    return parts;
}

} // namespace tavix::UnsubscribeInfo
