#include "services/workspace/TarnBotRosterStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/store/StoredRecords.h"
#include "platform/UserDefaults.h"

#include <QChar>

#include <algorithm>

namespace tavix {

namespace {

constexpr qsizetype maximumAgentIdLength = 128;

bool isAgentIdCharacter(char32_t scalar)
{
    return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar) || scalar == U'_' || scalar == U'-';
}

} // namespace

QString TarnBotTarget::trimmedEmail() const
{
    return text::trimmedWhitespaceAndNewlines(email);
}

bool TarnBotTarget::canSend() const
{
    return trimmedEmail().contains(QLatin1Char('@'));
}

QString TarnBotTarget::trimmedAppAgentId() const
{
    return text::trimmedWhitespaceAndNewlines(appAgentId.value_or(QString()));
}

bool TarnBotTarget::canOpenInApp() const
{
    const QString agentId = trimmedAppAgentId();
    if (agentId.isEmpty() || text::graphemeCount(agentId) > maximumAgentIdLength)
        return false;
    const QList<uint> scalars = agentId.toUcs4(); // a lone surrogate becomes U+FFFD, which fails
    return std::all_of(scalars.begin(), scalars.end(), [](uint scalar) { return isAgentIdCharacter(scalar); });
}

QJsonObject TarnBotTarget::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("email"), email)
        .setOptional(QStringLiteral("appAgentId"), appAgentId)
        .object();
}

TarnBotTarget TarnBotTarget::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("bot"));
    return TarnBotTarget{reader.requiredUuid(QStringLiteral("id")), reader.requiredString(QStringLiteral("name")),
                         reader.requiredString(QStringLiteral("email")),
                         reader.optionalString(QStringLiteral("appAgentId"))};
}

bool operator==(const TarnBotTarget &a, const TarnBotTarget &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && record::sameText(a.email, b.email)
           && record::sameText(a.appAgentId, b.appAgentId);
}

size_t qHash(const TarnBotTarget &target, size_t seed)
{
    return record::Hasher(seed).add(target.id).add(target.name).add(target.email).add(target.appAgentId).result();
}

namespace TarnBotRosterStore {

namespace {

const QString rosterKey = QStringLiteral("tavixmail.tarnBots");
const QString selectedKey = QStringLiteral("tavixmail.tarnBot.selectedId");

} // namespace

QList<TarnBotTarget> load()
{
    UserDefaults &defaults = UserDefaults::standard();
    std::optional<QList<TarnBotTarget>> stored;
    if (const auto data = defaults.dataValue(rosterKey))
        stored = storedRecords::decode<TarnBotTarget>(*data);
    if (stored && !stored->isEmpty())
        return *stored;

    const QList<TarnBotTarget> roster{
        TarnBotTarget{.id = QUuid::createUuid(), .name = QStringLiteral("Chief of Staff")}};
    // A value that is there but cannot be read may be the user's roster: it stays for a later version.
    if (stored || !defaults.contains(rosterKey)) {
        save(roster);
        setSelectedId(roster.first().id);
    }
    return roster;
}

void save(const QList<TarnBotTarget> &roster)
{
    storedRecords::save(rosterKey, roster);
}

std::optional<QUuid> selectedId()
{
    const auto text = UserDefaults::standard().stringValue(selectedKey);
    return text ? json::parseUuid(*text) : std::nullopt;
}

void setSelectedId(const std::optional<QUuid> &id)
{
    if (id)
        UserDefaults::standard().set(selectedKey, json::uuidString(*id));
    else
        UserDefaults::standard().remove(selectedKey);
}

} // namespace TarnBotRosterStore
} // namespace tavix
