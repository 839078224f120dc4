/*
 * Converts pending mail changes to and from their stored JSON and works out which folder a change
 * sends its message to. Writing goes from the change to its kind and optional hold; reading runs
 * the same nesting backwards through checked readers, so a malformed part throws instead of
 * yielding a half-filled change. Both directions share one set of key names for the kinds.
 */
#include "core/model/MailMutation.h"

#include "core/base/StoredJson.h"


namespace tavix {

namespace {

// Stored changes are found again by these exact spellings, so altering one makes entries already
// written unreadable.
const QString seenKey = QStringLiteral("seen");
const QString flaggedKey = QStringLiteral("flagged");
const QString moveKey = QStringLiteral("move");
const QString deleteKey = QStringLiteral("delete");
const QString payloadKey = QStringLiteral("_0");
const QString permanentKey = QStringLiteral("permanent");

// Merges several lambdas into one visitor with an overload per case. A case added to the variant
// without a matching lambda in toJson() stops the build there.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates (clang 14).
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Builds the two-level form of a kind: "move", "_0" and "archive" give {"move":{"_0":"archive"}}.
QJsonObject single(const QString &caseName, const QString &key, const QJsonValue &payload)
{
    return QJsonObject{{caseName, QJsonObject{{key, payload}}}};
}

std::optional<MailMutationHold> heldFrom(const json::Reader &reader)
{
    const QJsonValue value = reader.object().value(QStringLiteral("held"));
    // An absent key and an explicit null both mean that there is no hold; anything else must read
    // as a complete hold with a known folder.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const json::Reader held = json::Reader::of(value, QStringLiteral("held"));
    // The defaults mirror heldJson(): a missing "moved" reads as true because only false is
    // written, and a missing "messageId" becomes the empty string that stands for none.
    return MailMutationHold{
        .folder = held.requiredEnum(QStringLiteral("folder"), [](const QString &raw) { return fromRawValue<MailFolder>(raw); }),
        .internetMessageId = held.optionalString(QStringLiteral("messageId")).value_or(QString()),
        .moved = held.optionalBool(QStringLiteral("moved")).value_or(true),
    };
}

QJsonObject heldJson(const MailMutationHold &held)
{
    QJsonObject object{{QStringLiteral("folder"), rawValue(held.folder)},
                       {QStringLiteral("messageId"), held.internetMessageId}};
    // Only when false: the holds of moves the server made keep the form they always had.
    if (!held.moved)
        object.insert(QStringLiteral("moved"), false);
    return object;
}

} // namespace

std::optional<MailFolder> MailMutationKind::destination() const
{
    if (const auto *move = std::get_if<Move>(&value))
        return move->folder;
    // A permanent delete falls through to the empty result, since the message ends up in no
    // folder.
    const auto *deletion = std::get_if<Delete>(&value);
    if (deletion && !deletion->permanent)
        return MailFolder::trash;
    return std::nullopt;
}

QJsonObject MailMutationKind::toJson() const
{
    return std::visit(Overloaded{
                          [](const Seen &kind) { return single(seenKey, payloadKey, kind.value); },
                          [](const Flagged &kind) { return single(flaggedKey, payloadKey, kind.value); },
                          [](const Move &kind) { return single(moveKey, payloadKey, rawValue(kind.folder)); },
                          [](const Delete &kind) { return single(deleteKey, permanentKey, kind.permanent); },
                      },
                      value);
}

MailMutationKind MailMutationKind::fromJson(const QJsonValue &value)
{
    const json::Reader outer = json::Reader::of(value, QStringLiteral("kind"));
    QString caseName;
    int cases = 0;
    // Counts every match rather than stopping at the first, so an object with both "seen" and
    // "move" reaches 2 and is refused, as is an empty one with 0.
    for (const QString &name : {seenKey, flaggedKey, moveKey, deleteKey}) {
        if (outer.object().contains(name)) {
            caseName = name;
            ++cases;
        }
    }
    if (cases != 1)
        throw StoredFormError(QStringLiteral("kind"), QStringLiteral("Invalid number of keys found, expected one."));

    const json::Reader payload = json::Reader::of(outer.object().value(caseName), caseName);
    if (caseName == seenKey)
        return Seen{payload.requiredBool(payloadKey)};
    if (caseName == flaggedKey)
        return Flagged{payload.requiredBool(payloadKey)};
    if (caseName == moveKey)
        return Move{payload.requiredEnum(payloadKey, [](const QString &raw) { return fromRawValue<MailFolder>(raw); })};
    // Exactly one of the four names matched and three are ruled out above, so this can only be a
    // delete. A fifth kind needs its own test before this line.
    return Delete{payload.requiredBool(permanentKey)};
}

QJsonObject MailMutation::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("accountId"), accountId)
        .set(QStringLiteral("messageId"), messageId)
        .set(QStringLiteral("kind"), QJsonValue(kind.toJson()))
        .set(QStringLiteral("attempts"), attempts)
        .setOptional(QStringLiteral("held"), held ? std::optional<QJsonValue>(heldJson(*held)) : std::nullopt)
        .setOptional(QStringLiteral("internetMessageId"), internetMessageId)
        .object();
}

MailMutation MailMutation::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("mutation"));
    // Initializers run in field order, so with several bad keys the error names the first of them
    // in this order.
    return MailMutation{
        .id = reader.requiredUuid(QStringLiteral("id")),
        .accountId = reader.requiredUuid(QStringLiteral("accountId")),
        .messageId = reader.requiredString(QStringLiteral("messageId")),
        .kind = MailMutationKind::fromJson(reader.requiredObject(QStringLiteral("kind"))),
        .attempts = reader.requiredInteger(QStringLiteral("attempts")),
        .held = heldFrom(reader),
        .internetMessageId = reader.optionalString(QStringLiteral("internetMessageId")),
    };
}

} // namespace tavix
