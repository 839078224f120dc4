#pragma once

// The ids of JSON-RPC requests exactly as their client wrote them. A parsed JSON number may lose
// digits (beyond 64 bits, or 1.0 read as 1), and a client matches its reply by the id it sent.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace tavix::MCPRequestIds {

// For a body that is valid JSON: the text of the top-level object's "id" member (the last one
// when it repeats), or nothing without one.
std::optional<QByteArray> objectId(QByteArrayView body);
// For a body that is a valid JSON array: per element, what objectId gives for it (nothing for an
// element that is not an object).
QList<std::optional<QByteArray>> batchIds(QByteArrayView body);

// For the first bytes of a message that may go on much further: the text of its top-level "id"
// member when that is a string or a number and it, and every member before it, are complete
// within the bytes; nothing otherwise.
std::optional<QByteArray> leadingId(QByteArrayView prefix);

// The top-level "id" of a message read piece by piece and never kept whole (one too large to
// relay): fed every byte of it in order, it finds the id wherever it sits, after a body of any
// size too. It reads only the object's own members and passes over nested values, keeping a few
// flags and at most idLimit bytes, so its cost is linear and its memory bounded.
class TopLevelIdScanner {
public:
    // An id longer than this is no id a client would match its call by.
    static constexpr qsizetype idLimit = 4096;

    void feed(QByteArrayView bytes);
    // The last top-level "id" read whole that is a string or a number; nothing before one is
    // read, after a later "id" of another kind, or when the message is not an object.
    std::optional<QByteArray> id() const;
    // The top-level object has closed (or the message turned out not to be one): nothing more
    // can change id().
    bool finished() const;

private:
    enum class Phase { before, key, inKey, colon, value, skippedString, idString, scalar, nested, afterValue, done };
    void step(char c);
    void keepValue();

    Phase m_phase = Phase::before;
    bool m_escape = false;
    bool m_inString = false; // inside a string of a nested value
    bool m_keyIsId = false;
    bool m_keyTooLong = false;
    bool m_valueTooLong = false;
    qsizetype m_depth = 0; // of a nested value, counted from the top-level object's members
    QByteArray m_key;
    QByteArray m_value;
    std::optional<QByteArray> m_id;
};

} // namespace tavix::MCPRequestIds
