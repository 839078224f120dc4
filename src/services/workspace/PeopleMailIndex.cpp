#include "services/workspace/PeopleMailIndex.h"

#include "core/model/MailCredentials.h"
#include "core/text/MessageRowText.h"

#include <QSet>

#include <algorithm>
#include <iterator>
#include <vector>
#include <optional>

namespace tavix {

namespace {

bool sameParties(const PeopleMailIndex::Source &a, const PeopleMailIndex::Source &b)
{
    return a.fromEmail == b.fromEmail && a.to == b.to && a.fromName == b.fromName;
}

} // namespace

PeopleMailIndex PeopleMailIndex::build(const QList<MailMessage> &messages)
{
    QList<Source> sources;
    sources.reserve(messages.size());
    for (const MailMessage &message : messages)
        sources.append(Source::of(message));
    return build(std::move(sources));
}

PeopleMailIndex PeopleMailIndex::build(QList<Source> messages, const PeopleMailIndex *previous)
{
    PeopleMailIndex index;
    index.m_messages = std::move(messages);
    const QList<Source> &sources = index.m_messages;
    const qsizetype count = sources.size();

    // Where each id stood in the earlier index, made only when walking both arrays side by side
    // loses its way; an id held twice there is parsed afresh.
    const qsizetype earlierCount = previous ? previous->m_messages.size() : 0;
    std::optional<QHash<QString, qint32>> earlier;
    const auto earlierPosition = [&](const QString &id) -> qint32 {
        if (!earlier) {
            earlier.emplace();
            earlier->reserve(earlierCount);
            for (qsizetype position = 0; position < earlierCount; ++position) {
                const QString &held = previous->m_messages[position].id;
                const auto at = earlier->find(held);
                if (at == earlier->end())
                    earlier->insert(held, qint32(position));
                else
                    *at = -1;
            }
        }
        return earlier->value(id, -1);
    };

    index.m_partyStart.reserve(count + 1);
    const qsizetype expectedParties = previous && earlierCount > 0
        ? previous->m_parties.size() * (count + 1) / earlierCount + 16
        : count * 3;
    index.m_parties.reserve(expectedParties);
    index.m_partyMessage.reserve(expectedParties);
    // New mail comes in at the top and a removal leaves a gap, so the earlier array is walked in
    // step; only after a run of messages it does not hold next is each looked up by id.
    qsizetype next = 0;
    qsizetype misses = 0;
    constexpr qsizetype missesBeforeLookUp = 64;
    // Where each earlier party is now (-1: its message went or changed), the parties parsed
    // afresh, and whether the messages kept keep their earlier order.
    std::vector<qint32> partyNow(previous ? std::size_t(previous->m_parties.size()) : 0, -1);
    QList<qint32> fresh;
    bool inStep = true;
    qint32 lastSource = -1;
    for (qsizetype position = 0; position < count; ++position) {
        const Source &message = sources[position];
        index.m_partyStart.append(qint32(index.m_parties.size()));
        qint32 source = -1;
        if (earlierCount > 0) {
            if (next < earlierCount && previous->m_messages[next].id == message.id)
                source = qint32(next);
            else if (next + 1 < earlierCount && previous->m_messages[next + 1].id == message.id)
                source = qint32(next + 1);
            else if (misses >= missesBeforeLookUp)
                source = earlierPosition(message.id);
            if (source >= 0) {
                next = source + 1;
                misses = 0;
            } else {
                ++misses;
            }
        }
        if (source >= 0 && sameParties(previous->m_messages[source], message)) {
            inStep = inStep && source > lastSource;
            lastSource = source;
            for (qint32 party = previous->m_partyStart[source]; party < previous->m_partyStart[source + 1]; ++party) {
                partyNow[party] = qint32(index.m_parties.size());
                index.m_parties.append(previous->m_parties[party]);
                index.m_partyMessage.append(qint32(position));
            }
            continue;
        }
        fresh.append(qint32(index.m_parties.size()));
        index.m_parties.append({MailCredentials::normalizeEmail(message.fromEmail), message.fromName});
        index.m_partyMessage.append(qint32(position));
        for (const MessageRowText::AddressEntry &recipient : MessageRowText::addressList(message.to)) {
            fresh.append(qint32(index.m_parties.size()));
            index.m_parties.append({MailCredentials::normalizeEmail(recipient.email), recipient.name});
            index.m_partyMessage.append(qint32(position));
        }
    }
    index.m_partyStart.append(qint32(index.m_parties.size()));

    // While the kept messages are in their earlier order, the earlier lists only need their parties
    // renumbered, and the few parsed afresh added in place: no address is hashed again but theirs.
    if (previous && inStep && fresh.size() <= index.m_parties.size() / 4) {
        index.m_byAddress = previous->m_byAddress;
        for (auto entry = index.m_byAddress.begin(); entry != index.m_byAddress.end();) {
            QList<qint32> &parties = entry.value();
            qsizetype kept = 0;
            for (const qint32 party : std::as_const(parties)) {
                if (partyNow[party] >= 0)
                    parties[kept++] = partyNow[party];
            }
            parties.resize(kept);
            entry = kept == 0 ? index.m_byAddress.erase(entry) : std::next(entry);
        }
        QSet<QString> touched;
        for (const qint32 party : std::as_const(fresh)) {
            const QString &key = index.m_parties[party].key;
            if (key.isEmpty())
                continue;
            index.m_byAddress[key].append(party);
            touched.insert(key);
        }
        for (const QString &key : std::as_const(touched)) {
            QList<qint32> &parties = index.m_byAddress[key];
            std::sort(parties.begin(), parties.end());
        }
        return index;
    }

    if (previous)
        index.m_byAddress.reserve(previous->m_byAddress.size());
    for (qint32 party = 0; party < index.m_parties.size(); ++party) {
        const QString &key = index.m_parties[party].key;
        if (!key.isEmpty())
            index.m_byAddress[key].append(party);
    }
    return index;
}

QList<PeopleMailIndex::Party> PeopleMailIndex::partiesOf(const QString &normalizedEmail) const
{
    const auto found = m_byAddress.constFind(normalizedEmail);
    if (found == m_byAddress.cend())
        return {};
    QList<Party> parties;
    parties.reserve(found->size());
    for (const qint32 party : *found)
        parties.append({m_partyMessage[party], m_parties[party].name});
    return parties;
}

QList<qsizetype> PeopleMailIndex::positionsNewestFirst(const QString &email) const
{
    const auto found = m_byAddress.constFind(MailCredentials::normalizeEmail(email));
    if (found == m_byAddress.cend())
        return {};
    QList<qsizetype> positions;
    positions.reserve(found->size());
    for (const qint32 party : *found) {
        // Parties are in message order, so a message naming the address twice comes in a row.
        const qsizetype position = m_partyMessage[party];
        if (positions.isEmpty() || positions.last() != position)
            positions.append(position);
    }
    std::stable_sort(positions.begin(), positions.end(),
                     [this](qsizetype a, qsizetype b) { return m_messages[b].date < m_messages[a].date; });
    return positions;
}

} // namespace tavix
