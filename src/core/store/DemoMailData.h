#pragma once

#include "core/base/Date.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QByteArray>
#include <QList>

// Made-up accounts and inbox messages that show the client working for someone without a mail
// account; nothing here talks to a server, and no secret exists for either account.
namespace tavix::DemoMailData {

// "Work" and "Personal", two Gmail accounts with fixed ids ending in 1 and 2; the same values on
// every call.
const QList<MailAccount> &accounts();
// The messages less those of the demo accounts; the list itself, uncopied, when it holds none.
QList<MailMessage> withoutDemoMail(QList<MailMessage> messages);
// The six demo messages, dated relative to now (or to `now`), in their fixed order. Built anew on
// every call, so a change the user makes lasts only until the next demo sync.
QList<MailMessage> messages();
QList<MailMessage> messages(Date now);
// The 10 × 10 PNG image both demo attachments hold.
QByteArray imageData();
// Writes each demo attachment's file that the attachment store lacks; never throws.
void seedAttachmentsIfNeeded();

} // namespace tavix::DemoMailData
