/*
 * Relays JSON-RPC messages from an input stream to an HTTP endpoint and writes the answers back.
 * runForever() binds the process's standard streams and environment to run(), which checks the URL
 * once and then loops: append the bytes read to a buffer, take out each complete message, post it
 * and write the answer. The buffer carries partial messages from one read to the next. Failures of
 * the endpoint become JSON-RPC errors, so a waiting client still hears back.
 */
#include "services/TavixMailMCPStdio.h"

#include "services/FeatureSettings.h"
#include "services/MCPHTTPRequest.h"
#include "services/TavixMailMCP.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace tavix::TavixMailMCPStdio {

namespace {

const QByteArray headerEnd = QByteArrayLiteral("\r\n\r\n");

// The body length a header block names: the last line whose name holds "content-length"; 0 when
// none does or its value is not a whole number, and for a negative one, which frames no body.
qint64 headerLength(const QString &block)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    qint64 length = 0;
    for (const QString &line : block.split(lineBreaks, Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        // A line with nothing before the colon, or nothing after it, names no length and is passed
        // over.
        if (colon <= 0 || colon == line.size() - 1)
            continue;
        if (!line.left(colon).toLower().contains(QStringLiteral("content-length")))
            continue;
        bool ok = false;
        const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok);
        // A later line replaces an earlier one even when its value is unusable: 5 followed by
        // "abc" gives 0, not 5.
        length = ok && value > 0 ? value : 0;
    }
    return length;
}

// Has three outcomes: not header-framed, so the line reader may try; header-framed but incomplete,
// so the caller must wait; or header-framed with its message.
struct HeaderFraming {
    bool applies = false;
    std::optional<QByteArray> message; // nothing while the body is still on its way
};

HeaderFraming takeHeaderFramed(QByteArray &buffer)
{
    // A JSON text never begins like a header block; this keeps a line-framed message that is
    // followed in the same read by a header-framed one from being taken for a header line.
    qsizetype first = 0;
    while (first < buffer.size() && QChar::isSpace(static_cast<uchar>(buffer.at(first))))
        ++first;
    if (first < buffer.size() && (buffer.at(first) == '{' || buffer.at(first) == '['))
        return {};
    const qsizetype end = buffer.indexOf(headerEnd);
    if (end < 0)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString block = decoder(QByteArrayView(buffer.constData(), end));
    // A block that is not valid UTF-8 or names no length stays in the buffer untouched for the
    // line reader.
    if (decoder.hasError() || !block.toLower().contains(QStringLiteral("content-length:")))
        return {};
    const qint64 length = headerLength(block);
    const qsizetype bodyStart = end + headerEnd.size();
    // Compares with the bytes at hand rather than adding to the length, which could overflow for a
    // huge value. For "Content-Length: 10" the body starts at byte 22, so a buffer of 30 bytes
    // holds 8 and waits, and one of 32 is complete.
    if (buffer.size() - bodyStart < length)
        return {true, std::nullopt};
    QByteArray message = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    return {true, std::move(message)};
}

std::optional<QByteArray> extractLine(QByteArray &buffer)
{
    while (true) {
        const qsizetype newline = buffer.indexOf('\n');
        // An unfinished line stays in the buffer until a later read brings its end.
        if (newline < 0)
            return std::nullopt;
        QByteArray line = buffer.left(newline);
        buffer.remove(0, newline + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Blank lines are discarded and the search goes on, so they never count as messages.
        if (!line.isEmpty())
            return line;
    }
}

QString failureForStatus(int status)
{
    if (status == 401)
        return QStringLiteral("Unauthorized — check the MCP token and that Tavix Mail is running with MCP enabled.");
    return QStringLiteral("Tavix Mail MCP HTTP ") + QString::number(status)
         + QStringLiteral(". Open Tavix Mail and enable Settings → Grok / MCP.");
}

// The endpoint's answer, or the error envelope when it gave none. Blocks until the reply is in;
// nothing of the HTTP client outlives the request.
QByteArray post(const QUrl &url, const QString &token, const QByteArray &message)
{
    // Made anew for each message and used with a local event loop, so the calling thread needs no
    // event loop of its own.
    QNetworkAccessManager client;
    // A proxy named in the environment would see the token of a server on this very computer.
    if (MCPHTTPRequest::isLoopbackName(url.host()))
        client.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // In milliseconds: a transfer that stalls for a minute is aborted, which ends the wait below.
    request.setTransferTimeout(60000);
    // A redirect would carry the token elsewhere; a 3xx answer is passed on as it came.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = client.post(request, message);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished, its signal would not come again and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QByteArray answer;
    // Without a status no HTTP response arrived, as when the connection is refused, so the network
    // error's own text is reported.
    if (!status.isValid()) {
        answer = errorEnvelope(message, reply->errorString());
    } else if (const int code = status.toInt(); code >= 1 && code <= 399) {
        // Takes in 3xx as well, since redirects are not followed; the body is relayed without
        // checking that it is JSON.
        answer = reply->readAll();
    } else {
        answer = errorEnvelope(message, failureForStatus(code));
    }
    delete reply;
    return answer;
}

} // namespace

std::optional<QByteArray> extractMessage(QByteArray &buffer)
{
    HeaderFraming framed = takeHeaderFramed(buffer);
    // While a header-framed body is still incomplete this returns nothing and does not try the
    // line reader, which would take the header line for a message.
    return framed.applies ? framed.message : extractLine(buffer);
}

bool isNotification(const QByteArray &message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message);
    // Text that does not parse, or an array, is not a notification, so run() writes out the answer
    // to it.
    return document.isObject() && !document.object().contains(QStringLiteral("id"));
}

std::optional<QJsonValue> extractID(const QByteArray &message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message);
    // An "id" that is present but null is returned as a null value, which differs from having
    // none.
    if (!document.isObject() || !document.object().contains(QStringLiteral("id")))
        return std::nullopt;
    return document.object().value(QStringLiteral("id"));
}

QByteArray errorEnvelope(const QByteArray &message, const QString &sentence)
{
    const QJsonObject envelope{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), extractID(message).value_or(QJsonValue::Null)},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), -32000}, {QStringLiteral("message"), sentence}}}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> endpointProblem(const QString &url)
{
    // Strict mode rejects malformed text instead of repairing it. QUrl gives the scheme in lower
    // case, so "HTTPS" passes the comparison below too.
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return QByteArrayLiteral("tavix-mail-mcp: invalid MCP URL\n");
    if (parsed.scheme() == QStringLiteral("https")
        || (parsed.scheme() == QStringLiteral("http") && MCPHTTPRequest::isLoopbackName(parsed.host())))
        return std::nullopt;
    return QByteArrayLiteral("tavix-mail-mcp: the MCP URL must use https, or http to this computer "
                             "(127.0.0.1, localhost or ::1), so the token is not sent in the clear.\n");
}

int run(const QString &url, const std::function<QString()> &token, const Streams &streams)
{
    // Checked before the token is asked for, so an unusable URL ends the run without reading it.
    if (std::optional<QByteArray> problem = endpointProblem(url)) {
        streams.writeError(*problem);
        return 1;
    }
    const QUrl endpoint(url);
    // Read once for the whole run; a token changed later takes effect only when the bridge is
    // started again.
    const QString bearer = token();
    QByteArray buffer;
    bool skippingOversized = false;
    while (true) {
        const QByteArray bytes = streams.read();
        if (bytes.isEmpty())
            return 0;
        buffer += bytes;
        if (skippingOversized) {
            // The rest of a dropped message runs to the next line end.
            const qsizetype newline = buffer.indexOf('\n');
            // No line end yet, so these bytes still belong to the dropped message. Clearing them
            // keeps the buffer small however long that message is.
            if (newline < 0) {
                buffer.clear();
                continue;
            }
            // What follows the line end is kept, as it begins the next message.
            buffer.remove(0, newline + 1);
            skippingOversized = false;
        }
        // One read may complete several messages, and each is posted and answered before the next
        // is taken out.
        while (std::optional<QByteArray> message = extractMessage(buffer)) {
            const QByteArray answer = post(endpoint, bearer, *message);
            // The answer to a notification is discarded, even an error, because the client expects
            // none.
            if (!isNotification(*message))
                streams.write(answer + '\n');
        }
        // Measured after all complete messages have left, so only an unfinished remainder counts
        // against the limit of 4,210,688 bytes.
        if (buffer.size() > messageLimit) {
            buffer.clear();
            skippingOversized = true;
            // The id of the dropped message is not looked for, so this error carries a null id.
            streams.write(errorEnvelope(QByteArray(), QStringLiteral("The message is larger than 4 MiB and was dropped."))
                          + '\n');
        }
    }
}

void runForever()
{
    // A variable that is set wins even when it is empty; an empty URL is then refused by
    // endpointProblem().
    const QString url = qEnvironmentVariableIsSet("TAVIX_MAIL_MCP_URL")
                          ? qEnvironmentVariable("TAVIX_MAIL_MCP_URL")
                          : TavixMailMCP::httpURL();
    const std::function<QString()> token = [] {
        return qEnvironmentVariableIsSet("TAVIX_MAIL_MCP_TOKEN") ? qEnvironmentVariable("TAVIX_MAIL_MCP_TOKEN")
                                                                 : FeatureSettings::mcpToken();
    };
    const Streams streams{
        [] {
            QByteArray chunk(65536, Qt::Uninitialized);
            ssize_t count = 0;
            do {
                // Returns as soon as some bytes are there, so a short message is relayed without
                // waiting for the chunk to fill. A signal that interrupts the wait only repeats
                // the call.
                count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            } while (count < 0 && errno == EINTR);
            // End of input and a read error both give an empty chunk, which run() takes as the
            // end.
            chunk.resize(count > 0 ? count : 0);
            return chunk;
        },
        [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
            // Output to a pipe is normally held back in a buffer, and the client would wait for an
            // answer not yet sent.
            std::fflush(stdout);
        },
        [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
            std::fflush(stderr);
        }};
    std::exit(run(url, token, streams));
}

} // namespace tavix::TavixMailMCPStdio
