/*
 * Decodes a server's token refusal in stages (marker, line, Base64, JSON object), returning
 * nothing at the first stage that fails, then words whatever fields it found for the user.
 */
#include "core/imap/XOAUTH2ErrorReport.h"

#include "core/base/Tokens.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace tavix::XOAUTH2ErrorReport {

namespace {

// A missing key and a non-string value both give an empty string, so a numeric 401 is left out
// while "401" counts.
QString jsonString(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

QString serverName(MailProvider provider)
{
    // Only the providers whose own servers answer have their name in the sentence.
    const bool named = provider == MailProvider::gmail || provider == MailProvider::outlook;
    return named ? label(provider) : QStringLiteral("The mail server");
}

std::optional<QString> sentence(QStringView replyText, MailProvider provider)
{
    // Base64 may contain '+' but no space, so this match does not fall inside the encoded text.
    const qsizetype marker = replyText.lastIndexOf(u"+ ");
    if (marker < 0)
        return std::nullopt;
    QStringView rest = replyText.sliced(marker + 2);
    // Stops at the first line break, since a later reply line would spoil the strict decoding
    // below.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'\r' || rest[i] == u'\n') {
            rest = rest.first(i);
            break;
        }
    }
    const QString encoded = trimmedSpacesAndTabs(rest).toString();
    if (encoded.isEmpty())
        return std::nullopt;
    // Without the abort option Qt skips invalid characters, and ordinary prompt text could decode
    // to junk.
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
    // Status "400" with scope "mail" gives " (status 400, scope: mail)"; the leading space lives
    // here, so an empty detail leaves no gap before the full stop.
    const QString detail = parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
    QString hint;
    if (status == u"400")
        hint = QStringLiteral(" The token is malformed or the mail scopes weren't included.");
    else if (status == u"401")
        hint = QStringLiteral(" The token was rejected \u2014 the IMAP/SMTP scopes (IMAP.AccessAsUser.All) likely "
                              "weren't granted, or IMAP is turned off for this mailbox.");
    return serverName(provider) + QStringLiteral(" rejected the OAuth sign-in token") + detail + u'.' + hint;
}

} // namespace tavix::XOAUTH2ErrorReport
