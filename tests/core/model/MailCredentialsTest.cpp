#include "core/model/MailAuthModels.h"
#include "core/model/MailCredentials.h"

#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

namespace mail_credentials_test {

using namespace tavix;

TEST(MailCredentials, NormalizeEmailTrimsThenLowerCases)
{
    EXPECT_EQ(MailCredentials::normalizeEmail(u" \tAda@Example.COM\n"), QStringLiteral("ada@example.com"));
    EXPECT_EQ(MailCredentials::normalizeEmail(u"\u00a0USER@HOST\u2028"), QStringLiteral("user@host"));
    EXPECT_EQ(MailCredentials::normalizeEmail(u""), QString());
}

// Length counts user-perceived characters, so a combining mark does not make "a@b" long enough.
TEST(MailCredentials, NormalizedAddressNeedsAnAtAndMoreThanThreeCharacters)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("  Ada@Example.COM \n"), QStringLiteral("ada@example.com")},
        {QStringLiteral("a@bc"), QStringLiteral("a@bc")},
        {QStringLiteral("@@@@"), QStringLiteral("@@@@")},
        {QStringLiteral(" A@B "), std::nullopt},
        {QStringLiteral("a@b\u0301"), std::nullopt},
        {QStringLiteral("ada.example.com"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[typed, address] : cases)
        EXPECT_EQ(MailCredentials::normalizedAddress(typed), address) << typed.toStdString();
}

TEST(MailCredentials, GmailAppPasswordsLoseInnerSpaces)
{
    EXPECT_EQ(MailCredentials::normalizePassword(u" abcd efgh\tijkl\nmnop ", MailProvider::gmail),
              QStringLiteral("abcdefghijklmnop"));
    EXPECT_EQ(MailCredentials::normalizePassword(u"abcd\u00a0efgh", MailProvider::gmail), QStringLiteral("abcdefgh"));
    for (const MailProvider provider : {MailProvider::outlook, MailProvider::icloud, MailProvider::yahoo,
                                        MailProvider::custom})
        EXPECT_EQ(MailCredentials::normalizePassword(u"  pass word \r\n", provider), QStringLiteral("pass word"));
}

TEST(MailProviderSetupNote, EveryProviderHasOne)
{
    for (const MailProvider provider : {MailProvider::gmail, MailProvider::outlook, MailProvider::icloud,
                                        MailProvider::yahoo, MailProvider::custom})
        EXPECT_FALSE(setupNote(provider).value_or(QString()).isEmpty()) << rawValue(provider).toStdString();
    EXPECT_EQ(setupNote(MailProvider::custom), QStringLiteral("Enter your IMAP email address and password."));
    EXPECT_EQ(setupNote(MailProvider::gmail),
              QStringLiteral("Sign in with Google for Gmail IMAP/SMTP (recommended), or use a Google App Password from "
                             "myaccount.google.com/apppasswords."));
    EXPECT_EQ(setupNote(MailProvider::icloud), QStringLiteral("Use an app-specific password from ") + appleAccountSiteHost()
                                                   + QStringLiteral(" \u2192 Sign-In and Security \u2192 App-Specific "
                                                                    "Passwords."));
}

TEST(MailAuthMethodEnum, BuildsOnlyFromItsRawValues)
{
    EXPECT_EQ(fromRawValue<MailAuthMethod>(u"oauth"), MailAuthMethod::oauth);
    EXPECT_EQ(fromRawValue<MailAuthMethod>(u"appPassword"), MailAuthMethod::appPassword);
    EXPECT_EQ(fromRawValue<MailAuthMethod>(u"password"), std::nullopt);
    EXPECT_EQ(fromRawValue<MailAuthMethod>(u"OAuth"), std::nullopt);
    EXPECT_EQ(rawValue(MailAuthMethod::appPassword), QStringLiteral("appPassword"));
}

TEST(MailAuthSession, CarriesItsKindAndSecret)
{
    const MailAuthSession token = MailAuthSession::oauth(QStringLiteral("ya29.token"));
    const MailAuthSession password = MailAuthSession::password(QStringLiteral("ya29.token"));
    EXPECT_EQ(token.kind(), MailAuthSession::Kind::oauth);
    EXPECT_EQ(password.kind(), MailAuthSession::Kind::password);
    EXPECT_EQ(token.secret(), password.secret());
    EXPECT_NE(token, password);
}

TEST(OAuthTokenSetJson, RoundTripsAndRequiresEveryKey)
{
    const OAuthTokenSet tokens{QStringLiteral("access"), QStringLiteral("refresh"),
                                   Date::fromReferenceSeconds(790000000.123456), QStringLiteral("ada@example.com"),
                                   QStringLiteral("https://mail.google.com/")};
    const QByteArray text = json::compact(tokens.toJson());
    EXPECT_EQ(OAuthTokenSet::fromJson(json::parseObject(text)), tokens);
    EXPECT_EQ(tokens.toJson().keys(), (QStringList{QStringLiteral("accessToken"), QStringLiteral("email"),
                                                    QStringLiteral("expiry"), QStringLiteral("refreshToken"),
                                                    QStringLiteral("scope")}));
    for (const QString &key : tokens.toJson().keys()) {
        QJsonObject object = tokens.toJson();
        object.remove(key);
        try {
            OAuthTokenSet::fromJson(object);
            FAIL() << key.toStdString();
        } catch (const StoredFormError &error) {
            EXPECT_EQ(error.key(), key);
        }
    }
}

} // namespace mail_credentials_test
