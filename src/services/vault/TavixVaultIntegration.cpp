#include "services/vault/TavixVaultIntegration.h"

#include "core/text/MessageSiteHosts.h"
#include "platform/Clock.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix {

using namespace std::chrono_literals;

namespace {

constexpr qsizetype maximumReply = 16 * 1024 * 1024;

QThreadPool &bridgePool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

std::mutex &hostsSourceLock()
{
    static std::mutex lock;
    return lock;
}
std::function<QStringList(const MailMessage &)> &hostsSource()
{
    static std::function<QStringList(const MailMessage &)> source;
    return source;
}

// The records decode only whole: a missing key, a null where a value is required or a value of
// another type fails the record, and one failing element fails a list.
std::optional<LoginSummary> summaryFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue title = object.value(QLatin1String("title"));
    const QJsonValue username = object.value(QLatin1String("username"));
    const QJsonValue host = object.value(QLatin1String("host"));
    if (!id.isString() || id.toString().size() != 36 || !title.isString() || !username.isString())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id.toString());
    if (uuid.isNull() && id.toString() != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    LoginSummary summary{uuid, title.toString(), username.toString(), std::nullopt};
    if (host.isString())
        summary.host = host.toString();
    else if (!host.isUndefined() && !host.isNull())
        return std::nullopt;
    return summary;
}

std::optional<QList<LoginSummary>> summariesFrom(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<LoginSummary> logins;
    for (const QJsonValue &entry : value.toArray()) {
        std::optional<LoginSummary> login = summaryFrom(entry);
        if (!login)
            return std::nullopt;
        logins.append(std::move(*login));
    }
    return logins;
}

std::optional<QJsonValue> parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

std::optional<bool> boolField(const QJsonValue &value, const char *key)
{
    const QJsonValue field = value.toObject().value(QLatin1String(key));
    return field.isBool() ? std::optional(field.toBool()) : std::nullopt;
}

// One entry of /proc/net/tcp or tcp6: "ADDRESS:PORT" in the kernel's hexadecimal.
struct Endpoint {
    QByteArray address;
    quint16 port = 0;
};
std::optional<Endpoint> endpointFrom(const QByteArray &field)
{
    const qsizetype colon = field.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    bool ok = false;
    const uint port = field.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xffff)
        return std::nullopt;
    return Endpoint{field.left(colon), quint16(port)};
}

bool isLoopback(const QByteArray &hexAddress)
{
    // 127.x.x.x in host order as the kernel prints it, or ::1 and ::ffff:127.x.x.x.
    if (hexAddress.size() == 8)
        return hexAddress.endsWith("7F");
    if (hexAddress.size() == 32)
        return hexAddress == "00000000000000000000000001000000" || (hexAddress.startsWith("0000000000000000FFFF0000")
                                                                    && hexAddress.endsWith("7F"));
    return false;
}

struct RequestOutcome {
    int status = 0;
    QByteArray body;
};

// Dechunks a body sent in HTTP/1.1 chunks; nothing when it is malformed.
std::optional<QByteArray> dechunk(const QByteArray &raw)
{
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        const qlonglong size = raw.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > maximumReply)
            return std::nullopt;
        at = lineEnd + 2;
        if (size == 0)
            return body;
        if (at + size > raw.size())
            return std::nullopt;
        body += raw.mid(at, size);
        at += size + 2;
    }
}

// One GET on the loopback bridge, blocking on a worker thread, within `limit` in all.
std::optional<RequestOutcome> blockingGet(quint16 port, const QByteArray &path, const std::optional<QByteArray> &token,
                                          std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return int(std::max<qint64>(0, limit.count() - clock.elapsed())); };
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(left()))
        return std::nullopt;
    // The token goes only to a bridge of this user: another user's program listening on the port
    // gets nothing.
    if (!VaultBridgeClient::peerIsThisUser(socket.localPort(), port))
        return std::nullopt;
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                         + "\r\nAccept: application/json\r\nConnection: close\r\n";
    if (token)
        request += "Authorization: Bearer " + *token + "\r\n";
    request += "\r\n";
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (left() == 0 || !socket.waitForBytesWritten(left()))
            return std::nullopt;
    }
    QByteArray raw;
    qsizetype headerEnd = -1;
    std::optional<qsizetype> contentLength;
    bool chunked = false;
    for (;;) {
        raw += socket.readAll();
        if (raw.size() > maximumReply)
            return std::nullopt;
        if (headerEnd < 0) {
            headerEnd = raw.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                for (const QByteArray &line : raw.left(headerEnd).split('\n')) {
                    const QByteArray lower = line.trimmed().toLower();
                    if (lower.startsWith("content-length:"))
                        contentLength = lower.mid(15).trimmed().toLongLong();
                    else if (lower.startsWith("transfer-encoding:") && lower.contains("chunked"))
                        chunked = true;
                }
            }
        }
        if (headerEnd >= 0 && contentLength && !chunked && raw.size() - headerEnd - 4 >= *contentLength)
            break;
        if (headerEnd >= 0 && chunked && raw.endsWith("0\r\n\r\n"))
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        if (left() == 0)
            return std::nullopt;
        if (!socket.waitForReadyRead(left()) && socket.state() == QAbstractSocket::ConnectedState)
            return std::nullopt;
    }
    if (headerEnd < 0)
        return std::nullopt;
    const QList<QByteArray> statusLine = raw.left(raw.indexOf("\r\n")).split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1."))
        return std::nullopt;
    bool ok = false;
    const int status = statusLine[1].toInt(&ok);
    if (!ok)
        return std::nullopt;
    QByteArray body = raw.mid(headerEnd + 4);
    if (chunked) {
        std::optional<QByteArray> whole = dechunk(body);
        if (!whole)
            return std::nullopt;
        body = std::move(*whole);
    } else if (contentLength) {
        if (body.size() < *contentLength)
            return std::nullopt;
        body.truncate(*contentLength);
    }
    return RequestOutcome{status, std::move(body)};
}

} // namespace

struct VaultBridgeClient::Export {
    bool unlocked = false;
    QList<LoginSummary> logins;
};

static std::shared_ptr<TavixVaultIntegration> &installedIntegration()
{
    static std::shared_ptr<TavixVaultIntegration> integration = std::make_shared<VaultBridgeClient>();
    return integration;
}

std::shared_ptr<TavixVaultIntegration> TavixVaultIntegration::held()
{
    return installedIntegration();
}

TavixVaultIntegration &TavixVaultIntegration::shared()
{
    return *held();
}

void TavixVaultIntegration::install(std::shared_ptr<TavixVaultIntegration> integration)
{
    installedIntegration() = integration ? std::move(integration) : std::make_shared<VaultBridgeClient>();
}

void TavixVaultIntegration::setCandidateHostsSource(std::function<QStringList(const MailMessage &)> source)
{
    std::lock_guard guard(hostsSourceLock());
    hostsSource() = std::move(source);
}

VaultBridgeClient::Options VaultBridgeClient::defaultOptions()
{
    Options options;
    // The vault keeps its files in the user's data folder, as the client does.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        options.folder = data + QStringLiteral("/TavixVault");
    return options;
}

VaultBridgeClient::VaultBridgeClient(Options options)
    : m_options(std::move(options))
{
}

std::optional<QByteArray> VaultBridgeClient::readToken(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0777) != 0600
        || info.st_size > 64 * 1024)
        return std::nullopt;
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    const QByteArray token = bytes.trimmed();
    // A token with a line break or control inside would split the request's header.
    for (const char c : token) {
        if (quint8(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    }
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

bool VaultBridgeClient::peerIsThisUser(quint16 localPort, quint16 peerPort)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const std::optional<Endpoint> local = endpointFrom(fields[1]);
            const std::optional<Endpoint> remote = endpointFrom(fields[2]);
            // The bridge's end of our connection: its port is the bridge's, its peer is us.
            if (!local || !remote || local->port != peerPort || remote->port != localPort || !isLoopback(local->address)
                || !isLoopback(remote->address))
                continue;
            bool ok = false;
            const uint uid = fields[7].toUInt(&ok);
            return ok && uid == getuid();
        }
    }
    return false;
}

QCoro::Task<std::optional<QByteArray>> VaultBridgeClient::get(QString path, bool authorized)
{
    const QString folder = m_options.folder;
    const quint16 port = m_options.port;
    const std::chrono::milliseconds limit = m_options.requestLimit;
    const QByteArray encodedPath = path.toUtf8();
    QFuture<std::optional<QByteArray>> work = QtConcurrent::run(&bridgePool(), [=]() -> std::optional<QByteArray> {
        std::optional<QByteArray> token;
        if (authorized && !folder.isEmpty())
            token = readToken(folder + QStringLiteral("/session.token"));
        const std::optional<RequestOutcome> outcome = blockingGet(port, encodedPath, token, limit);
        if (!outcome || outcome->status != 200)
            return std::nullopt;
        return outcome->body;
    });
    co_return co_await work;
}

std::optional<bool> VaultBridgeClient::cachedBridgeReachable()
{
    std::lock_guard guard(m_lock);
    if (!m_reachable)
        return std::nullopt;
    const auto lifetime = m_reachable->first ? std::chrono::nanoseconds(30s) : std::chrono::nanoseconds(60s);
    if (Clock::shared().now() - m_reachable->second < lifetime)
        return m_reachable->first;
    return std::nullopt;
}

void VaultBridgeClient::setBridgeReachableCache(bool value)
{
    std::lock_guard guard(m_lock);
    m_reachable = std::pair(value, Clock::shared().now());
}

void VaultBridgeClient::invalidateBridgeCache()
{
    std::lock_guard guard(m_lock);
    m_reachable.reset();
}

std::optional<VaultBridgeClient::Export> VaultBridgeClient::loadExport() const
{
    if (m_options.folder.isEmpty())
        return std::nullopt;
    QFile file(m_options.folder + QStringLiteral("/bridge-export.json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumReply)
        return std::nullopt;
    const std::optional<QJsonValue> value = parse(file.readAll());
    if (!value || !value->isObject())
        return std::nullopt;
    const std::optional<bool> unlocked = boolField(*value, "unlocked");
    std::optional<QList<LoginSummary>> logins = summariesFrom(value->toObject().value(QLatin1String("logins")));
    if (!unlocked || !logins)
        return std::nullopt;
    return Export{*unlocked, std::move(*logins)};
}

QCoro::Task<bool> VaultBridgeClient::health()
{
    if (const std::optional<bool> cached = cachedBridgeReachable())
        co_return *cached;
    const std::optional<QByteArray> body = co_await get(QStringLiteral("/health"), false);
    if (!body)
        co_return false;
    const std::optional<QJsonValue> value = parse(*body);
    co_return value && boolField(*value, "ok").has_value();
}

QCoro::Task<std::optional<std::pair<bool, int>>> VaultBridgeClient::status()
{
    if (!co_await health())
        co_return std::nullopt;
    const std::optional<QByteArray> body = co_await get(QStringLiteral("/status"), false);
    if (!body)
        co_return std::nullopt;
    const std::optional<QJsonValue> value = parse(*body);
    if (!value)
        co_return std::nullopt;
    const std::optional<bool> unlocked = boolField(*value, "unlocked");
    const QJsonValue count = value->toObject().value(QLatin1String("loginCount"));
    if (!unlocked || !count.isDouble() || count.toDouble() != double(qint64(count.toDouble())))
        co_return std::nullopt;
    co_return std::pair(*unlocked, count.toInt());
}

QCoro::Task<bool> VaultBridgeClient::isAvailable()
{
    std::optional<bool> reachable = cachedBridgeReachable();
    if (!reachable) {
        reachable = co_await health();
        setBridgeReachableCache(*reachable);
    }
    if (*reachable) {
        const std::optional<std::pair<bool, int>> state = co_await status();
        if (state && state->first)
            co_return true;
    }
    const std::optional<Export> file = loadExport();
    co_return file && file->unlocked;
}

QStringList VaultBridgeClient::candidateHosts(const MailMessage &message)
{
    std::function<QStringList(const MailMessage &)> source;
    {
        std::lock_guard guard(hostsSourceLock());
        source = hostsSource();
    }
    return source ? source(message) : MessageSiteHosts::candidateHosts(message);
}

QCoro::Task<QList<LoginSummary>> VaultBridgeClient::matchLogins(QString host)
{
    const QString lower = host.toLower();
    const std::optional<std::pair<bool, int>> state = co_await status();
    if (state && state->first) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(lower, "!$&'()*+,;=:@/?-._~"));
        const std::optional<QByteArray> body = co_await get(QStringLiteral("/logins?host=") + encoded, true);
        const std::optional<QJsonValue> value = body ? parse(*body) : std::nullopt;
        const std::optional<QList<LoginSummary>> logins = value ? summariesFrom(*value) : std::nullopt;
        if (logins && !logins->isEmpty())
            co_return *logins;
    }
    const std::optional<Export> file = loadExport();
    QList<LoginSummary> matched;
    if (!file || !file->unlocked)
        co_return matched;
    for (const LoginSummary &login : file->logins) {
        if (login.host && MessageSiteHosts::hostsMatch(lower, login.host->toLower()))
            matched.append(login);
    }
    co_return matched;
}

QCoro::Task<QList<LoginSummary>> TavixVaultIntegration::matchLoginsFor(QUrl url)
{
    QString host = url.host();
    if (host.isEmpty()) {
        const std::optional<QString> fromText = MessageSiteHosts::normalizeHost(url.toString());
        if (!fromText)
            co_return QList<LoginSummary>();
        host = *fromText;
    }
    co_return co_await matchLogins(host);
}

QCoro::Task<QList<LoginSummary>> VaultBridgeClient::allLogins()
{
    const std::optional<std::pair<bool, int>> state = co_await status();
    if (state && state->first) {
        const std::optional<QByteArray> body = co_await get(QStringLiteral("/logins/all"), true);
        const std::optional<QJsonValue> value = body ? parse(*body) : std::nullopt;
        if (std::optional<QList<LoginSummary>> logins = value ? summariesFrom(*value) : std::nullopt)
            co_return *logins;
    }
    const std::optional<Export> file = loadExport();
    co_return file && file->unlocked ? file->logins : QList<LoginSummary>();
}

QCoro::Task<std::optional<LoginReveal>> VaultBridgeClient::revealLogin(QUuid id)
{
    const std::optional<QByteArray> body
        = co_await get(QStringLiteral("/logins/") + id.toString(QUuid::WithoutBraces).toUpper(), true);
    const std::optional<QJsonValue> value = body ? parse(*body) : std::nullopt;
    if (!value || !value->isObject())
        co_return std::nullopt;
    const QJsonObject object = value->toObject();
    std::optional<LoginSummary> summary = summaryFrom(QJsonObject{{QStringLiteral("id"), object.value(QLatin1String("id"))},
                                                                  {QStringLiteral("title"), object.value(QLatin1String("title"))},
                                                                  {QStringLiteral("username"), object.value(QLatin1String("username"))}});
    const QJsonValue password = object.value(QLatin1String("password"));
    const QJsonValue urls = object.value(QLatin1String("urls"));
    if (!summary || !password.isString() || !urls.isArray())
        co_return std::nullopt;
    LoginReveal reveal{summary->id, summary->title, summary->username, password.toString(), {}};
    for (const QJsonValue &url : urls.toArray()) {
        if (!url.isString())
            co_return std::nullopt;
        reveal.urls.append(url.toString());
    }
    co_return reveal;
}

void VaultBridgeClient::copyToPasteboard(const QString &username, const QString &password)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = username + QLatin1Char('\n') + password;
    auto *data = new QMimeData;
    data->setText(text);
    // Clipboard managers leave a secret out of their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->clear();
    clipboard->setMimeData(data);
    // Only a digest waits for the clearing, so the password is not held here meanwhile; whatever
    // the user copied since is left alone.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    QTimer::singleShot(m_options.clipboardLifetime, QGuiApplication::instance(), [digest] {
        QClipboard *board = QGuiApplication::clipboard();
        if (QCryptographicHash::hash(board->text().toUtf8(), QCryptographicHash::Sha256) == digest)
            board->clear();
    });
}

void VaultBridgeClient::openInBrowser(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void VaultBridgeClient::openVaultApp()
{
    for (const QString &name : {QStringLiteral("com.hollowfen.vault.desktop"), QStringLiteral("TavixVaultApp.desktop")}) {
        const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name);
        if (entry.isEmpty())
            continue;
        if (QFile::exists(QStringLiteral("/usr/bin/gio")))
            QProcess::startDetached(QStringLiteral("/usr/bin/gio"), {QStringLiteral("launch"), entry});
        return;
    }
}

} // namespace tavix
