#pragma once

// The mailboxes of a LIST reply. Names are read as the IMAP strings they are (atom, quoted string
// with its escapes, or literal), so that every listed mailbox can be named again in a command.

#include "core/imap/IMAPWire.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tavix {

struct ListedMailbox {
    // The server's name, unchanged: no modified UTF-7 decoding, hierarchy delimiter included.
    QString name{};
    // The name attributes as sent, such as "\HasNoChildren" or the special-use "\Sent".
    QStringList attributes{};

    // Attributes are compared without regard to letter case, as IMAP flags are.
    bool hasAttribute(QStringView attribute) const;

    friend bool operator==(const ListedMailbox &, const ListedMailbox &) = default;
};

// Every "* LIST" response of a reply, in reply order; duplicates and unselectable mailboxes kept.
// A response whose name cannot be read is skipped. Pure; throws only past the limits.
QList<ListedMailbox> parseListReply(QByteArrayView reply, const IMAPWire::ReadLimits &limits = {});

} // namespace tavix
