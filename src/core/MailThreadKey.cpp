/*
 * Brings message ids to one form so that ids from different headers compare equal. The list parser
 * cuts a value at its angle brackets and sends each piece through the same normaliser that handles
 * single ids.
 */
#include "core/MailThreadKey.h"

#include "core/TextSemantics.h"

namespace tavix::MailThreadKey {

std::optional<QString> normalizeMessageId(const std::optional<QString> &messageId)
{
    if (!messageId)
        return std::nullopt;
    QString id = text::trimmedWhitespaceAndNewlines(*messageId);
    if (id.startsWith(u'<')) {
        id.remove(0, 1);
        if (id.endsWith(u'>'))
            id.chop(1);
    }
    // Trimmed again because the brackets may enclose spaces: "< A@b >" becomes "a@b".
    id = text::lowercased(text::trimmedWhitespaceAndNewlines(id));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

QStringList parseMessageIdList(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return {};
    QStringList ids;
    QString buffer;
    bool collecting = false;
    for (const QChar c : *value) {
        // A new "<" discards an id that was never closed.
        if (c == u'<') {
            buffer.clear();
            collecting = true;
        } else if (c == u'>') {
            if (auto id = normalizeMessageId(buffer))
                ids.append(*id);
            buffer.clear();
            collecting = false;
        } else if (collecting) {
            buffer.append(c);
        }
    }
    if (ids.isEmpty()) {
        if (auto id = normalizeMessageId(*value))
            ids.append(*id);
    }
    return ids;
}

} // namespace tavix::MailThreadKey
