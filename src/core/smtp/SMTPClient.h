#pragma once

#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/mime/OutgoingMIMEMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QList>

#include <functional>
#include <optional>

namespace tavix {

class SMTPSession;

// Submits one outgoing mail to the account's SMTP server. Every operation blocks its thread for
// the whole dialogue, so callers run it on a worker; failures are MailClientError sentences.
namespace SMTPClient {

// Where the dialogue connects: implicit TLS on port 465, STARTTLS everywhere else.
struct Endpoint {
    QString host;
    quint16 port = 0;
    bool implicitTLS = false;
};

// What the server accepted: the message's identity and how its text parts travelled, from which
// OutgoingMIMEMessage::buildStored() lays out the same message again for the Sent mailbox.
struct Submission {
    OutgoingMIMEMessage::Identity identity;
    OutgoingMIMEMessage::Transport transport = OutgoingMIMEMessage::Transport::eightBit;
};

// The whole send: checks the attachment budget, the account's address, every recipient and header
// value before any connection is made, builds the message, and submits it to the account's SMTP server. Returns
// once the server has accepted the message; a failure after that acceptance is not reported,
// since the caller would send it again.
Submission send(const MailAccount &account, const MailAuthSession &auth, const OutgoingMail &mail);

// A message ready for DATA, and whether it holds a part declared 8bit. With `write` set, the text
// is laid out piece by piece into the connection in place of `text`, so it never exists whole.
struct MessageText {
    QByteArray text;
    bool eightBit = false;
    std::function<void(const OutgoingMIMEMessage::PieceSink &)> write{};
};
// The message for DATA, asked for once the last EHLO reply has said whether the server takes 8bit
// data (8BITMIME, RFC 6152).
using MessageForServer = std::function<MessageText(bool serverTakesEightBit)>;

// The dialogue alone: greeting, EHLO, STARTTLS and EHLO again unless the endpoint is implicit TLS,
// sign-in, MAIL FROM the account's address (with BODY=8BITMIME when the message holds an 8bit part
// and the server advertised the extension), one RCPT per recipient, DATA and the message, QUIT.
// `recipients` may be empty: the send then fails after sign-in with "No valid recipient email
// address was found.".
void submit(const Endpoint &endpoint, const MailAccount &account, const MailAuthSession &auth,
            const QStringList &recipients, const MessageForServer &message);

// The message text that send() writes after DATA to a server that takes 8bit data.
QByteArray buildMessage(const MailAccount &account, const OutgoingMail &mail);


// The session's guard on each MAIL FROM and RCPT TO address: the address trimmed, or
// protocolError("Invalid email address.") for whatever AddressList::validAddress refuses (an empty
// address, and any holding CR, LF, NUL, "<" or ">", among them). send() checks with the same rule
// before connecting, so there the guard never fires.
QString sanitizeAddress(QStringView address);

// Why an outgoing server would not take mail from the account, each sentence naming the server
// and port. The stage says how far the dialogue got, so a caller trying several ports can report
// the one that came closest.
struct CheckFailure {
    enum class Stage { connecting, greeting, signingIn };
    Stage stage = Stage::connecting;
    QString sentence;
};

// The dialogue of a send up to the sign-in, and QUIT instead of a message: greeting, EHLO,
// STARTTLS and EHLO again unless the endpoint is implicit TLS, sign-in. Nothing when the server
// signed the account in. Blocks like send().
std::optional<CheckFailure> check(const Endpoint &endpoint, const MailAccount &account, const MailAuthSession &auth);

// What a check of several ports found: the first port that signed the account in, or the
// sentence of the failure that came furthest (the earlier port's on a tie).
struct PortCheck {
    std::optional<quint16> port;
    QString problem;
};
// Checks `host` on each port in turn (implicit TLS on 465, STARTTLS on any other, as send() picks)
// and stops at the first that signs in, or at a refused sign-in, which another port of the same
// server would refuse too.
PortCheck checkPorts(const QString &host, const QList<quint16> &ports, const MailAccount &account,
                     const MailAuthSession &auth);

// Signs in on a session past EHLO: the app password with AUTH PLAIN and then AUTH LOGIN, an
// access token with AUTH XOAUTH2.
void authenticate(SMTPSession &session, const MailAccount &account, const MailAuthSession &auth,
                  const QString &host);

} // namespace SMTPClient

} // namespace tavix
