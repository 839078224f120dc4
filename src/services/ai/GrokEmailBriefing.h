#pragma once

// The result of one review of recent mail across every inbox: a summary, whether something needs
// the user, and ranked items, each tied to the message it is about. Read from the model's JSON
// answer by a lenient parser (code fences, prose around the object, two spellings of some keys,
// numbers given as text). Never stored.

#include "core/base/RawValueEnum.h"
#include "core/model/MailModels.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct GrokEmailItem {
    enum class Kind { reply, deadline, task, calendar, followup, info };

    QUuid id{};
    Kind kind = Kind::info;
    QString title{};  // never empty in a parsed item
    QString detail{}; // may be empty when the title is not
    std::optional<QString> suggestedReply{}; // absent or not empty
    // The message of the review's catalogue the item is about; an item the model tied to anything
    // else has none, so the text of a message can never point the review at another message.
    std::optional<QString> messageId{};
    std::optional<QString> sender{};

    friend bool operator==(const GrokEmailItem &, const GrokEmailItem &) = default;
};

QString label(GrokEmailItem::Kind kind);
QString icon(GrokEmailItem::Kind kind);

template <>
struct RawValues<GrokEmailItem::Kind> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<GrokEmailItem::Kind, QStringView>, 6> cases{{
        {GrokEmailItem::Kind::reply, u"reply"},
        {GrokEmailItem::Kind::deadline, u"deadline"},
        {GrokEmailItem::Kind::task, u"task"},
        {GrokEmailItem::Kind::calendar, u"calendar"},
        {GrokEmailItem::Kind::followup, u"followup"},
        {GrokEmailItem::Kind::info, u"info"},
    }};
};

struct GrokEmailBriefing {
    QString summary{}; // never empty in a parsed briefing
    bool needsAttention = false;
    QList<GrokEmailItem> items{};
    int windowHours = 48;
    qsizetype scannedCount = 0;

    // Something needs the user, or some item asks for more than a note.
    bool hasActionItems() const;

    // The briefing in the answer, its items tied back to `catalog` (the messages numbered from 1
    // in the review's request); nothing when the answer holds no briefing.
    static std::optional<GrokEmailBriefing> parse(const QString &text, const QList<MailMessage> &catalog);
    // The part of the answer that should hold the JSON object: inside a leading code fence, from
    // the first "{" to the last "}".
    static QString extractJSONObject(const QString &text);
    // A whole number from a JSON number (truncated) or a decimal text; nothing otherwise.
    static std::optional<qint64> intValue(const std::optional<QJsonValue> &value);

    friend bool operator==(const GrokEmailBriefing &, const GrokEmailBriefing &) = default;
};

} // namespace tavix
