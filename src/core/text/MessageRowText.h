#pragma once

// The texts that show a message in a list row, a card or a header: sender (or, for mail the user
// sent, its recipients), subject, one-line preview, avatar initials and a short date. Every list
// takes them from here, so they read the same everywhere. The three cleaned texts are cached per
// message content, since display cleaning is costly and rows are drawn often. Any thread.

#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUuid>

namespace tavix {

// The cleaned texts of one message.
struct MailRowDisplay {
    QString listTitle{};
    QString emailTitle{};
    QString preview{};

    friend bool operator==(const MailRowDisplay &, const MailRowDisplay &) = default;
};

// Whom a list row names: the sender, or the recipients of mail the user sent.
struct MailListParty {
    QString label{};
    bool isRecipientList = false;
    QString primaryName{}; // the name the avatar initials come from

    QString title() const; // "To: " and the label for recipients
    QString initials() const;

    friend bool operator==(const MailListParty &, const MailListParty &) = default;
};

// One account's block of the inbox cluster layout.
struct InboxClusterSnapshot {
    MailAccount account{};
    QList<MailMessage> messages{}; // in display order
    qint64 unreadCount = 0;

    QUuid id() const { return account.id; }

    friend bool operator==(const InboxClusterSnapshot &, const InboxClusterSnapshot &) = default;
};

// From the process-wide cache, or computed and cached.
MailRowDisplay rowDisplay(const MailMessage &message);
QString listTitle(const MailMessage &message);
QString emailTitle(const MailMessage &message);
QString displayPreview(const MailMessage &message);
// At most two user-perceived characters, upper-case, from the list title.
QString initials(const MailMessage &message);
// `accountEmail` is the address of the message's account; it may be empty.
MailListParty listParty(const MailMessage &message, const QString &accountEmail);

// The short date of a list row: the time today, "Yesterday", month and day this year, else month,
// day and a two-digit year, in the order of the locale.
QString messageListTimestamp(Date date);
QString messageListTimestamp(Date date, const QDateTime &now, const QLocale &locale);

namespace MessageRowText {

// One address of a To or Cc value; either part may be empty.
struct AddressEntry {
    QString name{};
    QString email{};

    friend bool operator==(const AddressEntry &, const AddressEntry &) = default;
};

QString makeListTitle(const QString &fromName, const QString &fromEmail);
QString makeEmailTitle(const QString &subject);
QString makeDisplayPreview(const QString &preview, const QString &subject);
// Two pieces split at spaces give one character of each; otherwise the first two characters.
QString initialsOf(const QString &text);
// Entries in header order; pieces without an address (a bare group name) are dropped.
QList<AddressEntry> addressList(const QString &header);
// The entries whose address is not `own` (already trimmed and lower-cased).
QList<AddressEntry> otherAddresses(const QString &header, const QString &own);
QString addressLabel(const AddressEntry &entry);

} // namespace MessageRowText
} // namespace tavix
