/*
 * Cuts the header block of an HTTP request out of the received bytes, judges it and builds reply
 * bytes. scanHead comes first: it produces the Head that the host, origin, accept and
 * transfer-coding checks read. Head keeps the fields twice, as a map for plain lookups and as a
 * list that preserves repeated lines, and the checks that must notice duplicates use the list. The
 * functions keep no state between calls, so the caller holds the buffer and the position to resume
 * from.
 */
#include "services/mcp/MCPHTTPRequest.h"

#include "core/base/Tokens.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace tavix::MCPHTTPRequest {

namespace {

const QByteArray headerEnd = QByteArrayLiteral("\r\n\r\n");

// The cast matters where char is signed: the byte 0xA0 would then be negative and never equal the
// constant.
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
    // The last line needs no CR LF after it: "A\r\nB" gives A from 0 to 1, then B from 3 to the
    // end at 4, and `from` becomes 6, which ends the loop.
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
    // "Name:" and ":value" both give nothing, so callers need not test for an empty name or value,
    // though a value of blanks alone still gets through.
    if (colon <= 0 || colon == line.size() - 1)
        return std::nullopt;
    return std::make_pair(line.left(colon), line.mid(colon + 1));
}

// The values of every field whose name, blanks aside and in any case, is `name` (lower case);
// a name written with blanks around it gives nothing, so that such a line is not quietly skipped.
QList<std::optional<QByteArray>> fieldValues(const Head &head, QByteArrayView name)
{
    // One entry per matching line, so the size reveals duplicates. "Host : x" adds an entry
    // without a value, which checkHost reports as malformed and which still counts as present.
    QList<std::optional<QByteArray>> values;
    for (const auto &[fieldName, value] : head.fields) {
        const QByteArray bare = trimmed(fieldName).toLower();
        if (bare != name)
            continue;
        values.append(bare.size() == fieldName.size() ? std::optional(value) : std::nullopt);
    }
    return values;
}

bool isPort(QByteArrayView text)
{
    // At most five digits keeps the number at 99999 or below, so toInt cannot overflow before the
    // range test. An empty port, as in "localhost:", is refused.
    if (text.isEmpty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return isAsciiDigit(c); }))
        return false;
    return text.toInt() <= 65535;
}

} // namespace

// Expects an IPv6 host without brackets, the form in which QUrl::host() returns it.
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
        // One leading plus is accepted: "+12" has its digits checked from index 1. A plus alone,
        // or an empty value, has no digits left and is refused.
        qsizetype digits = value.startsWith('+') ? 1 : 0;
        if (digits == value.size())
            return std::nullopt;
        for (qsizetype i = digits; i < value.size(); ++i) {
            // A minus sign or an inner space fails here, so "-1" and "1 2" give nothing.
            if (!isAsciiDigit(value[i]))
                return std::nullopt;
        }
        bool ok = false;
        // Digits alone do not guarantee a fit: a value beyond the 64-bit range, such as
        // 9223372036854775808, clears `ok` and gives nothing.
        const qint64 length = value.toLongLong(&ok);
        return ok ? std::optional(length) : std::nullopt;
    }
    return 0;
}

HeadScan scanHead(QByteArrayView received, qsizetype searchFrom)
{
    HeadScan result;
    // A negative start is raised to 0, because indexOf would count it from the end. The separator
    // is four bytes and may straddle two reads, so a resumed search has to begin at least three
    // bytes before the new data.
    const qsizetype end = received.indexOf(QByteArrayView(headerEnd), std::max<qsizetype>(0, searchFrom));
    // Without a blank line everything received counts against the limit of 16384 bytes; once it is
    // found only the block before it counts, so body bytes that arrived along with it do no harm.
    if (end < 0 ? received.size() > headerLimit : end > headerLimit) {
        result.kind = HeadScan::Kind::tooLarge;
        return result;
    }
    // The kind is still incomplete here, and the caller scans again when more bytes have come.
    if (end < 0)
        return result;

    const QByteArrayView block = received.first(end);
    const QList<QByteArray> headerLines = lines(block);
    Head &head = result.head;
    // Runs of whitespace collapse before the split, so "GET  /mcp HTTP/1.1" still yields GET and
    // /mcp. Without a second word the path becomes "/".
    const QList<QByteArray> words =
        headerLines.isEmpty() ? QList<QByteArray>() : headerLines.first().simplified().split(' ');
    // A request line of spaces only simplifies to one empty word.
    head.method = words.isEmpty() ? QByteArray() : words.first();
    head.path = words.size() > 1 ? words.at(1) : QByteArrayLiteral("/");
    for (qsizetype i = 1; i < headerLines.size(); ++i) {
        const QByteArray &line = headerLines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // Recorded before the stricter split below, so a field with an empty value is still seen
        // by the checks that read the list.
        head.fields.append({line.left(colon), trimmed(QByteArrayView(line).sliced(colon + 1))});
        const auto pair = nameAndValue(line);
        if (!pair)
            continue;
        QByteArray value = trimmed(pair->second);
        if (!value.isEmpty())
            head.headers.insert(pair->first.toLower(), value);
    }
    // A bad length does not change the kind: the scan is complete with contentLength empty, and
    // the caller has to test for that.
    head.contentLength = contentLength(block);
    result.kind = HeadScan::Kind::complete;
    result.bodyStart = end + headerEnd.size();
    return result;
}

// Tells a well-formed host that is not this machine (foreign) from a field that is missing,
// repeated or unreadable (malformed).
HostCheck checkHost(const Head &head)
{
    const QList<std::optional<QByteArray>> values = fieldValues(head, "host");
    if (values.size() != 1 || !values.first())
        return HostCheck::malformed;
    const QByteArray &value = *values.first();
    QByteArray name = value;
    std::optional<QByteArray> port;
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        if (close < 0)
            return HostCheck::malformed;
        // "[::1]:8080" gives the name ::1 and the port 8080; whatever follows the bracket must be
        // empty or begin with a colon.
        name = value.mid(1, close - 1);
        const QByteArray rest = value.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return HostCheck::malformed;
            port = rest.mid(1);
        }
        // Comparing parsed addresses lets longer spellings such as 0:0:0:0:0:0:0:1 count as ::1.
        // An IPv4 address in brackets fails the protocol test.
        const QHostAddress address(QString::fromLatin1(name));
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return HostCheck::malformed;
        if (port && !isPort(*port))
            return HostCheck::malformed;
        return address == QHostAddress(QHostAddress::LocalHostIPv6) ? HostCheck::loopback : HostCheck::foreign;
    }
    // Splitting at the first colon makes an IPv6 address without brackets malformed: "::1" leaves
    // an empty name.
    if (const qsizetype colon = value.indexOf(':'); colon >= 0) {
        name = value.left(colon);
        port = value.mid(colon + 1);
    }
    if (name.isEmpty() || (port && !isPort(*port)))
        return HostCheck::malformed;
    // A name of letters, digits, dots and dashes; anything else cannot be a host.
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isAsciiLetterOrDigit(c) || c == '.' || c == '-'; }))
        return HostCheck::malformed;
    const QString text = QString::fromLatin1(name).toLower();
    return text == QStringLiteral("localhost") || text == QStringLiteral("127.0.0.1") ? HostCheck::loopback
                                                                                        : HostCheck::foreign;
}

// The whole host is compared, so a longer name that merely begins with localhost fails. An origin
// of "null" has no scheme and is refused too.
bool isLoopbackOrigin(QByteArrayView origin)
{
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")))
        return false;
    return isLoopbackName(url.host());
}

// A request without an Origin field passes; a repeated field or one with blanks around its name is
// refused.
bool originAllowed(const Head &head)
{
    const QList<std::optional<QByteArray>> values = fieldValues(head, "origin");
    if (values.isEmpty())
        return true;
    return values.size() == 1 && values.first() && isLoopbackOrigin(*values.first());
}

bool wantsEventStream(const Head &head)
{
    return head.headers.value("accept").toLower().contains("text/event-stream");
}

bool hasTransferCoding(const Head &head)
{
    return !fieldValues(head, "transfer-encoding").isEmpty();
}

// A status without a phrase of its own still gets a valid line, for example "HTTP/1.1 413 Error".
// The body must already be encoded as UTF-8, because the length counts its bytes and the charset
// is announced here.
QByteArray reply(int status, QByteArrayView contentType, const QByteArray &body, bool headOnly)
{
    QByteArray reason = QByteArrayLiteral("Error");
    if (status == 200)
        reason = QByteArrayLiteral("OK");
    else if (status == 202)
        reason = QByteArrayLiteral("Accepted");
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
    // A length mismatch is recorded up front: "abcd" against "abc" shows no difference in the
    // loop, and only this 1 makes the result false.
    unsigned difference = presented.size() == expected.size() ? 0U : 1U;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // A short input is padded with zero bytes and there is no early exit, so the number of
        // rounds follows the expected length alone.
        const char mine = i < presented.size() ? presented[i] : '\0';
        difference |= static_cast<unsigned char>(mine ^ expected[i]);
    }
    return difference == 0;
}

} // namespace tavix::MCPHTTPRequest
