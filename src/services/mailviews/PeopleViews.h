#pragma once

// What the People pane shows, computed from plain values: the contacts under the current account
// and search, and the mail of one person. Pure; any thread.

#include "core/model/MailModels.h"
#include "services/workspace/MailPerson.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix::PeopleViews {

// The personal contacts in the order of `people`: under an account, those tied to it or to none;
// under a search text (taken as typed, a lone space included), those whose address or name holds
// it ignoring case.
QList<MailPerson> filtered(const QList<MailPerson> &people, const QSet<QString> &ownEmails,
                           const std::optional<QUuid> &accountId, const QString &searchQuery);
// The first person of that address ignoring case.
std::optional<MailPerson> find(const QList<MailPerson> &people, const QString &email);
// The messages of every account and folder sent by the address or addressed to it in To (Cc is
// not looked at), newest first; equal dates keep their order in `messages`.
QList<MailMessage> messagesOf(const QList<MailMessage> &messages, const QString &email);

} // namespace tavix::PeopleViews
