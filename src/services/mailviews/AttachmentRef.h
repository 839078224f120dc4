#pragma once

// One row of the attachments browser: an attachment with the message that carries it.

#include "core/model/MailModels.h"

#include <QList>
#include <QString>

namespace tavix {

struct AttachmentRef {
    MailMessage message;
    MailAttachment attachment;

    // The message's id, "-" and the attachment's id.
    QString id() const { return message.id + QLatin1Char('-') + attachment.id; }

    // Every listed attachment of the messages that have attachments and are not in Trash (Davivov
    // copies list their own), newest message first; the attachments of one message, and messages
    // of equal dates, keep their order. Nothing is cut or merged.
    static QList<AttachmentRef> listAll(const QList<MailMessage> &messages);
};

} // namespace tavix
