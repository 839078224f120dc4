/*
 * Finds the first position of a message id through an open-addressed table with linear probing.
 * The table holds hashes and positions but no id text, so adding and finding both compare against
 * the message array, which must be the one indexed. Clearing sizes the table and has to come
 * before the first add; adding in ascending order is what makes the first copy win.
 */
#include "services/mailviews/MessageIdIndex.h"

#include <QHashFunctions>

#include <bit>

namespace tavix {

std::size_t MessageIdIndex::hashOf(QStringView id)
{
    // The fixed seed keeps a hash taken from one index valid in the next.
    return qHash(id, std::size_t(0));
}

void MessageIdIndex::rebuild(const QList<MailMessage> &messages)
{
    clear(messages.size());
    for (qsizetype position = 0; position < messages.size(); ++position)
        add(messages, position);
}

void MessageIdIndex::clear(qsizetype count)
{
    // At most half full, so probes stay short.
    m_slots.assign(std::bit_ceil(std::size_t(count) * 2 + 2), Slot{});
    m_positionHashes.assign(std::size_t(count), 0);
    m_hasDuplicates = false;
}

void MessageIdIndex::add(const QList<MailMessage> &messages, qsizetype position)
{
    add(messages, position, hashOf(messages[position].id));
}

void MessageIdIndex::add(const QList<MailMessage> &messages, qsizetype position, std::size_t hash)
{
    // The slot count is a power of two, so the mask wraps the probe: 5 messages give bit_ceil(12)
    // = 16 slots, mask 15.
    const std::size_t mask = m_slots.size() - 1;
    const QString &id = messages[position].id;
    if (std::size_t(position) < m_positionHashes.size())
        m_positionHashes[position] = hash;
    std::size_t slot = hash & mask;
    while (m_slots[slot].position >= 0) {
        // A later copy of an id already placed is not the one a lookup gives.
        if (m_slots[slot].hash == hash && messages[m_slots[slot].position].id == id) {
            m_hasDuplicates = true;
            return;
        }
        slot = (slot + 1) & mask;
    }
    m_slots[slot] = Slot{hash, position};
}

qsizetype MessageIdIndex::find(const QList<MailMessage> &messages, QStringView id) const
{
    if (m_slots.empty())
        return -1;
    const std::size_t mask = m_slots.size() - 1;
    const std::size_t hash = hashOf(id);
    for (std::size_t slot = hash & mask; m_slots[slot].position >= 0; slot = (slot + 1) & mask) {
        const Slot &entry = m_slots[slot];
        if (entry.hash == hash && entry.position < messages.size() && messages[entry.position].id == id)
            return entry.position;
    }
    return -1;
}

} // namespace tavix
