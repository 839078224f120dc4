/*
 * Turns one JSON-RPC request body into a reply body: the method name selects a fixed result, which
 * is wrapped together with the caller's id. The coroutine never suspends and reads nothing from
 * the store. When it returns nothing, the HTTP server sends an empty JSON object instead.
 */
#include "services/TavixMailMCPHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavix::TavixMailMCPHandler {

// Stands in until the JSON-RPC handler lands: enough of initialize and tools/list for a client to
// connect, and silence for everything else.
QCoro::Task<std::optional<QByteArray>> handle(QByteArray body, MailStore &store)
{
    Q_UNUSED(store);
    // Bytes that do not parse, and a top-level array, both become an empty object. That has no
    // "id", so they leave by the same way as a notification.
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    if (!request.contains(QStringLiteral("id")))
        co_return std::nullopt;
    const QString method = request.value(QStringLiteral("method")).toString();
    QJsonObject result;
    if (method == QStringLiteral("initialize")) {
        result = QJsonObject{{QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05")},
                             {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
                             {QStringLiteral("serverInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("tavix-mail")},
                                                                        {QStringLiteral("version"), QStringLiteral("1.0.0")}}}};
    } else if (method == QStringLiteral("tools/list")) {
        result = QJsonObject{{QStringLiteral("tools"), QJsonArray()}};
    } else {
        co_return std::nullopt;
    }
    // The id goes back as the JSON value it came as, so a text id stays text and a number stays a
    // number, and the client can match the reply.
    const QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), request.value(QStringLiteral("id"))},
                            {QStringLiteral("result"), result}};
    co_return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace tavix::TavixMailMCPHandler
