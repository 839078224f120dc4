#include "services/AttachmentRef.h"

#include <algorithm>

namespace tavix {

QList<AttachmentRef> AttachmentRef::listAll(const QList<MailMessage> &messages)
{
    QList<AttachmentRef> rows;
    for (const MailMessage &message : messages) {
        // The flag is what the server said; a list without it is not shown.
        if (!message.hasAttachments || message.folder == MailFolder::trash)
            continue;
        for (const MailAttachment &attachment : message.visibleAttachments())
            rows.append(AttachmentRef{message, attachment});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AttachmentRef &a, const AttachmentRef &b) { return b.message.date < a.message.date; });
    return rows;
}

} // namespace tavix
