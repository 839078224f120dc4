#include "core/model/StoredMessageRef.h"

#include "core/base/DecimalInteger.h"
#include "core/base/StoredJson.h"

namespace tavix {

QString StoredMessageRef::makeId(const QUuid &accountId, MailFolder folder, qint64 uid)
{
    return json::uuidString(accountId) + QLatin1Char(':') + rawValue(folder) + QLatin1Char(':') + QString::number(uid);
}

std::optional<StoredMessageRef> StoredMessageRef::fromMessageId(QStringView messageId)
{
    // Two pieces cut at colons, skipping empty ones; the whole rest after the second piece's colon,
    // colons included, is the third, so "A:inbox::7" has the third piece ":7" and does not parse.
    QStringView pieces[3];
    int count = 0;
    qsizetype start = 0;
    while (count < 2) {
        const qsizetype colon = messageId.indexOf(u':', start);
        if (colon < 0)
            return std::nullopt;
        if (colon > start)
            pieces[count++] = messageId.sliced(start, colon - start);
        start = colon + 1;
    }
    pieces[2] = messageId.sliced(start);
    if (pieces[2].isEmpty())
        return std::nullopt;

    const auto accountId = json::parseUuid(pieces[0]);
    const auto folder = fromRawValue<MailFolder>(pieces[1]);
    const auto uid = parseDecimalInteger(pieces[2]);
    if (!accountId || !folder || !uid)
        return std::nullopt;
    return StoredMessageRef{*accountId, *folder, *uid};
}

StoredMessageRef::Reader::Reader(const QUuid &accountId)
    : m_accountId(accountId), m_prefix(json::uuidString(accountId) + QLatin1Char(':'))
{
}

std::optional<StoredMessageRef> StoredMessageRef::Reader::operator()(QStringView messageId) const
{
    // The account's own spelling, then a non-empty folder piece: anything else takes the long road.
    if (!messageId.startsWith(m_prefix) || messageId.size() <= m_prefix.size() || messageId[m_prefix.size()] == u':')
        return fromMessageId(messageId);
    const QStringView rest = messageId.sliced(m_prefix.size());
    const qsizetype colon = rest.indexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QStringView uidText = rest.sliced(colon + 1);
    if (uidText.isEmpty())
        return std::nullopt;
    const auto folder = fromRawValue<MailFolder>(rest.first(colon));
    const auto uid = parseDecimalInteger(uidText);
    if (!folder || !uid)
        return std::nullopt;
    return StoredMessageRef{m_accountId, *folder, *uid};
}

} // namespace tavix
