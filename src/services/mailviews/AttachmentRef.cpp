#include "services/mailviews/AttachmentRef.h"

#include <algorithm>

namespace tavix {

QList<AttachmentRef> AttachmentRef::listAll(const QList<MailMessage> &messages)
{
    // Positions are ordered, not rows: a row carries a whole message, costly to move about.
    QList<qsizetype> positions;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        // The flag is what the server said; a list without it is not shown.
        if (message.hasAttachments && message.folder != MailFolder::trash)
            positions.append(position);
    }
    std::stable_sort(positions.begin(), positions.end(),
                     [&messages](qsizetype a, qsizetype b) { return messages[b].date < messages[a].date; });
    QList<AttachmentRef> rows;
    for (const qsizetype position : std::as_const(positions)) {
        const MailMessage &message = messages[position];
        for (const MailAttachment &attachment : message.visibleAttachments())
            rows.append(AttachmentRef{message, attachment});
    }
    return rows;
}

} // namespace tavix
