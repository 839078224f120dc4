#pragma once

// Messages for the message-list and search tests: two accounts, one fixed "now", and a message
// made from its id, account, folder and age in seconds, with a tweak for whatever else a case
// needs.

#include "core/model/MailModels.h"

#include <QString>
#include <QUuid>

#include <functional>

namespace tavix::test {

inline const Date listNow = Date::fromReferenceSeconds(800000000);
inline const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
inline const QUuid bobAccount = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

inline MailMessage listMail(const char *id, const QUuid &account, MailFolder folder, double age,
                            const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.accountId = account;
    m.folder = folder;
    m.fromName = QStringLiteral("Carol Jones");
    m.fromEmail = QStringLiteral("carol@example.org");
    m.to = QStringLiteral("me@example.com");
    m.subject = QStringLiteral("About ") + m.id;
    m.preview = QStringLiteral("A preview");
    m.bodyText = QStringLiteral("The body of ") + m.id;
    m.date = listNow.addingSeconds(-age);
    if (tweak)
        tweak(m);
    return m;
}

} // namespace tavix::test
