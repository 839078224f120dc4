#include "core/smtp/SMTPClient.h"

#include "core/mime/AddressList.h"
#include "core/model/AttachmentLimits.h"
#include "core/model/MailClientError.h"
#include "core/model/MailCredentials.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "core/smtp/SMTPSession.h"



namespace tavix::SMTPClient {

namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration replyLimit = 45s;
constexpr Clock::Duration messageReplyLimit = 120s;

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString command(SMTPSession &session, const QString &line, const QString &host,
                Clock::Duration limit = replyLimit)
{
    session.write(line);
    const QString reply = session.readResponse(limit);
    SMTPSession::requireSuccess(reply, host);
    return reply;
}

// The reply, whose lines list the server's extensions.
QString ehlo(SMTPSession &session, const QString &host)
{
    return command(session, QStringLiteral("EHLO localhost\r\n"), host);
}

std::optional<int> codeOf(const QString &reply)
{
    return SMTPSession::responseCode(reply);
}

// A sign-in step that must succeed. A challenge there (XOAUTH2 reports its failures as one) is
// answered with an empty response to end the exchange, so the next command is never taken for a
// SASL response, and the account's sign-in error is reported.
void requireSignedIn(SMTPSession &session, const QString &reply, const MailAccount &account, const QString &host)
{
    const auto code = codeOf(reply);
    if (code && *code >= 300 && *code <= 399) {
        session.write(QStringLiteral("\r\n"));
        session.readResponse(replyLimit);
        throw MailClientError::authenticationFailed(account.provider, account.authMethod);
    }
    SMTPSession::requireSuccess(reply, host);
}

} // namespace

QString sanitizeAddress(QStringView address)
{
    if (const auto valid = AddressList::validAddress(address))
        return *valid;
    throw MailClientError::protocolError(QStringLiteral("Invalid email address."));
}

QByteArray buildMessage(const MailAccount &account, const OutgoingMail &mail)
{
    return OutgoingMIMEMessage::build(account, mail);
}

Submission send(const MailAccount &account, const MailAuthSession &auth, const OutgoingMail &mail)
{
    qint64 total = 0;
    for (const ComposeAttachment &attachment : mail.attachments)
        total += attachment.size();
    if (const auto refusal = AttachmentLimits::validateTotal(0, total))
        throw MailClientError::protocolError(*refusal);

    // Every address of the envelope passes the session's own rule here, before any connection:
    // an address refused only after signing in would cost the user a round trip to learn of it.
    const QStringList envelope = OutgoingMIMEMessage::envelopeRecipients(mail);
    OutgoingMIMEMessage::envelopeSender(account);
    // Checked before connecting, so a header value that cannot be sent never costs a round trip.
    OutgoingMIMEMessage::check(account, mail);
    const bool eightBit = OutgoingMIMEMessage::hasEightBitPart(mail);
    Submission submission{OutgoingMIMEMessage::newIdentity(account)};
    submit({account.resolvedSMTPHost(), account.smtpPort, account.smtpPort == 465}, account, auth, envelope,
           [&](bool serverTakesEightBit) -> MessageText {
               // Laid out straight into the connection: a message near the attachment budget is
               // never held as a whole Base64 text besides its attachments.
               const bool asEightBit = serverTakesEightBit || !eightBit;
               submission.transport =
                   asEightBit ? OutgoingMIMEMessage::Transport::eightBit : OutgoingMIMEMessage::Transport::sevenBit;
               return {{}, asEightBit && eightBit,
                       [&account, &mail, &submission](const OutgoingMIMEMessage::PieceSink &sink) {
                           OutgoingMIMEMessage::write(account, mail, submission.transport, sink,
                                                      OutgoingMIMEMessage::defaultPieceSize, submission.identity);
                       }};
           });
    return submission;
}

void authenticate(SMTPSession &session, const MailAccount &account, const MailAuthSession &auth, const QString &host)
{
    const QString user = MailCredentials::normalizeEmail(account.email);
    if (auth.kind() == MailAuthSession::Kind::oauth) {
        OAuthProviderSettings::requireTokenRecipient(account.provider, host);
        const QByteArray initial = "user=" + user.toUtf8() + "\x01" + "auth=Bearer " + auth.secret().toUtf8() + "\x01\x01";
        session.write(QStringLiteral("AUTH XOAUTH2 ") + base64(initial) + QStringLiteral("\r\n"));
        requireSignedIn(session, session.readResponse(replyLimit), account, host);
        return;
    }

    const QString password = MailCredentials::normalizePassword(auth.secret(), account.provider);
    const QByteArray plain = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
    session.write(QStringLiteral("AUTH PLAIN ") + base64(plain) + QStringLiteral("\r\n"));
    const QString plainReply = session.readResponse(replyLimit);
    if (codeOf(plainReply) == 235)
        return;
    if (const auto code = codeOf(plainReply); code && *code >= 300 && *code <= 399) {
        // A server that wants more than the initial response gets an empty one, which ends the
        // exchange before LOGIN is tried.
        session.write(QStringLiteral("\r\n"));
        session.readResponse(replyLimit);
    }

    session.write(QStringLiteral("AUTH LOGIN\r\n"));
    if (codeOf(session.readResponse(replyLimit)) != 334)
        throw MailClientError::authenticationFailed(account.provider, account.authMethod);
    session.write(base64(user.toUtf8()) + QStringLiteral("\r\n"));
    if (codeOf(session.readResponse(replyLimit)) != 334)
        throw MailClientError::authenticationFailed(account.provider, account.authMethod);
    session.write(base64(password.toUtf8()) + QStringLiteral("\r\n"));
    requireSignedIn(session, session.readResponse(replyLimit), account, host);
}

namespace {

QString withPeriod(QString sentence)
{
    if (!sentence.endsWith(u'.') && !sentence.endsWith(u'!') && !sentence.endsWith(u'?'))
        sentence.append(u'.');
    return sentence;
}

bool timedOut(const MailClientError &error)
{
    return error.errorCase() == MailClientError::Case::networkUnavailable
        && error.sentence().contains(QLatin1String("timed out"));
}

// The sentence of a check that failed at `stage`. Connecting failures already name the server.
QString checkSentence(CheckFailure::Stage stage, const MailClientError &error, const Endpoint &endpoint)
{
    const QString server = SMTPSession::serverName(endpoint.host, endpoint.port);
    if (stage == CheckFailure::Stage::connecting || error.sentence().startsWith(server))
        return error.errorDescription();
    if (timedOut(error))
        return server + QStringLiteral(" did not answer in time.");
    // Abandoned by the caller, not refused by the server.
    if (error.sentence() == QLatin1String("Connection was interrupted. Try again."))
        return error.errorDescription();
    if (stage == CheckFailure::Stage::signingIn
        && (error.errorCase() == MailClientError::Case::authenticationFailed
            || error.errorCase() == MailClientError::Case::protocolError))
        return server + QStringLiteral(" refused the sign-in. Check your email address and password.");
    if (error.errorCase() == MailClientError::Case::protocolError)
        return server + QStringLiteral(" answered: ") + withPeriod(error.sentence());
    return server + QStringLiteral(" closed the connection.");
}

} // namespace

std::optional<CheckFailure> check(const Endpoint &endpoint, const MailAccount &account, const MailAuthSession &auth)
{
    CheckFailure::Stage stage = CheckFailure::Stage::connecting;
    try {
        SMTPSession session;
        const QString &host = endpoint.host;
        session.connect(host, endpoint.port, endpoint.implicitTLS);
        stage = CheckFailure::Stage::greeting;
        SMTPSession::requireSuccess(session.readResponse(replyLimit), host);
        ehlo(session, host);
        if (!endpoint.implicitTLS) {
            command(session, QStringLiteral("STARTTLS\r\n"), host);
            session.startTLS(host);
            ehlo(session, host);
        }
        stage = CheckFailure::Stage::signingIn;
        authenticate(session, account, auth, host);
        // Signed in is all the check asks; how the server takes its leave changes nothing.
        try {
            session.write(QStringLiteral("QUIT\r\n"));
            session.readResponse(replyLimit);
        } catch (const MailClientError &) {
        }
        return std::nullopt;
    } catch (...) {
        const MailClientError error = MailClientError::mapNetworkError(std::current_exception(), endpoint.host);
        return CheckFailure{stage, checkSentence(stage, error, endpoint)};
    }
}

PortCheck checkPorts(const QString &host, const QList<quint16> &ports, const MailAccount &account,
                     const MailAuthSession &auth)
{
    std::optional<CheckFailure> furthest;
    for (const quint16 port : ports) {
        std::optional<CheckFailure> failure = check({host, port, port == 465}, account, auth);
        if (!failure)
            return {port, QString()};
        if (!furthest || failure->stage > furthest->stage)
            furthest = std::move(failure);
        if (furthest->stage == CheckFailure::Stage::signingIn)
            break;
    }
    if (!furthest)
        return {std::nullopt, QStringLiteral("No SMTP server is configured for this account.")};
    return {std::nullopt, furthest->sentence};
}

void submit(const Endpoint &endpoint, const MailAccount &account, const MailAuthSession &auth,
            const QStringList &recipients, const MessageForServer &message)
{
    SMTPSession session;
    const QString &host = endpoint.host;
    session.connect(host, endpoint.port, endpoint.implicitTLS);

    SMTPSession::requireSuccess(session.readResponse(replyLimit), host);
    QString extensions = ehlo(session, host);
    if (!endpoint.implicitTLS) {
        // Always asked for, advertised or not: there is no way on without TLS.
        command(session, QStringLiteral("STARTTLS\r\n"), host);
        session.startTLS(host);
        // Only what the server lists inside TLS counts (RFC 3207 4.2).
        extensions = ehlo(session, host);
    }
    authenticate(session, account, auth, host);

    if (recipients.isEmpty())
        throw MailClientError::protocolError(QStringLiteral("No valid recipient email address was found."));
    const bool takesEightBit = SMTPSession::advertises(extensions, u"8BITMIME");
    const MessageText text = message(takesEightBit);
    const QString body = takesEightBit && text.eightBit ? QStringLiteral(" BODY=8BITMIME") : QString();
    command(session, QStringLiteral("MAIL FROM:<") + sanitizeAddress(account.email) + u'>' + body + QStringLiteral("\r\n"),
            host);
    for (const QString &recipient : recipients)
        command(session, QStringLiteral("RCPT TO:<") + sanitizeAddress(recipient) + QStringLiteral(">\r\n"), host);
    command(session, QStringLiteral("DATA\r\n"), host);
    if (text.write)
        text.write([&session](QByteArrayView piece) { session.write(piece); });
    else
        session.write(QByteArrayView(text.text));
    SMTPSession::requireSuccess(session.readResponse(messageReplyLimit), host);

    // The server has the message now. Whatever happens to QUIT, reporting a failure would only
    // make the caller send it a second time.
    try {
        session.write(QStringLiteral("QUIT\r\n"));
        session.readResponse(replyLimit);
    } catch (const MailClientError &) {
    }
}

} // namespace tavix::SMTPClient
