/*
 * Turns what a mail connection throws into a MailClientError, which carries a case and a sentence.
 * An exception pointer is rethrown to learn its type and then handed to the overload for
 * std::exception, which sorts it by network error kind and by wording. The case alone decides
 * whether a retry makes sense. Sign-in failures keep the provider and method instead of a
 * sentence, and their text is composed from those when it is asked for.
 */
#include "core/model/MailClientError.h"

#include "core/base/TextSemantics.h"
#include "platform/NetworkError.h"

#include <QUnhandledException>

namespace tavix {
namespace {

const QString interruptedSentence = QStringLiteral("Connection was interrupted. Try again.");
const QString offlineSentence = QStringLiteral("No internet connection. Showing saved mail until you're back online.");

// Without a configured host, advice about the internet connection would mislead, so that case gets
// its own sentence. Otherwise "imap.example.org" gives "Can't reach imap.example.org." and the
// advice.
MailClientError unreachableHost(const QString &host)
{
    if (text::trimmedWhitespaceAndNewlines(host).isEmpty())
        return MailClientError::networkUnavailable(QStringLiteral("No IMAP server is configured for this account."));
    return MailClientError::networkUnavailable(QStringLiteral("Can't reach ") + host
                                               + QStringLiteral(". Check your internet connection and try again."));
}

// The program's own error types are tried first because they hold their text as a QString; for the
// rest there is only what(), read as UTF-8.
QString descriptionOf(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const NetworkError *>(&error))
        return network->description();
    if (const auto *mail = dynamic_cast<const MailClientError *>(&error))
        return mail->errorDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

MailClientError::MailClientError(Case errorCase, QString sentence, std::optional<MailProvider> provider,
                                 std::optional<MailAuthMethod> authMethod)
    : m_case(errorCase), m_sentence(std::move(sentence)), m_provider(provider), m_authMethod(authMethod)
{
    // Done in the body because errorDescription() reads the members initialised above. Holding the
    // bytes in the object gives them its lifetime, which a pointer to the text relies on.
    m_what = errorDescription().toUtf8();
}

MailClientError MailClientError::networkUnavailable(QString sentence)
{
    return MailClientError(Case::networkUnavailable, std::move(sentence));
}

MailClientError MailClientError::authenticationFailed(std::optional<MailProvider> provider,
                                                      std::optional<MailAuthMethod> authMethod)
{
    // The sentence stays empty: errorDescription() ignores it for this case and builds the text
    // from the provider and method.
    return MailClientError(Case::authenticationFailed, QString(), provider, authMethod);
}

MailClientError MailClientError::protocolError(QString sentence)
{
    return MailClientError(Case::protocolError, std::move(sentence));
}

MailClientError MailClientError::connectionFailed()
{
    return MailClientError(Case::connectionFailed, QString());
}

MailClientError MailClientError::missingStoredPassword()
{
    return MailClientError(Case::missingStoredPassword, QString());
}

QString MailClientError::errorDescription() const
{
    switch (m_case) {
    case Case::networkUnavailable:
    case Case::protocolError:
        return m_sentence;
    case Case::authenticationFailed:
        return authenticationMessage(m_provider, m_authMethod);
    case Case::connectionFailed:
        return QStringLiteral("Could not connect to the mail server.");
    case Case::missingStoredPassword:
        return QStringLiteral("Sign-in credentials are not saved on this computer. Reconnect the account in Settings.");
    }
    return m_sentence;
}

// True where the same attempt may succeed later without the user doing anything. A rejected or
// missing password would fail again, and protocolError, which also takes the errors
// mapNetworkError() cannot place, is not repeated either.
bool MailClientError::isRetryable() const
{
    switch (m_case) {
    case Case::networkUnavailable:
    case Case::connectionFailed:
        return true;
    case Case::authenticationFailed:
    case Case::protocolError:
    case Case::missingStoredPassword:
        return false;
    }
    return false;
}

QString MailClientError::authenticationMessage(std::optional<MailProvider> provider,
                                               std::optional<MailAuthMethod> authMethod)
{
    // An absent method compares unequal to oauth, so an unknown one gets the password wording.
    const bool oauth = authMethod == MailAuthMethod::oauth;
    // An absent provider is treated as `custom` and gets the general sentence after the switch.
    switch (provider.value_or(MailProvider::custom)) {
    case MailProvider::gmail:
        return oauth ? QStringLiteral("Google sign-in failed. Open Settings \u2192 Accounts and reconnect with Google.")
                     : QStringLiteral("Gmail sign-in failed. Use Google sign-in, or your full email and a Google App "
                                      "Password.");
    case MailProvider::outlook:
        return oauth ? QStringLiteral("Microsoft sign-in succeeded but Outlook rejected mail access. Reconnect from "
                                      "Settings \u2192 Accounts, or use an app password instead.")
                     : QStringLiteral("Outlook sign-in failed. If you use 2FA, create an app password in your "
                                      "Microsoft account security settings.");
    case MailProvider::icloud:
        if (oauth)
            return QStringLiteral("iCloud sign-in failed. Reconnect from Settings \u2192 Accounts, or use an "
                                  "app-specific password instead.");
        return QStringLiteral("iCloud sign-in failed. Use your Apple ID email and an app-specific password from ")
            + appleAccountSiteHost() + QStringLiteral(".");
    case MailProvider::yahoo:
        return oauth ? QStringLiteral("Yahoo sign-in failed. Reconnect from Settings \u2192 Accounts, or use an app "
                                      "password instead.")
                     : QStringLiteral("Yahoo sign-in failed. Generate an app password in Yahoo Account Security if "
                                      "you use 2FA.");
    case MailProvider::custom:
        break;
    }
    return oauth ? QStringLiteral("Sign-in failed. Reconnect the account from Settings \u2192 Accounts.")
                 : QStringLiteral("Authentication failed. Check your email address and password.");
}

// The order of the tests matters: cancellation first, then an unknown host, then a network that is
// down, and only then the errors passed through or wrapped. The host is used just for the sentence
// about an unreachable server.
MailClientError MailClientError::mapNetworkError(const std::exception &error, const QString &host)
{
    // Null for any other exception type, which is why each test of the kind checks the pointer
    // first.
    const auto *network = dynamic_cast<const NetworkError *>(&error);
    if (network && network->kind() == NetworkError::Kind::Cancelled)
        return networkUnavailable(interruptedSentence);

    const QString description = descriptionOf(error);
    // Lower-casing lets "Operation canceled" match the phrases below, which must themselves be
    // written in lower case. This catches errors that are not a NetworkError but say the same
    // thing in words.
    const QString lowered = text::lowercased(description);
    if (lowered.contains(QLatin1String("operation canceled")) || lowered.contains(QLatin1String("operation cancelled")))
        return networkUnavailable(interruptedSentence);
    if ((network && network->kind() == NetworkError::Kind::HostNotFound)
        || lowered.contains(QLatin1String("hostname could not be found"))
        || lowered.contains(QLatin1String("cannot find the host"))
        || lowered.contains(QLatin1String("could not resolve host")))
        return unreachableHost(host);
    if (network && network->kind() == NetworkError::Kind::NetworkDown)
        return networkUnavailable(offlineSentence);

    // Comes after the wording tests, so a protocol error whose text says "could not resolve host"
    // still becomes networkUnavailable. One that matched nothing is returned whole, with its case,
    // provider and method; wrapping it as a protocolError would lose them.
    if (const auto *mail = dynamic_cast<const MailClientError *>(&error))
        return *mail;
    // The remaining network errors and foreign exceptions keep their own description, but under a
    // case that is not retried.
    return protocolError(description);
}

MailClientError MailClientError::mapNetworkError(std::exception_ptr error, const QString &host)
{
    // std::rethrow_exception() must not be given a null pointer, so this test has to come first.
    if (!error)
        return protocolError(QStringLiteral("The mail server connection failed for an unknown reason."));
    try {
        // Throwing again is how the type behind the pointer is found. The wrapper's clause must
        // stand before the one for std::exception, its base, which would otherwise take it; an
        // unwrapped pointer comes back through this function, so nested wrappers are opened too.
        std::rethrow_exception(error);
    } catch (const QUnhandledException &unhandled) {
        // A plain exception that crossed threads arrives wrapped; judge what it wraps.
        if (unhandled.exception())
            return mapNetworkError(unhandled.exception(), host);
        // A wrapper with nothing inside is judged by its own description.
        return mapNetworkError(static_cast<const std::exception &>(unhandled), host);
    } catch (const std::exception &caught) {
        return mapNetworkError(caught, host);
    } catch (...) {
        // Takes anything not derived from std::exception, such as a thrown int, which has no
        // description to show.
        return protocolError(QStringLiteral("The mail server connection failed for an unknown reason."));
    }
}

} // namespace tavix
