/*
 * Describes the mail tools as JSON schemas and runs them by name against an MCPBridge. The
 * catalogue and callTool are tied together only by string literals, so a tool name or argument key
 * has to be changed in both. Arguments are not checked against the schema: small readers take what
 * has the right type and treat the rest as left out, and a missing id or an unknown tool name
 * throws MCPToolError. Results leave as indented JSON, as the bridge's own text or as a fixed
 * sentence.
 */
#include "services/mcp/MCPTools.h"

#include "core/base/DecimalInteger.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/MCPToolError.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>
#include <optional>

namespace tavix::MCPTools {
namespace {

using Property = std::pair<QString, QJsonObject>;

Property property(const QString &name, const QString &type, const QString &description = {})
{
    // The description member is left out when empty, so a client does not get a blank one.
    QJsonObject schema{{QStringLiteral("type"), type}};
    if (!description.isEmpty())
        schema.insert(QStringLiteral("description"), description);
    return {name, schema};
}

QJsonObject tool(const QString &name, const QString &description, const QList<Property> &properties,
                 const QStringList &required)
{
    // QJsonObject sorts its keys, so the order of the properties list does not survive, while the
    // required array keeps its order.
    QJsonObject schemaProperties;
    for (const auto &[key, schema] : properties)
        schemaProperties.insert(key, schema);
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), schemaProperties},
                     {QStringLiteral("required"), QJsonArray::fromStringList(required)}}},
    };
}

QList<Property> messageFields()
{
    // Shared by draft_email and send_email, which differ only in what they require. A field added
    // here appears in both, and both branches of callTool then have to read it.
    const QString string = QStringLiteral("string");
    return {property(QStringLiteral("to"), string), property(QStringLiteral("cc"), string),
            property(QStringLiteral("subject"), string), property(QStringLiteral("body"), string),
            property(QStringLiteral("account"), string)};
}

QJsonArray buildTools()
{
    const QString string = QStringLiteral("string");
    // The same key that requiredId reads. The limits named in the descriptions below are plain
    // text, so they have to be kept equal to defaultLimit and maxLimit by hand.
    const QString id = QStringLiteral("id");
    return QJsonArray{
        tool(QStringLiteral("list_accounts"), QStringLiteral("List connected Tavix Mail accounts."), {}, {}),
        tool(QStringLiteral("list_messages"), QStringLiteral("List messages from a folder. Defaults to inbox, newest first."),
             {property(QStringLiteral("folder"), string, QStringLiteral("inbox, sent, drafts, archive, trash, starred, all")),
              property(QStringLiteral("unread_only"), QStringLiteral("boolean")),
              property(QStringLiteral("account"), string, QStringLiteral("Account email to filter by")),
              property(QStringLiteral("limit"), QStringLiteral("integer"), QStringLiteral("Max messages (default 25, max 100)"))},
             {}),
        tool(QStringLiteral("search_mail"),
             QStringLiteral("Search cached mail. Supports free text and operators: from: to: subject: is:unread "
                            "is:starred has:attachment."),
             {property(QStringLiteral("query"), string), property(QStringLiteral("limit"), QStringLiteral("integer"))},
             {QStringLiteral("query")}),
        tool(QStringLiteral("read_message"), QStringLiteral("Read one message including To/Cc and body text."),
             {property(id, string, QStringLiteral("Message id from list_messages"))}, {id}),
        tool(QStringLiteral("unread_summary"), QStringLiteral("Unread inbox count plus the newest unread messages."), {}, {}),
        tool(QStringLiteral("draft_email"),
             QStringLiteral("Open a compose window in Tavix Mail with the given recipients and body. Does not send."),
             messageFields(), {QStringLiteral("to")}),
        tool(QStringLiteral("send_email"),
             QStringLiteral("Send an email now from Tavix Mail. Requires MCP sending to be enabled in Settings."),
             messageFields(), {QStringLiteral("to"), QStringLiteral("subject"), QStringLiteral("body")}),
        tool(QStringLiteral("reply_to_message"),
             QStringLiteral("Reply to a message. If send is false (default), opens compose; if true, sends immediately."),
             {property(id, string), property(QStringLiteral("body"), string),
              property(QStringLiteral("send"), QStringLiteral("boolean")),
              property(QStringLiteral("account"), string,
                       QStringLiteral("Account email to send from (default: the account of the message)"))},
             {id, QStringLiteral("body")}),
        tool(QStringLiteral("archive_message"), QStringLiteral("Archive a message."), {property(id, string)}, {id}),
        tool(QStringLiteral("mark_read"), QStringLiteral("Mark a message as read."), {property(id, string)}, {id}),
    };
}

std::optional<QString> stringArgument(const QJsonObject &arguments, const QString &key)
{
    // A missing key and a value of another type look the same to the caller: an account given as
    // the number 5 counts as not given, and is not turned into the text 5.
    const QJsonValue value = arguments.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QString stringOrEmpty(const QJsonObject &arguments, const char *key)
{
    // Loses the difference between a missing and an empty string. Where callTool has to keep it,
    // as for folder and account, it uses stringArgument.
    return stringArgument(arguments, QString::fromLatin1(key)).value_or(QString());
}

// JSON true and false, and the numbers 1 and 0; anything else is absent.
bool boolArgument(const QJsonObject &arguments, const char *key, bool fallback)
{
    const QJsonValue value = arguments.value(QString::fromLatin1(key));
    if (value.isBool())
        return value.toBool();
    if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1))
        return value.toDouble() == 1;
    // The string "true" and the number 2 end here too, so reply_to_message passes send as false
    // for them.
    return fallback;
}

QString requiredId(const QJsonObject &arguments)
{
    // An empty string is an id as far as this goes; only a missing one or another type throws.
    // Callers run this before they touch the bridge, so a refused call changes nothing.
    if (const std::optional<QString> id = stringArgument(arguments, QStringLiteral("id")))
        return *id;
    throw MCPToolError(QStringLiteral("Missing id"));
}

QString prettyDocument(const QJsonDocument &document)
{
    // Indented output from Qt ends in a line break, which is cut so the tool's text ends with its
    // last bracket.
    QByteArray text = document.toJson(QJsonDocument::Indented);
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

constexpr qint64 defaultLimit = 25;
constexpr qint64 maxLimit = 100;

} // namespace

const QJsonArray &tools()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QJsonArray list = buildTools();
    return list;
}

qint64 intValue(const QJsonValue &value, qint64 fallback, qint64 max)
{
    // With fallback 25 and max 100, 250 gives 100, 0 gives 1, 2.9 gives 2 and true gives 25.
    qint64 number = fallback;
    if (value.isDouble()) {
        // 2^63 is the first double past the 64-bit range, either way round.
        constexpr double limit = 9223372036854775808.0;
        // The range is tested before the cast below, because casting a double outside the 64-bit
        // range is undefined. -2^63 itself still fits, hence < on that side and >= on the other.
        // toInteger returns a stored whole number exactly, such as 9007199254740993, which a
        // double would round; the truncated value serves only when there is a fraction.
        const double d = value.toDouble();
        if (d >= limit)
            number = max;
        else if (d < -limit)
            number = 1;
        else
            number = value.toInteger(qint64(std::trunc(d)));
    } else if (value.isString()) {
        number = parseDecimalInteger(value.toString()).value_or(fallback);
    }
    // The fallback is clamped as well, and the lower bound wins: a max below 1 still gives 1.
    return std::max<qint64>(1, std::min(number, max));
}

QString pretty(const QJsonObject &value)
{
    return prettyDocument(QJsonDocument(value));
}

QString pretty(const QJsonArray &value)
{
    return prettyDocument(QJsonDocument(value));
}

QCoro::Task<QString> callTool(QString name, QJsonObject arguments, MCPBridge &bridge)
{
    // name and arguments are taken by value, so the coroutine owns them while it is suspended;
    // bridge is a reference and has to outlive the task. An exception thrown anywhere in here
    // reaches the caller when it awaits the task.
    if (name == u"list_accounts")
        co_return pretty(bridge.mcpAccounts());
    // folder and account go on as optionals, which leaves the choice of a default to the bridge.
    if (name == u"list_messages")
        co_return pretty(bridge.mcpListMessages(stringArgument(arguments, QStringLiteral("folder")),
                                                boolArgument(arguments, "unread_only", false),
                                                stringArgument(arguments, QStringLiteral("account")),
                                                intValue(arguments.value(QStringLiteral("limit")), defaultLimit, maxLimit)));
    if (name == u"search_mail")
        co_return pretty(bridge.mcpSearch(stringOrEmpty(arguments, "query"),
                                          intValue(arguments.value(QStringLiteral("limit")), defaultLimit, maxLimit)));
    if (name == u"read_message") {
        // Held in a local, so it lives in the coroutine's frame until the awaited read has
        // finished.
        const QString id = requiredId(arguments);
        const QJsonObject record = co_await bridge.mcpRead(id);
        co_return pretty(record);
    }
    if (name == u"unread_summary")
        co_return pretty(bridge.mcpUnreadSummary());
    if (name == u"draft_email") {
        // Missing fields, even the required to, arrive as empty strings.
        bridge.mcpDraft(stringOrEmpty(arguments, "to"), stringOrEmpty(arguments, "cc"), stringOrEmpty(arguments, "subject"),
                        stringOrEmpty(arguments, "body"), stringArgument(arguments, QStringLiteral("account")));
        co_return QStringLiteral("Opened a compose window in Tavix Mail. It has not been sent.");
    }
    if (name == u"send_email") {
        const QString to = stringOrEmpty(arguments, "to");
        const QString cc = stringOrEmpty(arguments, "cc");
        const QString subject = stringOrEmpty(arguments, "subject");
        const QString body = stringOrEmpty(arguments, "body");
        const std::optional<QString> account = stringArgument(arguments, QStringLiteral("account"));
        // The bridge's text is the answer as it stands, and an error it throws passes through
        // uncaught.
        const QString sent = co_await bridge.mcpSend(to, cc, subject, body, account, std::nullopt);
        co_return sent;
    }
    if (name == u"reply_to_message") {
        const QString id = requiredId(arguments);
        const QString body = stringOrEmpty(arguments, "body");
        // False unless the client clearly asks for it, so an unreadable value does not send.
        const bool send = boolArgument(arguments, "send", false);
        const std::optional<QString> account = stringArgument(arguments, QStringLiteral("account"));
        const QString replied = co_await bridge.mcpReply(id, body, send, account);
        co_return replied;
    }
    if (name == u"archive_message") {
        const QString id = requiredId(arguments);
        // The sentence below is reached only when this call returns without throwing.
        bridge.mcpArchive(id);
        co_return QStringLiteral("Archived ") + id;
    }
    if (name == u"mark_read") {
        const QString id = requiredId(arguments);
        bridge.mcpMarkRead(id);
        co_return QStringLiteral("Marked read: ") + id;
    }
    // Names match exactly, so List_Accounts ends here, as does a tool added to the catalogue
    // without a branch above.
    throw MCPToolError(QStringLiteral("Unknown tool: ") + name);
}

} // namespace tavix::MCPTools
