#pragma once

// Message records built from what a FETCH reply carries for one message: the list entry of the
// header fetch (header fields, flags, a preview, no body), and the complete message of a fetch
// that carried the whole message.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tavix {

// The FETCH item of the header fields that message records read, and the prefixes under which the
// server names the literals of it and of the message's bytes (it answers BODY.PEEK as BODY).
inline constexpr char headerFieldsFetchItem[] = "BODY.PEEK[HEADER.FIELDS (FROM TO CC SUBJECT DATE MESSAGE-ID "
                                                "IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST)]";
inline constexpr QStringView headerFieldsItemName = u"BODY[HEADER.FIELDS";
inline constexpr QStringView messageBytesItemName = u"BODY[]";

// The list entry of one server message. `metaText` is the FETCH record without its literals
// (FLAGS, INTERNALDATE, BODYSTRUCTURE); `bodyPrefix` the first bytes of the whole message, which
// give the preview. Touches neither network nor files; never fails.
MailMessage makeHeaderMessage(qint64 uid, const QUuid &accountId, MailFolder folder, QStringView metaText,
                              QByteArrayView headerLiteral, std::optional<QByteArrayView> bodyPrefix);

// The complete message, with its body, attachment descriptions and `bodyLoaded`; the attachments'
// bytes go to the attachment store under the message id when `persistAttachments` is set (a file
// that cannot be written is skipped). `headerFields` gives the header fields when the fetch asked
// for them apart; without it they come from the message itself.
MailMessage makeFullMessage(qint64 uid, const QUuid &accountId, MailFolder folder, QStringView metaText,
                            std::optional<QByteArrayView> headerFields, QByteArrayView rawMessage,
                            bool persistAttachments);

// The INTERNALDATE of a FETCH record's text, read as a mail date; nothing without one.
std::optional<Date> parseInternalDate(QStringView metaText);

} // namespace tavix
