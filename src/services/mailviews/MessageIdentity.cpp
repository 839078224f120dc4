#include "services/mailviews/MessageIdentity.h"

#include "core/base/ParallelRows.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace tavix::MessageIdentity {

namespace {

void appendLowered(std::u16string &out, QStringView piece)
{
    const bool ascii = std::all_of(piece.cbegin(), piece.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QString lowered = piece.toString().toLower();
        out.append(reinterpret_cast<const char16_t *>(lowered.utf16()), std::size_t(lowered.size()));
        return;
    }
    for (const QChar c : piece) {
        const char16_t unit = c.unicode();
        out.push_back(unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit);
    }
}

void appendNumber(std::u16string &out, qint64 number)
{
    char digits[24];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number);
    Q_UNUSED(error);
    for (const char *digit = digits; digit != end; ++digit)
        out.push_back(char16_t(*digit));
}

// The characters `text` returns, written into `out`: a message whose fields are ASCII costs no
// allocation once `out` has grown. Keep the two in step.
void writeText(const MailMessage &message, std::u16string &out)
{
    out.clear();
    if (message.internetMessageId) {
        const QStringView id = QStringView(*message.internetMessageId).trimmed();
        if (!id.isEmpty()) {
            out.append(u"mid:");
            appendLowered(out, id);
            return;
        }
    }
    const auto seconds = qint64(std::trunc(message.date.unixSeconds()));
    out.append(u"sig:");
    appendLowered(out, message.fromEmail);
    out.push_back(u'|');
    appendLowered(out, QStringView(message.subject).trimmed());
    out.push_back(u'|');
    appendNumber(out, seconds);
}

std::size_t identityHash(const MailMessage &message, std::u16string &buffer)
{
    writeText(message, buffer);
    return qHash(QStringView(buffer.data(), qsizetype(buffer.size())));
}

std::vector<std::size_t> identityHashes(const QList<MailMessage> &messages, const QList<qsizetype> &positions)
{
    std::vector<std::size_t> hashes(std::size_t(positions.size()));
    const auto hashPiece = [&](qsizetype first, qsizetype end) {
        std::u16string buffer;
        for (qsizetype i = first; i < end; ++i)
            hashes[std::size_t(i)] = identityHash(messages[positions[i]], buffer);
    };
    ParallelRows::forEachPiece(positions.size(), 2048, hashPiece);
    return hashes;
}

} // namespace

QString text(const MailMessage &message)
{
    if (message.internetMessageId) {
        const QString id = message.internetMessageId->trimmed();
        if (!id.isEmpty())
            return QStringLiteral("mid:") + id.toLower();
    }
    // Whole seconds towards zero, so two copies stamped within one second agree.
    const auto seconds = qint64(std::trunc(message.date.unixSeconds()));
    return QStringLiteral("sig:") + message.fromEmail.toLower() + u'|' + message.subject.trimmed().toLower() + u'|'
        + QString::number(seconds);
}

int copyRank(MailFolder folder)
{
    switch (folder) {
    case MailFolder::inbox:
        return 5;
    case MailFolder::sent:
        return 4;
    case MailFolder::drafts:
        return 3;
    case MailFolder::archive:
        return 2;
    case MailFolder::mindful:
    case MailFolder::people:
    case MailFolder::starred:
        return 1;
    case MailFolder::trash:
        return 0;
    }
    return 1;
}

QList<qsizetype> dedupe(const QList<MailMessage> &messages, const QList<qsizetype> &positions,
                        const std::function<int(const MailMessage &)> &rank)
{
    struct Kept {
        qsizetype position;
        int rank;
    };
    // Identities are told apart by the hash of their text, written into a reused buffer, in a
    // flat table probed in line (at most half full). Only where two hashes meet are the texts
    // compared; two identities of one hash take two places along the probe.
    struct Place {
        std::size_t hash = 0;
        qsizetype slot = -1; // into `kept`; -1 while free
    };
    std::size_t capacity = 16;
    while (capacity < std::size_t(positions.size()) * 2)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<Place> places(capacity);
    QList<Kept> kept;
    kept.reserve(positions.size());
    // The hashes first, on several threads for a long list: reading each message's identifier
    // is mostly waiting for memory.
    const std::vector<std::size_t> hashes = identityHashes(messages, positions);
    std::u16string identity;
    std::u16string keptIdentity;
    for (qsizetype index = 0; index < positions.size(); ++index) {
        const qsizetype position = positions[index];
        const MailMessage &message = messages[position];
        const std::size_t hash = hashes[std::size_t(index)];
        std::size_t at = hash & mask;
        qsizetype slot = -1;
        bool written = false;
        for (; places[at].slot >= 0; at = (at + 1) & mask) {
            if (places[at].hash != hash)
                continue;
            if (!written) {
                writeText(message, identity);
                written = true;
            }
            writeText(messages[kept[places[at].slot].position], keptIdentity);
            if (keptIdentity == identity) {
                slot = places[at].slot;
                break;
            }
        }
        const int messageRank = rank(message);
        if (slot < 0) {
            places[at] = {hash, kept.size()};
            kept.append({position, messageRank});
        } else if (Kept &current = kept[slot]; messageRank > current.rank) {
            current = {position, messageRank};
        }
    }
    QList<qsizetype> result;
    result.reserve(kept.size());
    for (const Kept &entry : std::as_const(kept))
        result.append(entry.position);
    // Positions usually come in ascending order, and only a replaced copy can leave them unsorted.
    if (!std::is_sorted(result.begin(), result.end()))
        std::sort(result.begin(), result.end());
    return result;
}

QList<MailMessage> dedupeKeeping(const QList<MailMessage> &messages, const QString &keptId)
{
    QList<qsizetype> all(messages.size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    const QList<qsizetype> positions = dedupe(messages, all, [&keptId](const MailMessage &message) {
        return message.id == keptId ? std::numeric_limits<int>::max() : copyRank(message.folder);
    });
    QList<MailMessage> result;
    result.reserve(positions.size());
    for (const qsizetype position : positions)
        result.append(messages[position]);
    return result;
}

} // namespace tavix::MessageIdentity
