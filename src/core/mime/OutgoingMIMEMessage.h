#pragma once

#include "core/mime/HeaderEncoder.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tavix {

// The parts of one mail to send, as compose, the Outbox and the other send paths hand them over.
struct OutgoingMail {
    QString to{};                      // free text holding the To addresses
    std::optional<QString> cc{};
    std::optional<QString> bcc{};      // receive the mail; in no header of a sent message
    QString subject{};
    QString body{};                    // the plain-text body
    std::optional<QString> htmlBody{}; // present (even empty) makes the text multipart/alternative
    QList<ComposeAttachment> attachments{};
    std::optional<QString> inReplyTo{};
    QStringList references{};
    std::optional<QString> fromOverride{}; // From header text in place of the account's name and address
};

// The exact text written after DATA: headers, one of four MIME layouts, CR LF line ends,
// dot-stuffed lines and the closing "." line. Header text outside ASCII goes as encoded words and
// RFC 2231 parameters (HeaderEncoder); text parts are UTF-8, sent 8bit where the server takes it
// and quoted-printable where it does not or where a line is too long for SMTP.
namespace OutgoingMIMEMessage {

// The Message-ID domain when the sender's own domain is unusable: one of the maker's own.
inline constexpr char fallbackMessageIDDomain[] = "hollowfen.com";

// SMTP's limit on a line, without its CR LF (RFC 5321 4.5.3.1.6): the header lines' limit too.
inline constexpr qsizetype maxLineOctets = HeaderEncoder::maxLineOctets;

// How the text parts may travel.
enum class Transport {
    eightBit, // to a server that advertised 8BITMIME (RFC 6152), or stored whole over IMAP
    sevenBit, // to a server that takes only 7-bit data: every text part quoted-printable
};

// What makes two layouts of one mail the same message byte for byte: its Date, its Message-ID and
// the boundaries of its parts. A message sent over SMTP and its copy stored in Sent share one.
struct Identity {
    QDateTime date;
    QString messageID;  // with its angle brackets
    QString boundaryID; // the unique part of every boundary
};
// The current time, and a new Message-ID in the sender's domain.
Identity newIdentity(const MailAccount &account);

// Throws MailClientError::protocolError with a sentence naming the field when a recipient entry
// is not an address, or a subject, From override, attachment name or type cannot go into a header.
// Built for the current time in the system's time zone.
QByteArray build(const MailAccount &account, const OutgoingMail &mail, Transport transport = Transport::eightBit);
// The message of that identity as a mailbox stores it: what build() gives without SMTP's framing.
QByteArray buildStored(const MailAccount &account, const OutgoingMail &mail, Transport transport,
                       const Identity &identity);

// Takes the message text piece by piece, each piece valid only during the call.
using PieceSink = std::function<void(QByteArrayView piece)>;
// Pieces of this size keep a large message out of memory without making many small writes.
inline constexpr qsizetype defaultPieceSize = 256 * 1024;

// build()'s text handed to `sink` in pieces of `pieceSize` bytes (the last one shorter) as it is
// laid out, so a message with large attachments never exists whole. Refuses as build() does,
// before the first piece.
void write(const MailAccount &account, const OutgoingMail &mail, Transport transport, const PieceSink &sink,
           qsizetype pieceSize = defaultPieceSize, const std::optional<Identity> &identity = std::nullopt);

// Every check of build() without laying anything out: throws what build() would throw.
void check(const MailAccount &account, const OutgoingMail &mail);

// Whether build() for an 8BITMIME server writes a part declared 8bit, which MAIL FROM must then
// announce with BODY=8BITMIME: a text part with no line too long for SMTP.
bool hasEightBitPart(const OutgoingMail &mail);

// The pieces of build() that a message stored whole (a draft) shares with it, so both keep the
// same header safety. Each throws as build() does.

enum class Framing {
    smtpData, // lines opening with "." get one more, and the closing "." line ends the text
    whole,    // the message as it is stored
};

// On one line (line breaks made spaces) and trimmed; refused when it holds NUL.
QString subjectValue(QStringView subject);
// The override on one line when it is not blank, refused when it holds NUL; otherwise the account's
// display name (quoted where RFC 5322 needs it) and address.
QString fromValue(const MailAccount &account, const std::optional<QString> &fromOverride);
// Text of a header field kept as typed: line breaks made spaces, trimmed; refused with the
// field's name when it holds NUL.
QString typedFieldValue(QStringView typed, QStringView field);
// The In-Reply-To and References lines, CR LF ended, bracketed; each left out when blank or when
// it holds CR, LF or NUL.
QString threadingHeaderLines(const std::optional<QString> &inReplyTo, const QStringList &references);
// The header lines given (CR LF ended), "MIME-Version: 1.0", then the mail's text and attachments
// in one of the four layouts. Refuses attachment names and types as build() does.
QByteArray assemble(const QByteArray &headerLines, const OutgoingMail &mail, Framing framing, Transport transport);

// "Date: ..." and "Message-ID: ..." lines. A given message id is used as it is, CR and LF
// removed; none makes a new one from a random UUID and the sender's domain.
QString identityHeaderLines(const QString &email, const QDateTime &date, const std::optional<QString> &messageID,
                            const QTimeZone &timeZone);
// The domain after the last "@", reduced to letters, digits, "." and "-"; the fallback domain when
// that leaves no dotted name.
QString messageIDHost(QStringView address);

// Line ends made CR LF, lines opening with "." given one more; nothing wrapped or appended.
QString escapeSMTPBody(QStringView body);
// CR and LF made spaces, spaces and tabs trimmed.
QString strippedHeader(QStringView value);
// Trimmed, with "<" and ">" added where missing.
QString angleBracketed(QStringView value);
// A file name fit for a quoted MIME parameter: quotes made "'", backslashes "_", "attachment"
// when nothing is left.
QString sanitizedFilename(QStringView filename);


// The addresses of one address field, in order, without case-insensitive duplicates (the first
// spelling wins). An entry that is not an address throws protocolError naming it and `field`
// ("To", "Cc" or "Bcc").
QStringList recipients(QStringView text, QStringView field);
// The envelope: To, then Cc, then Bcc, without case-insensitive duplicates.
QStringList envelopeRecipients(const OutgoingMail &mail);
// The envelope's sender: the account's address, trimmed. When AddressList::validAddress refuses
// it, throws protocolError naming it and the From field.
QString envelopeSender(const MailAccount &account);

} // namespace OutgoingMIMEMessage

} // namespace tavix
