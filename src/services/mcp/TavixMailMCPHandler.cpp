#include "services/mcp/TavixMailMCPHandler.h"

#include "core/model/MailClientError.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/MCPRequestIds.h"
#include "services/mcp/MCPSendError.h"
#include "services/mcp/MCPToolError.h"
#include "services/mcp/MCPTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// JSON-RPC 2.0 over the one store: lifecycle methods answered here, tools run through the
// dispatch, and every tool outcome, failure included, wrapped as a successful reply. Replies are
// put together as text so that a request's id goes back exactly as it came.

namespace tavix::TavixMailMCPHandler {
namespace {

const QByteArray nullId = QByteArrayLiteral("null");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A number is echoed as the client wrote it; any other id is written again from its value.
QByteArray idText(const QJsonValue &id, const std::optional<QByteArray> &raw)
{
    if (id.isDouble() && raw)
        return *raw;
    const QByteArray wrapped = QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
    return wrapped.sliced(1, wrapped.size() - 2);
}

// The id a reply carries, as the client wrote it; nothing for a notification (an id absent or null).
std::optional<QByteArray> idOf(const QJsonObject &message, const std::optional<QByteArray> &rawId)
{
    const QJsonValue idValue = message.value(QStringLiteral("id"));
    if (idValue.isUndefined() || idValue.isNull())
        return std::nullopt;
    return idText(idValue, rawId);
}

QByteArray success(const QByteArray &id, const QJsonObject &result)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + compact(result) + '}';
}

QByteArray failure(const QByteArray &id, int code, const QString &message)
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":"
        + compact(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}) + '}';
}

QJsonObject initializeResult()
{
    return QJsonObject{
        {QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05")},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("tavix-mail")}, {QStringLiteral("version"), QStringLiteral("1.0.0")}}},
        {QStringLiteral("instructions"),
         QStringLiteral("Tavix Mail is running. Use list_messages / search_mail / read_message to inspect mail. "
                        "draft_email opens compose; send_email actually sends when allowed in Settings.")},
    };
}

QJsonObject toolResult(const QString &text, bool isError)
{
    return QJsonObject{
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
        {QStringLiteral("isError"), isError},
    };
}

struct ToolOutcome {
    QString text;
    bool isError = false;
};

QCoro::Task<ToolOutcome> runTool(QString name, QJsonObject arguments, MCPBridge &bridge)
{
    ToolOutcome outcome;
    try {
        outcome.text = co_await MCPTools::callTool(name, arguments, bridge);
        co_return outcome;
    } catch (const MCPToolError &error) {
        co_return ToolOutcome{error.errorDescription(), true};
    } catch (const MCPSendError &error) {
        co_return ToolOutcome{error.sentence(), true};
    } catch (const MailClientError &error) {
        co_return ToolOutcome{error.errorDescription(), true};
    } catch (const OwnerGoneError &) {
        // No further message of the request may reach the store.
        throw;
    } catch (const std::exception &error) {
        co_return ToolOutcome{QString::fromUtf8(error.what()), true};
    }
}

// One message: its reply, or nothing for a notification (an id absent or null), whose side
// effects still happen.
QCoro::Task<std::optional<QByteArray>> handleMessage(QJsonObject message, std::optional<QByteArray> rawId,
                                                     MCPBridge &bridge)
{
    const std::optional<QByteArray> id = idOf(message, rawId);
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonValue paramsValue = message.value(QStringLiteral("params"));
    const QJsonObject params = paramsValue.isObject() ? paramsValue.toObject() : QJsonObject();

    const auto ok = [&id](const QJsonObject &result) -> std::optional<QByteArray> {
        return id ? std::optional(success(*id, result)) : std::nullopt;
    };

    if (method == u"initialize")
        co_return ok(initializeResult());
    if (method == u"notifications/initialized" || method == u"notifications/cancelled" || method == u"ping")
        co_return ok(QJsonObject());
    if (method == u"tools/list")
        co_return ok(QJsonObject{{QStringLiteral("tools"), MCPTools::tools()}});
    if (method == u"tools/call") {
        const QJsonValue name = params.value(QStringLiteral("name"));
        const QJsonValue arguments = params.value(QStringLiteral("arguments"));
        const QString toolName = name.isString() ? name.toString() : QString();
        const QJsonObject toolArguments = arguments.isObject() ? arguments.toObject() : QJsonObject();
        const ToolOutcome outcome = co_await runTool(toolName, toolArguments, bridge);
        co_return ok(toolResult(outcome.text, outcome.isError));
    }
    if (!id)
        co_return std::nullopt;
    co_return failure(*id, -32601, QStringLiteral("Method not found: ") + method);
}

// The JSON-RPC range for errors a server defines itself.
constexpr int serverError = -32000;

QString megabytes(qsizetype bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MiB");
}

QString tooLargeSentence()
{
    return QStringLiteral("The result was left out: it would take the reply past its limit of ") + megabytes(replyLimit)
         + QStringLiteral(". Ask for less at a time.");
}

QString notRunAfterFullSentence()
{
    return QStringLiteral("Not run: the reply to this batch reached its limit of ") + megabytes(replyLimit)
         + QStringLiteral(".");
}

QString batchLimitSentence()
{
    return QStringLiteral("Not run: a batch may hold at most ") + QString::number(batchLimit)
         + QStringLiteral(" calls.");
}

// Whether the body is one JSON scalar, which the document parser refuses as it does broken text.
bool isScalar(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

} // namespace

QCoro::Task<Answer> answer(QByteArray body, MCPBridge &bridge)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        if (isScalar(body))
            co_return Answer{failure(nullId, -32600, QStringLiteral("Invalid Request")), false};
        co_return Answer{failure(nullId, -32700, QStringLiteral("Parse error")), false};
    }
    if (document.isObject()) {
        const QJsonObject message = document.object();
        const std::optional<QByteArray> rawId = MCPRequestIds::objectId(body);
        std::optional<QByteArray> reply = co_await handleMessage(message, rawId, bridge);
        if (reply && reply->size() > replyLimit)
            reply = failure(idOf(message, rawId).value_or(nullId), serverError, tooLargeSentence());
        co_return Answer{std::move(reply), !idOf(message, rawId).has_value()};
    }

    // A batch: one message after another, replies in request order, each call after the first on
    // a later turn of the main thread, so that no batch holds it for long.
    const QJsonArray batch = document.array();
    const QList<std::optional<QByteArray>> rawIds = MCPRequestIds::batchIds(body);
    body.clear();
    const OwnerGuard alive(&bridge);
    QByteArrayList replies;
    qsizetype replySize = 2;
    qsizetype run = 0;
    bool full = false;
    bool onlyNotifications = true;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (!batch.at(i).isObject())
            continue;
        const QJsonObject message = batch.at(i).toObject();
        const std::optional<QByteArray> rawId = i < rawIds.size() ? rawIds.at(i) : std::nullopt;
        const std::optional<QByteArray> id = idOf(message, rawId);
        onlyNotifications = onlyNotifications && !id;
        std::optional<QByteArray> reply;
        bool ran = false;
        if (full) {
            reply = id ? std::optional(failure(*id, serverError, notRunAfterFullSentence())) : std::nullopt;
        } else if (run == batchLimit) {
            reply = id ? std::optional(failure(*id, serverError, batchLimitSentence())) : std::nullopt;
        } else {
            if (run > 0)
                co_await alive(nextTurn());
            ++run;
            ran = true;
            reply = co_await handleMessage(message, rawId, bridge);
        }
        if (reply && replySize + reply->size() + 1 > replyLimit) {
            if (ran) {
                full = true;
                reply = failure(*id, serverError, tooLargeSentence());
            }
            // The errors count too: once not even an error fits, the reply ends here, and the
            // calls it leaves unanswered were none of them run.
            if (replySize + reply->size() + 1 > replyLimit)
                break;
        }
        if (reply) {
            replySize += reply->size() + 1;
            replies.append(*reply);
        }
    }
    if (replies.isEmpty())
        co_return Answer{std::nullopt, onlyNotifications && !batch.isEmpty()};
    const QByteArray joined = '[' + replies.join(',') + ']';
    co_return Answer{joined, false};
}

QCoro::Task<std::optional<QByteArray>> handle(QByteArray body, MCPBridge &bridge)
{
    const Answer reply = co_await answer(std::move(body), bridge);
    co_return reply.body;
}

} // namespace tavix::TavixMailMCPHandler
