#pragma once

// The mail tools of the local MCP server: the catalogue tools/list returns and the dispatch of a
// tools/call. Every failure is thrown with its sentence (MCPToolError, or the send road's own
// error), which the handler turns into an error result. Main thread.

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tavix {

class MCPBridge;

namespace MCPTools {

// The ten tool descriptors in catalogue order, built once.
const QJsonArray &tools();

// Runs the named tool (exact, case-sensitive name) and returns its text.
QCoro::Task<QString> callTool(QString name, QJsonObject arguments, MCPBridge &bridge);

// A whole number argument between 1 and `max`: a JSON integer, a number truncated toward zero, or
// a string of one signed decimal integer; anything else gives `fallback`.
qint64 intValue(const QJsonValue &value, qint64 fallback, qint64 max);

// Pretty-printed JSON with the members of every object in key order.
QString pretty(const QJsonObject &value);
QString pretty(const QJsonArray &value);

} // namespace MCPTools
} // namespace tavix
