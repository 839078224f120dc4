/*
 * Parses and builds HTTP messages for a local server without touching a socket. The scan looks for
 * the end of the headers, checks the announced length against the limits, and splits out the
 * request only when the whole body has arrived. The loopback checks and the secret comparison are
 * separate functions that the scan does not call, so applying them to a request is up to the
 * caller.
 */
#include "services/MCPHTTPRequest.h"

#include "core/base/Tokens.h"

#include <QList>
#include <QUrl>

#include <utility>

namespace tavix::MCPHTTPRequest {

namespace {

const QByteArray headerEnd = QByteArrayLiteral("\r\n\r\n");

bool isBlank(char c)
{
    // Space, tab and the Latin-1 no-break space.
    return c == ' ' || c == '\t' || static_cast<unsigned char>(c) == 0xA0;
}

QByteArray trimmed(QByteArrayView text)
{
    return trimmedWhere(text, isBlank).toByteArray();
}

// Only CR LF ends a line; a bare LF stays inside it. Empty lines are dropped.
QList<QByteArray> lines(QByteArrayView headerBlock)
{
    QList<QByteArray> result;
    qsizetype from = 0;
    // When no CR LF is left, end becomes the block size and the step of 2 ends the loop. "A", two
    // CR LF pairs and "B" gives the lines "A" and "B".
    while (from <= headerBlock.size()) {
        qsizetype end = headerBlock.indexOf(QByteArrayView("\r\n"), from);
        if (end < 0)
            end = headerBlock.size();
        if (end > from)
            result.append(headerBlock.sliced(from, end - from).toByteArray());
        from = end + 2;
    }
    return result;
}

// Splits at the first colon into two non-empty parts.
std::optional<std::pair<QByteArray, QByteArray>> nameAndValue(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || colon == line.size() - 1)
        return std::nullopt;
    return std::make_pair(line.left(colon), line.mid(colon + 1));
}

} // namespace

bool isLoopbackName(const QString &host)
{
    const QString name = host.toLower();
    return name == QStringLiteral("localhost") || name == QStringLiteral("127.0.0.1") || name == QStringLiteral("::1");
}

std::optional<qint64> contentLength(QByteArrayView headerBlock)
{
    for (const QByteArray &line : lines(headerBlock)) {
        const auto pair = nameAndValue(line);
        if (!pair || pair->first.toLower() != "content-length")
            continue;
        const QByteArray value = trimmed(pair->second);
        // One leading plus is accepted: "+12" is 12, while "+", an empty value and "-1" are
        // refused. The digits are checked by hand because toLongLong would accept a minus sign.
        qsizetype digits = value.startsWith('+') ? 1 : 0;
        if (digits == value.size())
            return std::nullopt;
        for (qsizetype i = digits; i < value.size(); ++i) {
            if (value[i] < '0' || value[i] > '9')
                return std::nullopt;
        }
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        // Digits too large for 64 bits fail here and count as a bad length, not as zero.
        return ok ? std::optional(length) : std::nullopt;
    }
    return 0;
}

// Works from the first byte on each call and keeps no state, so the caller passes everything
// received so far. Every early return that sets no kind means incomplete: read more and call
// again.
Scan scan(const QByteArray &received)
{
    Scan result;
    const qsizetype end = received.indexOf(headerEnd);
    if (end < 0) {
        // Without a header end, 16384 bytes are still incomplete and 16385 are too large, so a
        // peer that never ends its headers is cut off.
        if (received.size() > headerLimit)
            result.kind = Scan::Kind::tooLarge;
        return result;
    }
    if (end > headerLimit) {
        result.kind = Scan::Kind::tooLarge;
        return result;
    }
    const QByteArrayView block(received.constData(), end);
    const std::optional<qint64> length = contentLength(block);
    if (!length) {
        result.kind = Scan::Kind::badLength;
        return result;
    }
    // Tested before the body is complete, so an oversized request is refused on its announced
    // length alone.
    if (*length > bodyLimit) {
        result.kind = Scan::Kind::tooLarge;
        return result;
    }
    const qsizetype bodyStart = end + headerEnd.size();
    if (received.size() - bodyStart < *length)
        return result;

    const QList<QByteArray> headerLines = lines(block);
    Request &request = result.request;
    const QList<QByteArray> words =
        headerLines.isEmpty() ? QList<QByteArray>() : headerLines.first().simplified().split(' ');
    // A request line of spaces only simplifies to one empty word.
    request.method = words.isEmpty() ? QByteArray() : words.first();
    request.path = words.size() > 1 ? words.at(1) : QByteArrayLiteral("/");
    for (qsizetype i = 1; i < headerLines.size(); ++i) {
        const auto pair = nameAndValue(headerLines.at(i));
        if (!pair)
            continue;
        QByteArray value = trimmed(pair->second);
        // A line with a blank value is skipped and leaves an earlier value of the same name in
        // place.
        if (!value.isEmpty())
            request.headers.insert(pair->first.toLower(), value);
    }
    request.body = received.mid(bodyStart, *length);
    result.kind = Scan::Kind::complete;
    return result;
}

bool isLoopbackHost(QByteArrayView host)
{
    // "name", "name:port", "[::1]" or "[::1]:port".
    const QString text = QString::fromLatin1(host);
    QString name = text;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        // For "[::1]:80" the bracket closes at index 4, so three characters are taken and the name
        // is "::1".
        name = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return false;
    } else if (const qsizetype colon = text.indexOf(u':'); colon >= 0) {
        // "localhost:80" becomes "localhost". A bare "::1" is cut to an empty name and refused, so
        // the IPv6 form needs its brackets.
        name = text.left(colon);
    }
    return isLoopbackName(name);
}

bool isLoopbackOrigin(QByteArrayView origin)
{
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")))
        return false;
    // QUrl gives an IPv6 host without brackets, which is the form isLoopbackName compares with.
    return isLoopbackName(url.host());
}

QByteArray reply(int status, QByteArrayView contentType, const QByteArray &body, bool headOnly)
{
    // Any status not listed below, such as 413, goes out with this reason.
    QByteArray reason = QByteArrayLiteral("Error");
    if (status == 200)
        reason = QByteArrayLiteral("OK");
    else if (status == 401)
        reason = QByteArrayLiteral("Unauthorized");
    else if (status == 404)
        reason = QByteArrayLiteral("Not Found");
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    bytes += "Content-Type: " + contentType.toByteArray() + "; charset=utf-8\r\n";
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    if (!headOnly)
        bytes += body;
    return bytes;
}

bool sameSecret(QByteArrayView presented, QByteArrayView expected)
{
    // A length mismatch is recorded up front, since the loop covers only the expected bytes:
    // "abcd" against "abc" shows no difference there.
    unsigned difference = presented.size() == expected.size() ? 0U : 1U;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char mine = i < presented.size() ? presented[i] : '\0';
        // Differences are accumulated with no early exit, so the time taken does not tell how many
        // leading bytes matched.
        difference |= static_cast<unsigned char>(mine ^ expected[i]);
    }
    return difference == 0;
}

} // namespace tavix::MCPHTTPRequest
