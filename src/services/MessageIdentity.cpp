/*
 * Decides when two stored messages are copies of the same mail and which copy stays. Each message
 * is reduced to an identity string, and among messages with equal strings the one with the highest
 * rank survives. The general form works on positions in the message array and takes the ranking
 * from its caller; dedupeKeeping builds on it with folder ranks and one message that has to win.
 */
#include "services/MessageIdentity.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tavix::MessageIdentity {

// The prefixes keep the two forms apart, so a Message-ID can never equal a signature. A missing or
// blank id falls back to sender, subject and second: stamps of 10.2 and 10.9 both give 10, while
// 9.9 gives 9.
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
    // Reached only by a value outside the enum, which still ranks above trash.
    return 1;
}

QList<qsizetype> dedupe(const QList<MailMessage> &messages, const QList<qsizetype> &positions,
                        const std::function<int(const MailMessage &)> &rank)
{
    struct Kept {
        qsizetype position;
        int rank;
    };
    // Maps an identity to an index in kept, not to a message position.
    QHash<QString, qsizetype> slotByIdentity;
    slotByIdentity.reserve(positions.size());
    QList<Kept> kept;
    kept.reserve(positions.size());
    for (const qsizetype position : positions) {
        const MailMessage &message = messages[position];
        const int messageRank = rank(message);
        QString identity = text(message);
        const auto slot = slotByIdentity.constFind(identity);
        if (slot == slotByIdentity.cend()) {
            // The size is read before the append, so it is the index the new entry is about to
            // get.
            slotByIdentity.insert(std::move(identity), kept.size());
            kept.append({position, messageRank});
        } else if (Kept &current = kept[*slot]; messageRank > current.rank) {
            // Only a strictly higher rank takes over the slot, so the earliest of equally ranked
            // copies stays.
            current = {position, messageRank};
        }
    }
    QList<qsizetype> result;
    result.reserve(kept.size());
    for (const Kept &entry : std::as_const(kept))
        result.append(entry.position);
    // A winner sits in the slot of the copy it beat. With an archive copy at 0, other mail at 1
    // and the Inbox copy at 2, kept holds 2, 1; sorting restores the array order 1, 2.
    std::sort(result.begin(), result.end());
    return result;
}

QList<MailMessage> dedupeKeeping(const QList<MailMessage> &messages, const QString &keptId)
{
    QList<qsizetype> all(messages.size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    // The highest int beats every folder rank, so the message with keptId survives even from
    // trash. If no message has that id, the folder ranks alone decide.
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
