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

} // namespace tavix::MCPRequestIds
