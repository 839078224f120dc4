#pragma once

// The recipients and subjects a compose opener fills in for a reply, a reply to all or a forward.
// Pure functions over the message answered.

#include "core/model/MailModels.h"

#include <QSet>
#include <QString>

namespace tavix::ComposeOpening {

// "Re: " in front unless the subject begins with "Re:" exactly so.
QString replySubject(const QString &subject);
// "Re: " in front unless the subject begins with "re:" in any case.
QString replyAllSubject(const QString &subject);
// "Fwd: " in front unless the subject begins with "Fwd:" exactly so.
QString forwardSubject(const QString &subject);

// "Name <address>", the name quoted where a comma or another special would split the entry; the
// bare address when the name is blank or only repeats it.
QString formatAddress(const QString &name, const QString &email);

// The sender as received: formatAddress of the name and the trimmed address, else the sender's
// name when the address is empty.
QString replyAddress(const MailMessage &message);

struct Recipients {
    QString to;
    QString cc;
};
// Everyone on the message but the user's own addresses (normalized), each listed once in the first
// of sender, To and Cc that names it; To falls back to the sender as stored when nobody is left.
Recipients replyAllRecipients(const MailMessage &message, const QSet<QString> &ownEmails);

} // namespace tavix::ComposeOpening
