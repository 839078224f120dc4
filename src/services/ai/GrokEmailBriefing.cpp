#include "services/ai/GrokEmailBriefing.h"

#include "core/base/TextSemantics.h"
#include "core/text/MessageRowText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace tavix {
namespace {

const QString fence = QStringLiteral("```");

std::optional<QJsonValue> member(const QJsonObject &object, const QString &key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> nonEmptyString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QString trimmed(const QString &text)
{
    return text::trimmedWhitespaceAndNewlines(text);
}

std::optional<GrokEmailItem> readItem(const QJsonObject &object, const QList<MailMessage> &catalog)
{
    GrokEmailItem item;
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    const QString kindText = kindValue.isString() ? text::lowercased(kindValue.toString()) : QStringLiteral("info");
    item.kind = fromRawValue<GrokEmailItem::Kind>(kindText).value_or(GrokEmailItem::Kind::info);
    const QJsonValue title = object.value(QStringLiteral("title"));
    item.title = title.isString() ? trimmed(title.toString()) : QString();
    const QJsonValue detail = object.value(QStringLiteral("detail"));
    item.detail = detail.isString() ? trimmed(detail.toString()) : QString();
    if (item.title.isEmpty() && item.detail.isEmpty())
        return std::nullopt;

    QJsonValue reply = object.value(QStringLiteral("suggestedReply"));
    if (!reply.isString())
        reply = object.value(QStringLiteral("suggested_reply"));
    if (reply.isString()) {
        const QString text = trimmed(reply.toString());
        if (!text.isEmpty())
            item.suggestedReply = text;
    }

    // Only a message of the catalogue can be named: by its id, or by its number. A number or id
    // that names none leaves the item on its own, with the sender the answer gave.
    const MailMessage *tied = nullptr;
    if (const std::optional<QString> id = nonEmptyString(object, QStringLiteral("messageId"))) {
        for (const MailMessage &message : catalog)
            if (message.id == *id) {
                tied = &message;
                break;
            }
    }
    if (!tied) {
        std::optional<qint64> number = GrokEmailBriefing::intValue(member(object, QStringLiteral("email")));
        if (!number)
            number = GrokEmailBriefing::intValue(member(object, QStringLiteral("index")));
        if (number && *number >= 1 && *number <= catalog.size())
            tied = &catalog[qsizetype(*number - 1)];
    }
    if (tied) {
        item.messageId = tied->id;
        item.sender = listTitle(*tied);
    } else {
        item.sender = nonEmptyString(object, QStringLiteral("sender"));
    }

    if (item.title.isEmpty())
        item.title = label(item.kind);
    item.id = QUuid::createUuid();
    return item;
}

} // namespace

QString label(GrokEmailItem::Kind kind)
{
    switch (kind) {
    case GrokEmailItem::Kind::reply:
        return QStringLiteral("Reply");
    case GrokEmailItem::Kind::deadline:
        return QStringLiteral("Deadline");
    case GrokEmailItem::Kind::task:
        return QStringLiteral("Task");
    case GrokEmailItem::Kind::calendar:
        return QStringLiteral("Calendar");
    case GrokEmailItem::Kind::followup:
        return QStringLiteral("Follow up");
    case GrokEmailItem::Kind::info:
        break;
    }
    return QStringLiteral("Note");
}

QString icon(GrokEmailItem::Kind kind)
{
    switch (kind) {
    case GrokEmailItem::Kind::reply:
        return QStringLiteral("arrowshape.turn.up.left.fill");
    case GrokEmailItem::Kind::deadline:
        return QStringLiteral("clock.badge.exclamationmark");
    case GrokEmailItem::Kind::task:
        return QStringLiteral("checkmark.circle");
    case GrokEmailItem::Kind::calendar:
        return QStringLiteral("calendar");
    case GrokEmailItem::Kind::followup:
        return QStringLiteral("flag");
    case GrokEmailItem::Kind::info:
        break;
    }
    return QStringLiteral("info.circle");
}

bool GrokEmailBriefing::hasActionItems() const
{
    if (needsAttention)
        return true;
    for (const GrokEmailItem &item : items)
        if (item.kind != GrokEmailItem::Kind::info)
            return true;
    return false;
}

QString GrokEmailBriefing::extractJSONObject(const QString &text)
{
    QString inner = trimmed(text);
    if (inner.startsWith(fence)) {
        const qsizetype lineEnd = inner.indexOf(u'\n');
        if (lineEnd >= 0)
            inner = inner.mid(lineEnd + 1);
        const qsizetype closing = inner.lastIndexOf(fence);
        if (closing >= 0)
            inner.truncate(closing);
        inner = trimmed(inner);
    }
    const qsizetype open = inner.indexOf(u'{');
    const qsizetype close = inner.lastIndexOf(u'}');
    if (open >= 0 && close > open)
        return inner.sliced(open, close - open + 1);
    return inner;
}

std::optional<qint64> GrokEmailBriefing::intValue(const std::optional<QJsonValue> &value)
{
    if (!value)
        return std::nullopt;
    if (value->isDouble()) {
        const double number = std::trunc(value->toDouble());
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }
    if (value->isString()) {
        const QString text = trimmed(value->toString());
        if (text.isEmpty())
            return std::nullopt;
        qsizetype start = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
        if (start == text.size())
            return std::nullopt;
        for (qsizetype i = start; i < text.size(); ++i)
            if (text[i] < u'0' || text[i] > u'9')
                return std::nullopt;
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return number;
    }
    return std::nullopt;
}

std::optional<GrokEmailBriefing> GrokEmailBriefing::parse(const QString &text, const QList<MailMessage> &catalog)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(extractJSONObject(text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    GrokEmailBriefing briefing;
    const QJsonValue summary = object.value(QStringLiteral("summary"));
    briefing.summary = summary.isString() ? trimmed(summary.toString()) : QString();
    const QJsonValue needs = object.value(QStringLiteral("needsAttention"));
    const QJsonValue needsSnake = object.value(QStringLiteral("needs_attention"));
    briefing.needsAttention = needs.isBool() ? needs.toBool() : (needsSnake.isBool() && needsSnake.toBool());

    const QJsonValue items = object.value(QStringLiteral("items"));
    if (items.isArray()) {
        const QJsonArray array = items.toArray();
        const bool allObjects = std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); });
        if (allObjects)
            for (const QJsonValue &entry : array)
                if (std::optional<GrokEmailItem> item = readItem(entry.toObject(), catalog))
                    briefing.items.append(std::move(*item));
    }
    if (briefing.summary.isEmpty()) {
        if (briefing.items.isEmpty())
            return std::nullopt;
        briefing.summary = QStringLiteral("Grok reviewed your recent mail.");
    }
    briefing.scannedCount = catalog.size();
    return briefing;
}

} // namespace tavix
