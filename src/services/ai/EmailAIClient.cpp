/*
 * Sends one prompt to a language model over HTTP and returns the trimmed text of its reply, or
 * throws EmailAIError. complete() chooses the route: the local server first when asked, then the
 * provider's cloud service in one of two protocols. Both routes go through post() for the
 * transfer, validateHTTP() for the status and a strict walk through the JSON to the text. Settings
 * and keys are read at each request; what lasts between requests is the network manager, bound to
 * the application's thread, and the key prefix, guarded by a mutex.
 */
#include "services/ai/EmailAIClient.h"

#include "core/base/TextSemantics.h"
#include "platform/Clock.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThread>

#include <memory>
#include <mutex>

namespace tavix {
namespace {

const QString baseURLKeyPrefix = QStringLiteral("tavixmail.aiBaseURL.");
const QString onDeviceURLKey = QStringLiteral("tavixmail.aiOnDeviceURL");
const QString onDeviceModelKey = QStringLiteral("tavixmail.aiOnDeviceModel");
const QByteArray anthropicVersion = QByteArrayLiteral("2023-06-01");
const QByteArray jsonType = QByteArrayLiteral("application/json");

std::mutex keyPrefixMutex;
QString keyPrefixForTests; // under keyPrefixMutex

QNetworkAccessManager &networkManager()
{
    // One manager, owned by the application object, used only on the main thread.
    static QPointer<QNetworkAccessManager> manager;
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // The pointer turns null when the application object deletes its child, so a later application
    // object gets a new manager instead of a dangling one.
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// The coroutine may be resumed from the reply's own finished signal, where deleting the reply at
// once would destroy an object that is still emitting.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Whether a request ran out of time; shared by the request and the clock sleep that ends it.
struct TimeLimit {
    bool answered = false;
    // Tells post() that the abort was the time limit's doing and not a failure of the network.
    bool expired = false;
};

QCoro::Task<void> abortWhenExpired(QPointer<QNetworkReply> reply, std::shared_ptr<TimeLimit> limit)
{
    // A clock sleep cannot be cut short: one that wakes after its request has ended does nothing.
    co_await Clock::shared().sleep(EmailAIClient::requestTimeLimit);
    // The shared limit outlives the request, and the QPointer is null once the reply has been
    // deleted, so a late wake-up touches nothing that is gone.
    if (limit->answered || !reply)
        co_return;
    // Set before abort(), which emits finished and may resume post() before it returns.
    limit->expired = true;
    reply->abort();
}

// A reply error below 200 is the transport's (network, TLS or proxy); from there on an HTTP
// status arrived, or the protocol itself failed.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Qt gives ContentAccessDenied the value 201. A refused connection (1) is therefore a
    // transport failure, while a missing page (203) is not and goes on to validateHTTP() with its
    // status and body.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

bool isLoopbackHost(const QString &host)
{
    QHostAddress address;
    // A numeric host is judged by its address. Names are not looked up, so of these only
    // "localhost" passes, even if another one resolves to this computer.
    if (address.setAddress(host))
        return address.isLoopback();
    return text::lowercased(host) == QStringLiteral("localhost");
}

std::optional<QUrl> configuredURL(const QString &key)
{
    const std::optional<QString> setting = UserDefaults::standard().stringValue(key);
    if (!setting)
        return std::nullopt;
    const QString text = text::trimmedWhitespaceAndNewlines(*setting);
    if (text.isEmpty())
        return std::nullopt;
    // Malformed text still returns a value, an invalid URL. That lets endpoint() refuse a bad
    // setting instead of taking it for an absent one and using the documented address.
    return QUrl(text, QUrl::StrictMode);
}

bool isHTTP(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"));
}

QJsonObject message(const QString &role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// The text at the end of a reply's path, trimmed; invalidResponse when a step is missing or the
// text is empty.
QString requireText(const QJsonValue &value)
{
    // A missing key yields an undefined value, which is no string either, so the callers need no
    // check of their own for the last step.
    if (!value.isString())
        throw EmailAIError::invalidResponse();
    const QString text = text::trimmedWhitespaceAndNewlines(value.toString());
    if (text.isEmpty())
        throw EmailAIError::invalidResponse();
    return text;
}

QJsonObject firstObjectOf(const QJsonValue &reply, const QString &arrayName)
{
    // Qt's conversions give an empty object or array for a value of the wrong type, so the one
    // check below covers a reply that is no object, a missing array and an empty one.
    const QJsonArray array = reply.toObject().value(arrayName).toArray();
    if (array.isEmpty() || !array.first().isObject())
        throw EmailAIError::invalidResponse();
    return array.first().toObject();
}

bool isBlank(const QString &text)
{
    // Blankness is judged on what remoteText returns, not on the raw text. The view may point into
    // that temporary, which lives until the end of this statement.
    return text::trimmedWhitespaceAndNewlinesView(EmailAIError::remoteText(text)).isEmpty();
}

} // namespace

// ---- Routing ----------------------------------------------------------------------------------

QCoro::Task<QString> EmailAIClient::complete(QString system, QString prompt, bool onDevice, EmailAIProvider provider,
                                             int maxTokens, double temperature)
{
    if (onDevice) {
        // An exception, no value and an empty answer all fall through to the cloud part. A local
        // server that never answers uses up its own 60 seconds first, so a caller can wait about
        // 120 seconds in all.
        try {
            const std::optional<QString> answer = co_await completeOnDevice(system, prompt);
            if (answer && !answer->isEmpty())
                co_return *answer;
        } catch (...) {
            // The on-device model is a first try only: whatever went wrong there, the cloud answers.
        }
    }
    const std::optional<QString> key = apiKey(provider);
    if (!key) {
        if (onDevice)
            throw EmailAIError::appleIntelligenceUnavailable();
        throw EmailAIError::missingAPIKey(provider);
    }
    // Resolved before any request is built: a refused address throws here, so the key is not sent.
    // A missing key has been reported by then, whatever the address setting holds.
    const QUrl url = endpoint(provider);
    if (isOpenAICompatible(provider))
        co_return co_await callOpenAICompatible(*key, url, defaultModel(provider), prompt, system, maxTokens, temperature);
    co_return co_await callClaude(*key, url, defaultModel(provider), prompt, system, maxTokens);
}

QCoro::Task<std::optional<QString>> EmailAIClient::completeOnDevice(QString system, QString prompt)
{
    // No value means only that no usable address is set. A server that is down, or answers with an
    // error or empty text, throws instead.
    const std::optional<QUrl> url = onDeviceEndpoint();
    if (!url)
        co_return std::nullopt;
    QJsonObject body{
        {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("system"), system), message(QStringLiteral("user"), prompt)}},
    };
    const std::optional<QString> model = UserDefaults::standard().stringValue(onDeviceModelKey);
    if (model && !text::trimmedWhitespaceAndNewlines(*model).isEmpty())
        body.insert(QStringLiteral("model"), text::trimmedWhitespaceAndNewlines(*model));
    // No authorization header: the provider's key plays no part in a local request.
    const Headers headers{{QByteArrayLiteral("Content-Type"), jsonType}};
    const Answer answer = co_await post(*url, headers, body);
    validateHTTP(answer.status, answer.body);
    co_return chatCompletionText(answer.body);
}

// ---- The two protocols ------------------------------------------------------------------------

QCoro::Task<QString> EmailAIClient::callClaude(QString apiKey, QUrl endpoint, QString model, QString prompt,
                                               QString system, int maxTokens)
{
    // This protocol takes the system text as a field of its own, not as a first message as the
    // chat-completions one does.
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("system"), system},
        {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("user"), prompt)}},
    };
    const Headers headers{{QByteArrayLiteral("x-api-key"), apiKey.toUtf8()},
                          {QByteArrayLiteral("anthropic-version"), anthropicVersion},
                          {QByteArrayLiteral("Content-Type"), jsonType}};
    const Answer answer = co_await post(endpoint, headers, body);
    validateHTTP(answer.status, answer.body);
    // Only the first block is read: a reply that opens with a block of another kind is unreadable.
    co_return requireText(firstObjectOf(readJSON(answer.body), QStringLiteral("content")).value(QStringLiteral("text")));
}

QCoro::Task<QString> EmailAIClient::callOpenAICompatible(QString apiKey, QUrl baseURL, QString model, QString prompt,
                                                         QString system, int maxTokens, double temperature)
{
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("system"), system), message(QStringLiteral("user"), prompt)}},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("max_tokens"), maxTokens},
    };
    const Headers headers{{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8()},
                          {QByteArrayLiteral("Content-Type"), jsonType}};
    const Answer answer = co_await post(baseURL, headers, body);
    validateHTTP(answer.status, answer.body);
    co_return chatCompletionText(answer.body);
}

QString EmailAIClient::chatCompletionText(const QByteArray &body)
{
    // Follows choices, first entry, message, content. A content of " Hi " comes back as "Hi"; a
    // null content, or one made of parts instead of a string, throws invalidResponse.
    const QJsonValue message = firstObjectOf(readJSON(body), QStringLiteral("choices")).value(QStringLiteral("message"));
    if (!message.isObject())
        throw EmailAIError::invalidResponse();
    return requireText(message.toObject().value(QStringLiteral("content")));
}

QJsonValue EmailAIClient::readJSON(const QByteArray &body)
{
    QJsonParseError problem;
    const QJsonDocument document = QJsonDocument::fromJson(body, &problem);
    if (problem.error != QJsonParseError::NoError)
        throw EmailAIError::unreadableReply(problem.errorString());
    // A top-level array is passed on as it is; firstObjectOf() then refuses it, since it converts
    // to an empty object.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

void EmailAIClient::validateHTTP(std::optional<int> status, const QByteArray &data)
{
    if (!status)
        throw EmailAIError::invalidResponse();
    // Redirects are not followed, so a 302 arrives here as well and is reported as an error.
    if (*status >= 200 && *status <= 299)
        return;
    // A body that is not JSON gives a null document, whose lookups end in an undefined value, so
    // the code moves on to the plain text.
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonValue serviceMessage = document.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    if (serviceMessage.isString() && !isBlank(serviceMessage.toString()))
        throw EmailAIError::apiError(serviceMessage.toString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString does the decoding, so hasError() means something only after this
    // line. Bytes that are not UTF-8 lead to the status sentence, as an empty body does: a 503
    // without text becomes "HTTP 503".
    const QString bodyText = decoder(data);
    // A blank body would make an empty sentence: the status says more.
    if (!decoder.hasError() && !isBlank(bodyText))
        throw EmailAIError::apiError(bodyText);
    throw EmailAIError::apiError(QString(QStringLiteral("HTTP ") + QString::number(*status)));
}

QCoro::Task<EmailAIClient::Answer> EmailAIClient::post(QUrl url, Headers headers, QJsonObject body)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // A redirect would carry the key to wherever the answer points; a service has no reason to
    // send one, so it counts as a failing answer. Cookies and the cache would be kept state.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // Held by the coroutine's frame, so the reply is released on each way out, the throws below
    // included.
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        networkManager().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    const auto limit = std::make_shared<TimeLimit>();
    // Deliberately not awaited: a QCoro task starts at once and runs on without its handle, so the
    // time limit counts down beside the transfer.
    abortWhenExpired(QPointer<QNetworkReply>(reply.get()), limit);
    co_await qCoro(reply.get()).waitForFinished();
    // Keeps the sleeping task from marking or aborting a request that has already ended.
    limit->answered = true;

    // Must precede the transport check: an aborted reply carries OperationCanceledError, which
    // lies in the transport range and would be reported as transferFailed.
    if (limit->expired)
        throw EmailAIError::timedOut();
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportFailure(error))
        throw EmailAIError::transferFailed(reply->errorString());
    // A status counts as an answer even when Qt also reports an error, as it does for a 401 or
    // 500, so that validateHTTP() can use the service's own message.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return Answer{status.toInt(), reply->readAll()};
    if (error != QNetworkReply::NoError)
        throw EmailAIError::transferFailed(reply->errorString());
    // Finished without an error and without a status: validateHTTP() turns this into
    // invalidResponse.
    co_return Answer{std::nullopt, reply->readAll()};
}

// ---- Keys and addresses -----------------------------------------------------------------------

QString EmailAIClient::apiKeyName(EmailAIProvider provider)
{
    // The lock is held until the name is built, so a prefix changed from another thread cannot be
    // read half-written. With the prefix "test." the name for grok is "test.grok".
    const std::lock_guard lock(keyPrefixMutex);
    if (keyPrefixForTests.isEmpty())
        return keychainAccount(provider);
    return keyPrefixForTests + rawValue(provider);
}

std::optional<QString> EmailAIClient::apiKey(EmailAIProvider provider)
{
    std::optional<QString> key = KeychainHelper::secret(apiKeyName(provider));
    // An empty stored key counts as none, so complete() reports a missing key instead of sending
    // an empty credential.
    if (!key || key->isEmpty())
        return std::nullopt;
    return key;
}

QUrl EmailAIClient::endpoint(EmailAIProvider provider)
{
    const std::optional<QUrl> configured = configuredURL(baseURLKeyPrefix + rawValue(provider));
    if (!configured)
        return apiEndpoint(provider);
    // A setting that cannot be used throws and does not fall back to the documented endpoint, so a
    // request never goes somewhere other than where the user pointed it.
    if (!isHTTP(*configured))
        throw EmailAIError::insecureEndpoint(provider);
    // https passes with any host, http only with a loopback one: http to localhost is taken, http
    // to a host on the network is refused.
    if (configured->scheme().toLower() == QStringLiteral("https") || isLoopbackHost(configured->host()))
        return *configured;
    throw EmailAIError::insecureEndpoint(provider);
}

std::optional<QUrl> EmailAIClient::onDeviceEndpoint()
{
    const std::optional<QUrl> configured = configuredURL(onDeviceURLKey);
    // Unlike endpoint(), an unusable setting is no error here; it only means that complete() goes
    // on to the cloud. The loopback rule holds for https too, so prompts meant for this computer
    // stay on it.
    if (!configured || !isHTTP(*configured) || !isLoopbackHost(configured->host()))
        return std::nullopt;
    return configured;
}

QString EmailAIClient::onDeviceURLSetting()
{
    return UserDefaults::standard().stringValue(onDeviceURLKey).value_or(QString());
}

void EmailAIClient::setOnDeviceURLSetting(const QString &text)
{
    // Stored without a check of its form. onDeviceEndpoint() tests the setting at each request, so
    // an unusable text just leaves the on-device model off.
    const QString trimmed = text::trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        UserDefaults::standard().remove(onDeviceURLKey);
    else
        UserDefaults::standard().set(onDeviceURLKey, trimmed);
}

bool EmailAIClient::isUsableOnDeviceURL(const QString &text)
{
    const QUrl url(text::trimmedWhitespaceAndNewlines(text), QUrl::StrictMode);
    // These tests must stay in step with onDeviceEndpoint(), or an address accepted here would be
    // ignored when a request is made. Blank text gives an invalid URL and so false.
    return url.isValid() && isHTTP(url) && isLoopbackHost(url.host());
}

void EmailAIClient::setKeyNamePrefixForTests(const QString &prefix)
{
    const std::lock_guard lock(keyPrefixMutex);
    // The prefix holds for the whole process until the next call, so a test that sets one affects
    // each key read after it.
    keyPrefixForTests = prefix;
}

} // namespace tavix
