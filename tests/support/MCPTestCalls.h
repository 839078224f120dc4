#pragma once

// Requests to the MCP handler as a client sends them, waited for on the event loop.

#include "TaskOutcome.h"

#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCPHandler.h"
#include "services/store/MailStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

namespace tavix::test {

// The handler's reply to one body; nothing when it gave none.
inline std::optional<QByteArray> handleNow(const QByteArray &body, MailStore &store)
{
    const auto outcome = start(TavixMailMCPHandler::handle(body, store.mcpBridge()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000)) << body.toStdString();
    return outcome->value ? *outcome->value : std::nullopt;
}

struct ToolReply {
    QString text;
    bool isError = false;
};

// One tools/call with id 1, as the client reads its result.
inline ToolReply callTool(MailStore &store, const QString &name, const QJsonObject &arguments = {})
{
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), 1},
                              {QStringLiteral("method"), QStringLiteral("tools/call")},
                              {QStringLiteral("params"),
                               QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}}}};
    const std::optional<QByteArray> reply = handleNow(QJsonDocument(request).toJson(QJsonDocument::Compact), store);
    if (!reply) {
        ADD_FAILURE() << "no reply to " << name.toStdString();
        return {};
    }
    const QJsonObject result = QJsonDocument::fromJson(*reply).object().value(QStringLiteral("result")).toObject();
    return {result.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString(),
            result.value(QStringLiteral("isError")).toBool()};
}

} // namespace tavix::test
