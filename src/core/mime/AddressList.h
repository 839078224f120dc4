#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Address lists as people type them into To, Cc and Bcc: RFC 5322 mailboxes ("Name <a@b.c>",
// "\"Smith, Bob\" <b@c.d>", bare addresses), groups ("Team: a@b.c, d@e.f;"), comments, and the
// separators users reach for (comma, semicolon, line break, and spaces between bare addresses);
// and the sender of received mail, however old its form.
// Pure functions; nothing here throws.
namespace tavix::AddressList {

struct Mailbox {
    QString displayName; // unquoted, white space collapsed; empty when none was given
    QString address;     // the addr-spec as typed (a quoted local part stays quoted)

    friend bool operator==(const Mailbox &, const Mailbox &) = default;
};

struct Parsed {
    QList<Mailbox> mailboxes;    // in the order typed, duplicates kept
    QStringList invalidEntries;  // each entry that is not an address, trimmed, in the order typed

    bool isValid() const { return invalidEntries.isEmpty(); }
};

Parsed parse(QStringView text);

// The entries of a list as typed, each trimmed, in order: the text between separators that stand
// outside quoted names, comments and angle brackets, so "\"Doe, Jane\" <j@x.org>" is one entry; a
// group's name is left out; blank entries are dropped. `endsWithSeparator` tells whether the last
// separator has only blanks after it, as when the user has just typed a comma.
struct TypedEntries {
    QStringList entries;
    bool hasSeparator = false;
    bool endsWithSeparator = false;
};
TypedEntries typedEntries(QStringView text);

// The sender of a received message as its From field gives it, read as leniently as mail arrives:
// the first entry holding an address. The display name is the phrase, else the comment beside the
// address ("ada@x.org (Ada)"), else empty; the address is as written, without its comments and
// unchecked, and empty for "Name <>". Nothing when no entry holds one angle-bracketed address or a
// single word.
struct ReceivedMailbox {
    QString displayName;
    QString address;
    bool angleBracketed = false; // the address was written between "<" and ">"

    friend bool operator==(const ReceivedMailbox &, const ReceivedMailbox &) = default;
};

std::optional<ReceivedMailbox> receivedMailbox(QStringView text);

// The address when `text` (trimmed) is one addr-spec that SMTP can carry: an ASCII dot-atom or
// quoted local part, "@", and a host name of at least two labels whose last label is not numeric
// (IDN labels such as "xn--p1ai" are ordinary labels). Domain literals and non-ASCII addresses are
// refused, since they cannot go into a plain MAIL or RCPT command, and so is a quoted local part
// holding "<" or ">". This is the one rule for an address to send to or from: the recipients are
// checked with it before any connection, and the SMTP session refuses what it refuses.
std::optional<QString> validAddress(QStringView text);

} // namespace tavix::AddressList
