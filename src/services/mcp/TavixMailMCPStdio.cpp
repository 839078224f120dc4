/*
 * Relays JSON-RPC messages from an input stream to an HTTP endpoint and writes each answer due as
 * one line. run() collects input in a buffer, extractMessage() cuts it into messages by header
 * block or by line, and each is handled to its end before the next. For every message resolve()
 * settles URL and token afresh, and post() blocks until the reply is in; any failure becomes a
 * JSON-RPC error carrying the message's id. Between messages only the unread bytes, a keychain
 * token and the state of an oversized message being dropped are kept.
 */
#include "services/mcp/TavixMailMCPStdio.h"

#include "services/mcp/MCPHTTPRequest.h"
#include "services/mcp/MCPRequestIds.h"
#include "services/mcp/TavixMailMCP.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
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
        // A line with no colon, no name before it or nothing after it cannot give a length.
        if (colon <= 0 || colon == line.size() - 1)
            continue;
        if (!line.left(colon).toLower().contains(QStringLiteral("content-length")))
            continue;
        bool ok = false;
        const qint64 value = line.mid(colon + 1).trimmed().toLongLong(&ok);
        // Each match overwrites the one before, so a valid 12 followed by a second such line
        // reading "abc" ends as 0.
        length = ok && value > 0 ? value : 0;
    }
    return length;
}

// Three outcomes: not header-framed, so the caller tries lines; header-framed and whole; or
// header-framed but incomplete, when the caller must wait and leave the buffer alone.
struct HeaderFraming {
    bool applies = false;
    std::optional<QByteArray> message; // nothing while the body is still on its way
};

// Removes bytes only once header and body are both whole. With "Content-Length: 2", a blank line
// and "{}", the body starts at 17 + 4 = 21, and all 23 bytes go.
HeaderFraming takeHeaderFramed(QByteArray &buffer)
{
    // A JSON text never begins like a header block; this keeps a line-framed message that is
    // followed in the same read by a header-framed one from being taken for a header line.
    qsizetype first = 0;
    // The cast keeps a byte above 127 from turning negative where char is signed, and so from
    // being read as a huge code point.
    while (first < buffer.size() && QChar::isSpace(static_cast<uchar>(buffer.at(first))))
        ++first;
    if (first < buffer.size() && (buffer.at(first) == '{' || buffer.at(first) == '['))
        return {};
    const qsizetype end = buffer.indexOf(headerEnd);
    if (end < 0)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString block = decoder(QByteArrayView(buffer.constData(), end));
    // Header blocks must be valid UTF-8 and name the length; anything else is left for line
    // framing.
    if (decoder.hasError() || !block.toLower().contains(QStringLiteral("content-length:")))
        return {};
    const qint64 length = headerLength(block);
    const qsizetype bodyStart = end + headerEnd.size();
    // Subtracting on the buffer's side means a huge declared length cannot overflow here; the sum
    // in the removal below is formed only once the body is known to fit.
    if (buffer.size() - bodyStart < length)
        return {true, std::nullopt};
    QByteArray message = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    return {true, std::move(message)};
}

// Takes the next line that is not empty. Empty lines are used up on the way, and a last line
// without its newline stays in the buffer for a later read.
std::optional<QByteArray> extractLine(QByteArray &buffer)
{
    while (true) {
        const qsizetype newline = buffer.indexOf('\n');
        if (newline < 0)
            return std::nullopt;
        QByteArray line = buffer.left(newline);
        buffer.remove(0, newline + 1);
        // Done before the emptiness test, so a line holding only a carriage return counts as empty
        // too.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            return line;
    }
}

QString failureForStatus(int status, const QByteArray &body)
{
    if (status == 401)
        return QStringLiteral("Unauthorized — check the MCP token and that Tavix Mail is running with MCP enabled.");
    // The body must match exactly; a 503 with any other text gets the general sentence with its
    // number.
    if (status == 503 && body == "mcp token unavailable")
        return serverWithoutTokenSentence();
    return QStringLiteral("Tavix Mail MCP HTTP ") + QString::number(status)
         + QStringLiteral(". Open Tavix Mail and enable Settings → Grok / MCP.");
}

// The endpoint's answer, or the error envelope when it gave none. Blocks until the reply is in;
// nothing of the HTTP client outlives the request.
QByteArray post(const QUrl &url, const QString &token, const QByteArray &message)
{
    QNetworkAccessManager client;
    // A proxy named in the environment would see the token of a server on this very computer.
    if (MCPHTTPRequest::isLoopbackName(url.host()))
        client.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // In milliseconds. An endpoint that goes silent is aborted after a minute, which also finishes
    // the reply and so ends the wait below.
    request.setTransferTimeout(60000);
    // A redirect would carry the token elsewhere; a 3xx answer is passed on as it came.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = client.post(request, message);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished will not signal again, and the loop would then never quit.
    if (!reply->isFinished())
        loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QByteArray answer;
    // No status means no HTTP answer came at all, for example a refused connection, so the network
    // error's own text becomes the sentence.
    if (!status.isValid()) {
        answer = errorEnvelope(message, reply->errorString());
    } else if (const int code = status.toInt(); code >= 1 && code <= 399) {
        answer = reply->readAll();
    } else {
        // From 400 up the body is not passed on; it only helps choose the sentence.
        answer = errorEnvelope(message, failureForStatus(code, reply->readAll()));
    }
    delete reply;
    return answer;
}

// An https URL gives false even for a loopback host, so resolve() neither looks up listeners nor
// uses the discovery token for it.
bool isLoopbackHTTP(const QUrl &url)
{
    return url.scheme() == QStringLiteral("http") && MCPHTTPRequest::isLoopbackName(url.host());
}

// The addresses a connection to the URL's host may go to.
QList<QHostAddress> loopbackAddresses(const QUrl &url)
{
    const QString host = url.host().toLower();
    // The name can lead to either address family, so listeners on both have to be considered.
    if (host == QStringLiteral("localhost"))
        return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    // Works only for a literal address, so callers first make sure that the URL is a loopback one.
    return {QHostAddress(host)};
}

QString endpointName(const QUrl &url)
{
    // QUrl hands out an IPv6 host without brackets; they are put back so that "::1" with port 8080
    // reads "[::1]:8080".
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return host + u':' + QString::number(url.port(80));
}

struct Target {
    QUrl url;
    QString token;
};

// Either the target is set or the failure says why not; relay() looks at the target first.
struct Resolution {
    std::optional<Target> target;
    QString failure; // when there is no target
};

// Where the next message goes and with which token, or why it cannot be sent. `keychainToken`
// keeps a token found in the keychain for the rest of the run.
Resolution resolve(const Sources &sources, std::optional<QString> &keychainToken)
{
    TavixMailMCP::DiscoveryRead discovery;
    // With both URL and token given from outside, the discovery source is not consulted.
    if ((!sources.url || !sources.token) && sources.discovery)
        discovery = sources.discovery();
    // A discovery file names this machine's server; one naming anything else is not followed, nor
    // one whose server has ended (readDiscoveryFile() calls it stale then).
    if (discovery.state == TavixMailMCP::DiscoveryRead::State::found
        && (endpointProblem(discovery.discovery.url) || !isLoopbackHTTP(QUrl(discovery.discovery.url))))
        discovery.state = TavixMailMCP::DiscoveryRead::State::unusable;
    // Taken after the check above, so a file that was turned down counts the same as none from
    // here on.
    const bool discovered = discovery.state == TavixMailMCP::DiscoveryRead::State::found;

    // A given URL wins, then the discovered one, then the built-in default.
    const QUrl url(sources.url.value_or(discovered ? discovery.discovery.url : TavixMailMCP::httpURL()));
    const bool local = isLoopbackHTTP(url);
    // Nothing here means that the listeners could not be looked up, an empty list that there are
    // none; the two lead to different answers below.
    std::optional<QList<LoopbackListeners::Listener>> listening;
    QList<LoopbackListeners::Listener> reaching;
    if (local && sources.listeners) {
        listening = sources.listeners();
        if (listening) {
            for (const QHostAddress &address : loopbackAddresses(url))
                reaching += LoopbackListeners::reaching(*listening, address, quint16(url.port(80)));
        }
    }

    // The discovery file's token belongs to the server on this machine, and goes nowhere else.
    std::optional<QString> token = sources.token;
    if (!token && discovered && local)
        token = discovery.discovery.token;
    // The discovery token comes first and is read anew for each message, so the kept keychain
    // token serves only when there is no other.
    if (!token && keychainToken)
        token = keychainToken;
    if (!token) {
        // Asked before the keychain, so a server that is not running is reported as such and the
        // keychain is not read for it.
        if (local && listening && reaching.isEmpty())
            return {std::nullopt, serverNotRunningSentence(endpointName(url))};
        const FeatureSettings::StoredMcpToken stored =
            sources.keychain ? sources.keychain() : FeatureSettings::StoredMcpToken{};
        // Only a found token leaves this switch without returning, which is why the token can be
        // dereferenced at the end. A locked keychain is not remembered, so the next message asks
        // again.
        switch (stored.state) {
        case FeatureSettings::StoredMcpToken::State::found:
            keychainToken = stored.token;
            token = stored.token;
            break;
        case FeatureSettings::StoredMcpToken::State::unreadable:
            return {std::nullopt, keyringLockedSentence()};
        case FeatureSettings::StoredMcpToken::State::none:
            return {std::nullopt, noDiscoveryFileSentence()};
        }
    }

    // Any local process may hold the port while the application does not: the token goes only to
    // a listener of this same user.
    if (local) {
        // Without a listener lookup the message is refused rather than sent unchecked.
        if (!listening)
            return {std::nullopt, uncheckedListenerSentence(endpointName(url))};
        for (const LoopbackListeners::Listener &listener : reaching) {
            if (listener.uid != sources.user)
                return {std::nullopt, foreignListenerSentence(endpointName(url))};
        }
    }
    return {Target{url, *token}, {}};
}

// A message too large to keep: what is known of it, and how much more input belongs to it.
struct Oversized {
    QByteArray start; // its first bytes (the body, for a header-framed message)
    qint64 rest = 0;  // bytes of it still to come, for a header-framed message
    // The message is line-framed and ends at the next newline. Never set together with a nonzero
    // rest.
    bool toLineEnd = false;
};

// Called when the buffer holds no whole message yet has passed the limit; leaves it empty. With a
// body starting at 27, a declared length of 5000000 and 4200000 bytes buffered, 800027 are still
// to come.
Oversized takeOversized(QByteArray &buffer)
{
    Oversized oversized;
    const qsizetype end = buffer.indexOf(headerEnd);
    if (end >= 0 && !buffer.startsWith('{') && !buffer.startsWith('[')) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString block = decoder(QByteArrayView(buffer.constData(), end));
        if (!decoder.hasError() && block.toLower().contains(QStringLiteral("content-length:"))) {
            const qsizetype bodyStart = end + headerEnd.size();
            const qint64 length = headerLength(block);
            oversized.start = buffer.mid(bodyStart);
            oversized.rest = std::max<qint64>(0, bodyStart + length - buffer.size());
            buffer.clear();
            return oversized;
        }
    }
    oversized.start = std::move(buffer);
    buffer.clear();
    oversized.toLineEnd = true;
    return oversized;
}

// The id is pasted in as text, so it is not converted on the way; null stands in when the scanner
// found none.
QByteArray envelopeWithRawId(const std::optional<QByteArray> &rawId, const QString &sentence)
{
    const QByteArray error = QJsonDocument(QJsonObject{{QStringLiteral("code"), -32000},
                                                       {QStringLiteral("message"), sentence}})
                                 .toJson(QJsonDocument::Compact);
    return "{\"jsonrpc\":\"2.0\",\"id\":" + rawId.value_or(QByteArrayLiteral("null")) + ",\"error\":" + error + '}';
}

} // namespace

QString noDiscoveryFileSentence()
{
    return QStringLiteral("No MCP token: Tavix Mail's discovery file (mcp-endpoint.json) is not there, and the system "
                          "keychain holds no token. Open Tavix Mail and enable Settings → Grok / MCP.");
}

QString keyringLockedSentence()
{
    return QStringLiteral("No MCP token: Tavix Mail's discovery file (mcp-endpoint.json) is not there, and the system "
                          "keychain that holds the token is locked or cannot be reached from here. Unlock it, or open "
                          "Tavix Mail with Settings → Grok / MCP enabled.");
}

// Used only while no token is at hand. With one, a stopped server shows up as the connection error
// from post().
QString serverNotRunningSentence(const QString &endpoint)
{
    return QStringLiteral("Tavix Mail is not running with MCP enabled: nothing listens on ") + endpoint
         + QStringLiteral(". Open Tavix Mail and enable Settings → Grok / MCP.");
}

QString foreignListenerSentence(const QString &endpoint)
{
    return QStringLiteral("The MCP token was not sent: the program listening on ") + endpoint
         + QStringLiteral(" belongs to another user, so it is not Tavix Mail.");
}

QString uncheckedListenerSentence(const QString &endpoint)
{
    return QStringLiteral("The MCP token was not sent: whose program listens on ") + endpoint
         + QStringLiteral(" could not be checked.");
}

QString serverWithoutTokenSentence()
{
    return QStringLiteral("Tavix Mail can't read its MCP token because the system keychain is locked. Unlock it, and "
                          "Tavix Mail lets MCP clients in again.");
}

// Header framing has the first say. While its body is incomplete, lines are not tried, since that
// would hand out pieces of the header block as messages.
std::optional<QByteArray> extractMessage(QByteArray &buffer)
{
    HeaderFraming framed = takeHeaderFramed(buffer);
    return framed.applies ? framed.message : extractLine(buffer);
}

// A batch or broken JSON is not a notification here, so relay() writes an answer for it.
bool isNotification(const QByteArray &message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message);
    return document.isObject() && !document.object().contains(QStringLiteral("id"));
}

// Nothing for broken JSON, for an array and for an object without the member.
std::optional<QJsonValue> extractID(const QByteArray &message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message);
    if (!document.isObject() || !document.object().contains(QStringLiteral("id")))
        return std::nullopt;
    return document.object().value(QStringLiteral("id"));
}

// The answer to a message whose id cannot be had carries null; a batch thus gets one error for the
// whole of it.
QByteArray errorEnvelope(const QByteArray &message, const QString &sentence)
{
    const QJsonObject envelope{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), extractID(message).value_or(QJsonValue::Null)},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), -32000}, {QStringLiteral("message"), sentence}}}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

// Nothing when the URL may be used, otherwise a line ready for the error stream. run() applies it
// to a configured URL, resolve() to the one from the discovery file.
std::optional<QByteArray> endpointProblem(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return QByteArrayLiteral("tavix-mail-mcp: invalid MCP URL\n");
    if (parsed.scheme() == QStringLiteral("https")
        || (parsed.scheme() == QStringLiteral("http") && MCPHTTPRequest::isLoopbackName(parsed.host())))
        return std::nullopt;
    return QByteArrayLiteral("tavix-mail-mcp: the MCP URL must use https, or http to this computer "
                             "(127.0.0.1, localhost or ::1), so the token is not sent in the clear.\n");
}

// Returns 1 for an unusable configured URL, before any input is read, and 0 at the end of input.
int run(const Sources &sources, const Streams &streams)
{
    if (sources.url) {
        if (std::optional<QByteArray> problem = endpointProblem(*sources.url)) {
            streams.writeError(*problem);
            return 1;
        }
    }
    std::optional<QString> keychainToken;
    // Resolving per message lets a server started later be found without a restart. Each call
    // blocks, so answers keep the order of the input.
    const auto relay = [&](const QByteArray &message) {
        const Resolution resolution = resolve(sources, keychainToken);
        const QByteArray answer = resolution.target
                                    ? post(resolution.target->url, resolution.target->token, message)
                                    : errorEnvelope(message, resolution.failure);
        // A notification is still sent; only its answer is held back, even when that is an error.
        if (!isNotification(message))
            streams.write(answer + '\n');
    };

    const auto answerDropped = [&](const MCPRequestIds::TopLevelIdScanner &scanner) {
        streams.write(envelopeWithRawId(scanner.id(), QStringLiteral("The message is larger than 4 MiB and was dropped."))
                      + '\n');
    };
    QByteArray buffer;
    // At most one of the two skip states is active, and while either is, the scanner below must be
    // set: the skipping code dereferences it unchecked.
    qint64 skipBytes = 0;
    bool skipToLineEnd = false;
    // A message being dropped is read to its end for its top-level id, wherever that sits, and
    // answered then, so the client's call ends with the id it sent.
    std::optional<MCPRequestIds::TopLevelIdScanner> dropping;
    while (true) {
        const QByteArray bytes = streams.read();
        // An empty read is the end of input. A message still being dropped gets its answer first.
        if (bytes.isEmpty()) {
            if (dropping)
                answerDropped(*dropping);
            return 0;
        }
        buffer += bytes;
        // The rest of a dropped message: its declared length, or up to the next line end.
        if (skipBytes > 0) {
            // No more than the message's own bytes are taken, as the read may already hold the
            // next one. With 800027 to skip, a read of 65536 leaves 734491.
            const qint64 taken = std::min<qint64>(skipBytes, buffer.size());
            dropping->feed(QByteArrayView(buffer).first(taken));
            buffer.remove(0, taken);
            skipBytes -= taken;
            if (skipBytes > 0)
                continue;
        }
        if (skipToLineEnd) {
            const qsizetype newline = buffer.indexOf('\n');
            if (newline < 0) {
                dropping->feed(buffer);
                buffer.clear();
                continue;
            }
            // What follows the newline stays in the buffer and is treated as new input.
            dropping->feed(QByteArrayView(buffer).first(newline));
            buffer.remove(0, newline + 1);
            skipToLineEnd = false;
        }
        // Reached with a scanner only once the dropped message has ended, since both skips above
        // continue until then. Answering here, before extraction, keeps the order of replies.
        if (dropping) {
            answerDropped(*dropping);
            dropping.reset();
        }
        while (std::optional<QByteArray> message = extractMessage(buffer))
            relay(*message);
        // Checked after every whole message is out, so many small ones in one read are not counted
        // together, and a message that ends in the read that passes the limit is still relayed.
        if (buffer.size() > messageLimit) {
            const Oversized dropped = takeOversized(buffer);
            skipBytes = dropped.rest;
            skipToLineEnd = dropped.toLineEnd;
            dropping.emplace();
            dropping->feed(dropped.start);
            // With nothing left to skip, the answer would otherwise wait for the next read.
            if (skipBytes == 0 && !skipToLineEnd) {
                answerDropped(*dropping);
                dropping.reset();
            }
        }
    }
}

Sources processSources()
{
    Sources sources;
    // Being set is what counts, so an empty variable still overrides: an empty URL then fails the
    // check at the start of run().
    if (qEnvironmentVariableIsSet("TAVIX_MAIL_MCP_URL"))
        sources.url = qEnvironmentVariable("TAVIX_MAIL_MCP_URL");
    if (qEnvironmentVariableIsSet("TAVIX_MAIL_MCP_TOKEN"))
        sources.token = qEnvironmentVariable("TAVIX_MAIL_MCP_TOKEN");
    // Kept as functions so that resolve() reads the current state at each message, and only when
    // it needs it.
    sources.discovery = [] { return TavixMailMCP::readDiscoveryFile(TavixMailMCP::discoveryFilePath()); };
    sources.keychain = [] { return FeatureSettings::storedMcpToken(); };
    sources.listeners = [] { return LoopbackListeners::all(); };
    // The effective user, which resolve() compares with each listener's owner.
    sources.user = ::geteuid();
    return sources;
}

// Has to run before any source is read, so that whatever looks up HOME finds it. A value that is
// not empty is left alone.
void adoptHomeFolder()
{
    if (qEnvironmentVariableIsEmpty("HOME")) {
        if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir)
            qputenv("HOME", QByteArray(entry->pw_dir));
    }
}

// Does not return: the process exits with the status from run().
void runForever()
{
    adoptHomeFolder();
    const Streams streams{
        [] {
            QByteArray chunk(65536, Qt::Uninitialized);
            ssize_t count = 0;
            // A read interrupted by a signal is repeated; otherwise it would pass for the end of
            // input.
            do {
                count = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            } while (count < 0 && errno == EINTR);
            // Shrinks the chunk to what arrived. End of file and any other read error both give an
            // empty array, on which run() stops.
            chunk.resize(count > 0 ? count : 0);
            return chunk;
        },
        [](const QByteArray &bytes) {
            std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
            // Output to a pipe is buffered in blocks, so without the flush a client could wait for
            // an answer that is already written.
            std::fflush(stdout);
        },
        [](const QByteArray &bytes) {
            // Problems go to the error stream, leaving standard output to the protocol's messages
            // alone.
            std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
            std::fflush(stderr);
        }};
    std::exit(run(processSources(), streams));
}

} // namespace tavix::TavixMailMCPStdio
