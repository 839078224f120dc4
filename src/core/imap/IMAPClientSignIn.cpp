// Sign-in over the session's channel (LOGIN, AUTHENTICATE PLAIN, XOAUTH2) and the judgement of
// tagged replies.

#include "core/imap/IMAPClient.h"

#include "core/imap/XOAUTH2ErrorReport.h"
#include "core/model/MailClientError.h"
#include "core/model/MailCredentials.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <algorithm>
#include <array>

namespace tavix {

namespace {

// The response code that opens the text of a tagged status line ("A1 NO [CODE args] text"),
// upper-cased; empty when there is none (RFC 3501 7.1).
QString responseCode(QStringView statusLine)
{
    const auto skipSpaces = [&](qsizetype at) {
        while (at < statusLine.size() && statusLine[at] == u' ')
            ++at;
        return at;
    };
    qsizetype at = statusLine.indexOf(u' '); // past the tag
    if (at < 0)
        return {};
    at = statusLine.indexOf(u' ', skipSpaces(at)); // past the status word
    if (at < 0)
        return {};
    at = skipSpaces(at);
    if (at >= statusLine.size() || statusLine[at] != u'[')
        return {};
    qsizetype end = ++at;
    while (end < statusLine.size() && statusLine[end] != u' ' && statusLine[end] != u']')
        ++end;
    return text::uppercased(statusLine.sliced(at, end - at));
}

// RFC 5530's codes for credentials refused and for a user that may not sign in as another.
bool hasSignInFailureCode(QStringView statusLine)
{
    const QString code = responseCode(statusLine);
    return code == QLatin1String("AUTHENTICATIONFAILED") || code == QLatin1String("AUTHORIZATIONFAILED");
}

} // namespace

void IMAPClient::login(const MailAccount &account, const MailAuthSession &auth)
{
    setActiveAccount(account.provider, account.authMethod);
    const QString user = MailCredentials::normalizeEmail(account.email);
    refuseIfUnsendable(user, IMAPWire::Argument::userName);
    switch (auth.kind()) {
    case MailAuthSession::Kind::password: {
        const QString password = MailCredentials::normalizePassword(auth.secret(), account.provider);
        refuseIfUnsendable(password, IMAPWire::Argument::password);
        // A LOGIN refused with a sign-in failure throws here, so PLAIN never repeats a wrong password.
        if (tryLogin(user, password, account.provider) || authenticatePlain(user, password, account.provider))
            return;
        break;
    }
    case MailAuthSession::Kind::oauth:
        OAuthProviderSettings::requireTokenRecipient(account.provider, m_session.peerHost());
        if (authenticateXOAUTH2(user, auth.secret(), account.provider))
            return;
        break;
    }
    throw MailClientError::authenticationFailed(account.provider, account.authMethod);
}

bool IMAPClient::tryLogin(const QString &email, const QString &password, MailProvider provider)
{
    IMAPWire::Command login(u"LOGIN");
    login.string(email, IMAPWire::Argument::userName).string(password, IMAPWire::Argument::password);
    const QString tag = m_session.nextTag();
    const Reply reply = m_session.exchange(tag, login.pieces());
    if (reply.status == IMAPWire::Status::ok) {
        m_capabilities = IMAPWire::parseCapabilities(QString::fromUtf8(reply.bytes));
        return true;
    }
    if (signInFailed(reply, tag))
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::appPassword);
    return false;
}

bool IMAPClient::authenticatePlain(const QString &user, const QString &password, MailProvider provider)
{
    // NUL separates the fields of the payload, so one inside a field would move the boundary.
    refuseIfUnsendable(user, IMAPWire::Argument::userName);
    refuseIfUnsendable(password, IMAPWire::Argument::password);
    const QByteArray payload = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
    const QByteArray response = payload.toBase64() + "\r\n";

    const QString tag = m_session.nextTag();
    // A server that ignores the initial response asks for it again.
    const Reply reply = m_session.exchange(tag, {"AUTHENTICATE PLAIN " + response, response});
    if (reply.status == IMAPWire::Status::ok) {
        m_capabilities = IMAPWire::parseCapabilities(QString::fromUtf8(reply.bytes));
        return true;
    }
    if (signInFailed(reply, tag))
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::appPassword);
    return false;
}

bool IMAPClient::authenticateXOAUTH2(const QString &user, const QString &accessToken, MailProvider provider)
{
    refuseIfUnsendable(user, IMAPWire::Argument::userName);
    const QByteArray payload = "user=" + user.toUtf8() + "\x01" + "auth=Bearer " + accessToken.toUtf8() + "\x01\x01";

    const QString tag = m_session.nextTag();
    std::optional<QString> challenge;
    const auto readChallenge = [&](const Reply &goAhead) {
        challenge = XOAUTH2ErrorReport::sentence(QString::fromUtf8(goAhead.bytes), provider);
    };
    // The error report comes as a challenge; an empty response lets the server end the exchange.
    const Reply reply =
        m_session.exchange(tag, {"AUTHENTICATE XOAUTH2 " + payload.toBase64() + "\r\n", "\r\n"}, {}, readChallenge);
    if (reply.status == IMAPWire::Status::ok) {
        m_capabilities = IMAPWire::parseCapabilities(QString::fromUtf8(reply.bytes));
        return true;
    }
    if (!challenge)
        challenge = XOAUTH2ErrorReport::sentence(QString::fromUtf8(reply.bytes), provider);
    if (challenge)
        throw MailClientError::protocolError(*challenge);

    const QString serverSaid = sanitizeProtocolError(QString::fromUtf8(reply.bytes));
    if (serverSaid.isEmpty())
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::oauth);
    throw MailClientError::protocolError(XOAUTH2ErrorReport::serverName(provider)
                                         + QStringLiteral(" rejected the OAuth sign-in for ") + user
                                         + QStringLiteral(". Server said: ") + serverSaid);
}

void IMAPClient::throwIfCommandFailed(QByteArrayView reply, const QString &tag) const
{
    const std::optional<QString> failure = IMAPWire::taggedFailureLine(reply, tag.toUtf8());
    if (!failure)
        return;
    // Only the code counts here: the free text of any other command may name a mailbox or quote
    // the server's words for something else ("Mailbox doesn't exist: Login failed").
    if (hasSignInFailureCode(*failure))
        throw MailClientError::authenticationFailed(m_activeProvider, m_activeAuthMethod);
    throw MailClientError::protocolError(sanitizeProtocolError(*failure));
}

bool IMAPClient::signInFailed(const Reply &reply, const QString &tag)
{
    // Only the status line counts: the rest of a reply may quote anything, a message's text included.
    const std::optional<QString> failure = IMAPWire::taggedFailureLine(reply.bytes, tag.toUtf8());
    return failure && (hasSignInFailureCode(*failure) || isAuthenticationFailure(*failure));
}

bool IMAPClient::isAuthenticationFailure(QStringView statusLine)
{
    static const std::array<QLatin1String, 4> words{QLatin1String("AUTHENTICATIONFAILED"),
                                                    QLatin1String("AUTHENTICATION FAILED"),
                                                    QLatin1String("INVALID CREDENTIALS"),
                                                    QLatin1String("LOGIN FAILED")};
    const QString upper = text::uppercased(statusLine);
    return std::any_of(words.begin(), words.end(), [&](QLatin1String word) { return upper.contains(word); });
}

QString IMAPClient::sanitizeProtocolError(QStringView text)
{
    for (const QStringView line : text.split(u"\r\n")) {
        if (line.contains(u" NO ") || line.contains(u" BAD "))
            return text::trimmedWhitespaceAndNewlines(line);
    }
    return text::trimmedWhitespaceAndNewlines(text);
}

void IMAPClient::refuseIfUnsendable(QStringView text, IMAPWire::Argument argument) const
{
    if (!IMAPWire::isSendable(text))
        throw MailClientError::protocolError(IMAPWire::refusalSentence(argument));
}

} // namespace tavix
