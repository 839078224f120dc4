#pragma once

// The small readers of complete IMAP replies: each pulls out exactly what one operation needs.
// All are pure and linear in their input, and answer malformed input with an empty result or
// nothing. The readers of whole replies take the lines the wire framed (IMAPWire::ReplyLines), so a
// literal's contents are never read as lines; they throw MailClientError only past the ReadLimits
// they are given.

#include "core/imap/IMAPWire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace tavix {

// One top-level parenthesised data list of a reply, such as the attributes of a FETCH response.
struct FetchRecord {
    // The number after "UID " in `meta`.
    std::optional<qint64> uid{};
    // The list's text without its outer parentheses and without its literals (marker, line break
    // and contents); quoted strings and nested lists stay byte for byte. Invalid UTF-8 replaced.
    QString meta{};
    // The contents of the list's literals, in order.
    QList<QByteArray> literals{};
    // For each literal, the name of the item whose value holds it, as the server wrote it: the
    // header block of "BODY[HEADER.FIELDS (DATE FROM)] {n}" is named by that item, while a file
    // name sent as a literal inside the structure is named "BODYSTRUCTURE".
    QStringList literalItems{};

    // The first literal whose item name begins with `itemPrefix`, letter case aside (servers answer
    // BODY.PEEK[...] as BODY[...]).
    std::optional<QByteArray> literal(QStringView itemPrefix) const;

    friend bool operator==(const FetchRecord &, const FetchRecord &) = default;
};

struct MessageFlags {
    bool seen = false;
    bool flagged = false;

    friend bool operator==(const MessageFlags &, const MessageFlags &) = default;
};

struct AddressPair {
    QString displayName{};
    QString address{};

    friend bool operator==(const AddressPair &, const AddressPair &) = default;
};

namespace IMAPWire {

// The numbers of every "* SEARCH" line (any letter case), in order, duplicates kept; pieces that
// are not whole decimal numbers, such as a modifier list, are skipped.
QList<qint64> parseUIDs(QByteArrayView reply, const ReadLimits &limits = {});
// The UIDs of `asked` that the "* SEARCH" lines list, each once, in reply order. Every number read
// counts as one entry of the reply, asked for or not, so a reply to a query about a few UIDs that
// lists far more is refused past the limits' entry count.
QList<qint64> parseUIDsAmong(QByteArrayView reply, const QSet<qint64> &asked, const ReadLimits &limits = {});
// The digits of the first "UID " followed by digits.
std::optional<qint64> parseUIDValue(QStringView meta);
// Every top-level parenthesised list of the reply, in one forward pass over its framed lines; a list
// may run on over several lines and their literals. A literal cut short by the end of the reply
// keeps what there is. Throws past the limits' entry count or once the session is abandoned.
QList<FetchRecord> parseFetchRecords(QByteArrayView reply, const ReadLimits &limits = {});
// The same records, but each literal is a view of `reply`'s own bytes rather than a copy of them:
// the records must not outlive `reply` (a copy of it, which shares its bytes, kept beside them will
// do). For a reply of many messages' bytes that is handed on whole.
QList<FetchRecord> parseFetchRecordsSharing(const QByteArray &reply, const ReadLimits &limits = {});
// The same records handed to `take` one by one as the walk closes each, none kept: a reader that
// keeps few of them holds no more than those, however many empty lists a reply is made of.
void forEachFetchRecordSharing(const QByteArray &reply, const ReadLimits &limits,
                               const std::function<void(FetchRecord &&)> &take);
// A reply that holds literals but no parenthesised list names none of them: the shortest literal is
// taken for the header block, and when there are two or more the longest for the message's bytes.
// Literals the reply does not hold whole are left out; nothing when none is left.
struct UnnamedLiterals {
    QByteArray shortest;
    std::optional<QByteArray> longest;
};
std::optional<UnnamedLiterals> unnamedLiterals(QByteArrayView reply, const ReadLimits &limits = {});
// The sender of a From value: "Name <Address>" as the name and the lower-cased address, "a@b.c
// (Name)" as that name and the address as written, "Name <>" as the name and no address; with no
// name the address is both, and text holding no address is both as it stands.
AddressPair parseAddressRaw(QStringView value);
// Whether text received while idling reports a change: an untagged line naming EXISTS, EXPUNGE,
// RECENT or FETCH.
bool containsMailboxChange(QStringView text);

// The first [UIDVALIDITY n] response code, any letter case; nothing when n exceeds 32 bits.
std::optional<quint32> parseUIDValidity(QStringView replyText);
// The first [UIDNEXT n] response code, any letter case.
std::optional<qint64> parseUIDNext(QStringView replyText);
// The first [HIGHESTMODSEQ n] response code of a SELECT (CONDSTORE, RFC 7162).
std::optional<qint64> parseHighestModSeq(QStringView replyText);
// The capability names of a reply, upper-cased: those of a "* CAPABILITY" line, or of a
// [CAPABILITY ...] response code (the form a sign-in's OK carries); nothing when it names none.
std::optional<QSet<QString>> parseCapabilities(QStringView replyText);
// The first UID of the destination set of a [COPYUID validity source destination] code (the lower
// end when the set begins with a range).
std::optional<qint64> parseCopyUIDDestination(QStringView replyText);
// \Seen and \Flagged in the record's FLAGS list, or anywhere in the text when it has no list.
MessageFlags flags(QStringView meta);
// Whether a command's failure text says the message is gone.
bool isMissingUIDError(QStringView failureText);

} // namespace IMAPWire
} // namespace tavix
