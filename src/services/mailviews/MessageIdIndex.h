#pragma once

// Where each message id first occurs in the message array. Rebuilt after every change of the
// array's structure, so it is a flat table of id hashes and positions: one pass without an
// allocation or a string copy per message (a string-keyed hash of 50,000 ids took most of a
// frame). A lookup confirms the id at the position it finds, so two ids of equal hash never mix.
// Pure value; any thread.

#include "core/model/MailModels.h"

#include <QList>
#include <QStringView>

#include <cstddef>
#include <utility>
#include <vector>

namespace tavix {

class MessageIdIndex {
public:
    void rebuild(const QList<MailMessage> &messages);
    // The same in steps, so one pass over the array can also do other work: clear for `count`
    // messages, then add each position in order.
    void clear(qsizetype count);
    void add(const QList<MailMessage> &messages, qsizetype position);
    // With the id's hash already known, from an earlier index of the same id text.
    void add(const QList<MailMessage> &messages, qsizetype position, std::size_t hash);
    // The hash of each position's id as added; the index keeps an empty list afterwards.
    std::vector<std::size_t> takePositionHashes() { return std::exchange(m_positionHashes, {}); }
    // The first position of `id` in `messages`, the array the index was built from; -1 when absent.
    qsizetype find(const QList<MailMessage> &messages, QStringView id) const;
    // Whether some id occurs more than once in the array the index was built from.
    bool hasDuplicates() const { return m_hasDuplicates; }

private:
    struct Slot {
        std::size_t hash = 0;
        qsizetype position = -1; // -1: empty
    };

    static std::size_t hashOf(QStringView id);

    std::vector<Slot> m_slots;
    std::vector<std::size_t> m_positionHashes;
    bool m_hasDuplicates = false;
};

} // namespace tavix
