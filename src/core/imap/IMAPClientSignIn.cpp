// Sign-in over the session's channel (LOGIN, AUTHENTICATE PLAIN, XOAUTH2) and the judgement of
// tagged replies.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/model/MailCredentials.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "core/base/TextSemantics.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <chrono>

namespace tavix {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration sendLimit = 20s;

QString providerName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
        return QStringLiteral("Gmail");
    case MailProvider::outlook:
        return QStringLiteral("Outlook");
    case MailProvider::icloud:
    case MailProvider::yahoo:
    case MailProvider::custom:
        break;
    }
    return QStringLiteral("The mail server");
}

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(start, end - start).toString();
}

QString jsonString(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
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
        OAuthProviderSettings::requireTokenRecipient(account.provider, m_connection.peerHost());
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
    const QString tag = nextTag();
    const Reply reply = exchange(tag, login);
    if (reply.status == IMAPWire::Status::ok)
        return true;
    if (signInFailed(reply.bytes, tag))
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::appPassword);
    return false;
}

bool IMAPClient::authenticatePlain(const QString &user, const QString &password, MailProvider provider)
{
    // NUL separates the fields of the payload, so one inside a field would move the boundary.
    refuseIfUnsendable(user, IMAPWire::Argument::userName);
    refuseIfUnsendable(password, IMAPWire::Argument::password);
    const QByteArray payload = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
    const QByteArray response = payload.toBase64();

    const QString tag = nextTag();
    sendBytes(QByteArray(tag.toUtf8() + " AUTHENTICATE PLAIN " + response + "\r\n"), sendLimit);
    Reply reply = readReply(tag, true);
    if (reply.status == IMAPWire::Status::ok)
        return true;
    if (reply.end == IMAPWire::ReplyReader::State::continuation) {
        // A server that ignores the initial response asks for it again.
        sendBytes(QByteArray(response + "\r\n"), sendLimit);
        reply = readReply(tag, false);
        if (reply.status == IMAPWire::Status::ok)
            return true;
    }
    if (signInFailed(reply.bytes, tag))
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::appPassword);
    return false;
}

bool IMAPClient::authenticateXOAUTH2(const QString &user, const QString &accessToken, MailProvider provider)
{
    refuseIfUnsendable(user, IMAPWire::Argument::userName);
    const QByteArray payload = "user=" + user.toUtf8() + "\x01" + "auth=Bearer " + accessToken.toUtf8() + "\x01\x01";

    const QString tag = nextTag();
    sendBytes(QByteArray(tag.toUtf8() + " AUTHENTICATE XOAUTH2 " + payload.toBase64() + "\r\n"), sendLimit);
    Reply reply = readReply(tag, true);
    if (reply.status == IMAPWire::Status::ok)
        return true;
    const std::optional<QString> challenge = decodeXOAUTH2Challenge(QString::fromUtf8(reply.bytes));
    if (reply.end == IMAPWire::ReplyReader::State::continuation) {
        // The error report comes as a challenge; an empty response lets the server end the exchange.
        sendBytes("\r\n", sendLimit);
        reply = readReply(tag, false);
        if (reply.status == IMAPWire::Status::ok)
            return true;
        if (challenge)
            throw MailClientError::protocolError(*challenge);
        if (const std::optional<QString> late = decodeXOAUTH2Challenge(QString::fromUtf8(reply.bytes)))
            throw MailClientError::protocolError(*late);
    } else if (challenge) {
        throw MailClientError::protocolError(*challenge);
    }

    const QString text = QString::fromUtf8(reply.bytes);
    const bool refused = reply.status == IMAPWire::Status::no || reply.status == IMAPWire::Status::bad
        || signInFailed(reply.bytes, tag);
    if (!refused)
        return false;
    const QString serverSaid = sanitizeProtocolError(text);
    if (serverSaid.isEmpty())
        throw MailClientError::authenticationFailed(provider, MailAuthMethod::oauth);
    throw MailClientError::protocolError(providerName(provider) + QStringLiteral(" rejected the OAuth sign-in for ")
                                         + user + QStringLiteral(". Server said: ") + serverSaid);
}

std::optional<QString> IMAPClient::decodeXOAUTH2Challenge(QStringView replyText) const
{
    const qsizetype marker = replyText.lastIndexOf(u"+ ");
    if (marker < 0)
        return std::nullopt;
    QStringView rest = replyText.sliced(marker + 2);
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'\r' || rest[i] == u'\n') {
            rest = rest.first(i);
            break;
        }
    }
    const QString encoded = trimmedSpacesAndTabs(rest);
    if (encoded.isEmpty())
        return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(*decoded, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;

    const QString status = jsonString(json.object(), QLatin1String("status"));
    const QString scope = jsonString(json.object(), QLatin1String("scope"));
    QStringList parts;
    if (!status.isEmpty())
        parts.append(QStringLiteral("status ") + status);
    if (!scope.isEmpty())
        parts.append(QStringLiteral("scope: ") + scope);
    const QString detail = parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
    QString hint;
    if (status == u"400")
        hint = QStringLiteral(" The token is malformed or the mail scopes weren't included.");
    else if (status == u"401")
        hint = QStringLiteral(" The token was rejected \u2014 the IMAP/SMTP scopes (IMAP.AccessAsUser.All) likely "
                              "weren't granted, or IMAP is turned off for this mailbox.");
    return providerName(m_activeProvider) + QStringLiteral(" rejected the OAuth sign-in token") + detail + u'.' + hint;
}

void IMAPClient::throwIfCommandFailed(QByteArrayView reply, const QString &tag) const
{
    const std::optional<QString> failure = IMAPWire::taggedFailureLine(reply, tag.toUtf8());
    if (!failure)
        return;
    if (isAuthenticationFailure(*failure))
        throw MailClientError::authenticationFailed(m_activeProvider, m_activeAuthMethod);
    throw MailClientError::protocolError(sanitizeProtocolError(*failure));
}

bool IMAPClient::signInFailed(QByteArrayView reply, const QString &tag)
{
    // Only the status line counts: the rest of a reply may quote anything, a message's text included.
    const std::optional<QString> failure = IMAPWire::taggedFailureLine(reply, tag.toUtf8());
    return failure && isAuthenticationFailure(*failure);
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
