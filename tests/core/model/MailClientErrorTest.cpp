/*
 * Fixes the sentences shown to the user for mail errors and the rules that turn other exceptions
 * into such errors. One table lists each error with its sentence and whether it may be retried.
 * Three more tables feed one mapping test with socket errors, errors known only by their text, and
 * mail errors that are already in final form. The remaining tests check that provider and sign-in
 * method survive both a clone and rethrow and the mapping, which the sentence alone cannot prove.
 */
#include "core/model/MailClientError.h"

#include "platform/NetworkError.h"

#include <gmock/gmock.h>

#include <QUnhandledException>

#include <stdexcept>

namespace mail_client_error_test {

using namespace tavix;

namespace {

using Provider = std::optional<MailProvider>;
using Method = std::optional<MailAuthMethod>;

// An error with the exact sentence and the retry answer expected of it. The name is used for test
// output only.
struct SentenceCase {
    const char *name;
    MailClientError error;
    const char *sentence;
    bool retryable;
};

// Prints the name alone, so that a failing row is listed by it and not as a dump of the struct's
// bytes.
void PrintTo(const SentenceCase &c, std::ostream *os)
{
    *os << c.name;
}

// Converts to UTF-8, so a sentence with the arrow U+2192 can be compared with the plain literals
// of the tables.
std::string sentenceOf(const MailClientError &error)
{
    return error.errorDescription().toStdString();
}

} // namespace

class MailClientErrorSentence : public testing::TestWithParam<SentenceCase> {};

TEST_P(MailClientErrorSentence, IsFixedAndDecidesRetrying)
{
    const SentenceCase &c = GetParam();
    EXPECT_EQ(sentenceOf(c.error), c.sentence);
    // what() must give the same text as errorDescription(), so code that catches only
    // std::exception reports the same sentence.
    EXPECT_STREQ(c.error.what(), c.sentence);
    EXPECT_EQ(c.error.isRetryable(), c.retryable);
}

// Just networkUnavailable and connectionFailed are retryable; the protocol, password and sign-in
// errors are not. A missing method reads like an app password, as the two Gmail rows with the same
// sentence show, and a missing provider reads like a custom one. With both missing, the general
// sentence about address and password is used.
INSTANTIATE_TEST_SUITE_P(
    Table, MailClientErrorSentence,
    testing::Values(
        SentenceCase{"networkUnavailable", MailClientError::networkUnavailable(QStringLiteral("Offline.")), "Offline.",
                     true},
        SentenceCase{"protocolError", MailClientError::protocolError(QStringLiteral("A1 NO nope")), "A1 NO nope", false},
        SentenceCase{"connectionFailed", MailClientError::connectionFailed(), "Could not connect to the mail server.",
                     true},
        SentenceCase{"missingStoredPassword", MailClientError::missingStoredPassword(),
                     "Sign-in credentials are not saved on this computer. Reconnect the account in Settings.", false},
        SentenceCase{"gmailOAuth", MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::oauth),
                     "Google sign-in failed. Open Settings \u2192 Accounts and reconnect with Google.", false},
        SentenceCase{"gmailPassword",
                     MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::appPassword),
                     "Gmail sign-in failed. Use Google sign-in, or your full email and a Google App Password.", false},
        SentenceCase{"gmailNoMethod", MailClientError::authenticationFailed(MailProvider::gmail, Method()),
                     "Gmail sign-in failed. Use Google sign-in, or your full email and a Google App Password.", false},
        SentenceCase{"outlookOAuth",
                     MailClientError::authenticationFailed(MailProvider::outlook, MailAuthMethod::oauth),
                     "Microsoft sign-in succeeded but Outlook rejected mail access. Reconnect from Settings \u2192 "
                     "Accounts, or use an app password instead.",
                     false},
        SentenceCase{"outlookPassword",
                     MailClientError::authenticationFailed(MailProvider::outlook, MailAuthMethod::appPassword),
                     "Outlook sign-in failed. If you use 2FA, create an app password in your Microsoft account security "
                     "settings.",
                     false},
        SentenceCase{"icloudOAuth", MailClientError::authenticationFailed(MailProvider::icloud, MailAuthMethod::oauth),
                     "iCloud sign-in failed. Reconnect from Settings \u2192 Accounts, or use an app-specific password "
                     "instead.",
                     false},
        SentenceCase{"icloudPassword",
                     MailClientError::authenticationFailed(MailProvider::icloud, MailAuthMethod::appPassword),
                     "iCloud sign-in failed. Use your Apple ID email and an app-specific password from "
                     "appleid.apple.com.",
                     false},
        SentenceCase{"yahooOAuth", MailClientError::authenticationFailed(MailProvider::yahoo, MailAuthMethod::oauth),
                     "Yahoo sign-in failed. Reconnect from Settings \u2192 Accounts, or use an app password instead.",
                     false},
        SentenceCase{"yahooPassword",
                     MailClientError::authenticationFailed(MailProvider::yahoo, MailAuthMethod::appPassword),
                     "Yahoo sign-in failed. Generate an app password in Yahoo Account Security if you use 2FA.", false},
        SentenceCase{"customOAuth", MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::oauth),
                     "Sign-in failed. Reconnect the account from Settings \u2192 Accounts.", false},
        SentenceCase{"noProviderOAuth", MailClientError::authenticationFailed(Provider(), MailAuthMethod::oauth),
                     "Sign-in failed. Reconnect the account from Settings \u2192 Accounts.", false},
        SentenceCase{"customPassword",
                     MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword),
                     "Authentication failed. Check your email address and password.", false},
        SentenceCase{"nothingGiven", MailClientError::authenticationFailed(Provider(), Method()),
                     "Authentication failed. Check your email address and password.", false}));

// QFuture carries an exception to another thread by calling clone() and later raise() through the
// QException base, and the test takes the same two steps.
TEST(MailClientErrorThreads, CrossesAQtFutureIntact)
{
    try {
        // The clone is allocated on the heap and owned by the caller, hence the unique_ptr. It is
        // held as the base class on purpose, so that raise() has to be dispatched virtually.
        const std::unique_ptr<QException> copy(
            MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::oauth).clone());
        // Without an override, raise() would throw a plain QException. The handler below would not
        // match it and the provider and method would be lost.
        copy->raise();
        FAIL();
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed);
        EXPECT_EQ(error.provider(), MailProvider::gmail);
        EXPECT_EQ(error.authMethod(), MailAuthMethod::oauth);
    }
}

namespace {

// Contains the host, so it fits only those rows that pass exactly "imap.example.com".
const char *const unreachable = "Can't reach imap.example.com. Check your internet connection and try again.";
// Takes the place of the sentence above when the host is empty or only whitespace, as there is no
// name to show.
const char *const noServer = "No IMAP server is configured for this account.";
const char *const interrupted = "Connection was interrupted. Try again.";
// Does not depend on the host: the "temporaryError" row passes an empty one and still expects this
// sentence.
const char *const offline = "No internet connection. Showing saved mail until you're back online.";

// The error comes from a function returning an exception_ptr, so a row can also supply a thrown
// int or a null pointer, which no common exception type could express.
struct MapCase {
    const char *name;
    std::function<std::exception_ptr()> error;
    const char *host;
    MailClientError::Case expectedCase;
    const char *sentence;
};

void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.name;
}

// Wraps an error in a function that makes a new exception_ptr on each call. E is deduced from the
// argument and the copy is captured by value, so the exception keeps its concrete type and a
// handler for that type can catch it.
template <typename E>
std::function<std::exception_ptr()> thrown(E error)
{
    return [error] { return std::make_exception_ptr(error); };
}

// Takes the kind from NetworkError::kindFor instead of naming it, so the rows cover the
// classification of socket errors together with the mapping.
NetworkError socketError(QAbstractSocket::SocketError error, const char *description)
{
    return NetworkError(NetworkError::kindFor(error), QString::fromUtf8(description), error);
}

using Case = MailClientError::Case;

} // namespace

class MailClientErrorMapping : public testing::TestWithParam<MapCase> {};

// Checks the case as well as the sentence, because the case decides whether the error may be
// retried.
TEST_P(MailClientErrorMapping, GivesTheUsersSentence)
{
    const MapCase &c = GetParam();
    const MailClientError mapped = MailClientError::mapNetworkError(c.error(), QString::fromUtf8(c.host));
    EXPECT_EQ(mapped.errorCase(), c.expectedCase);
    EXPECT_EQ(sentenceOf(mapped), c.sentence);
}

// Errors recognised by kind. An aborted operation counts as interrupted, an unknown host as
// unreachable, and a lost or temporarily failing network as offline. Refused, timed-out, closed
// and failed TLS connections become protocol errors that keep their own description. The host "
// \n" counts as none, which turns the unreachable sentence into the one about a missing server.
INSTANTIATE_TEST_SUITE_P(
    NetworkErrors, MailClientErrorMapping,
    testing::Values(
        MapCase{"cancelled", thrown(NetworkError(NetworkError::Kind::Cancelled, QStringLiteral("Aborted"))),
                "imap.example.com", Case::networkUnavailable, interrupted},
        MapCase{"socketOperationError", thrown(socketError(QAbstractSocket::OperationError, "Operation on socket is not permitted in this state")),
                "imap.example.com", Case::networkUnavailable, interrupted},
        MapCase{"hostNotFound", thrown(socketError(QAbstractSocket::HostNotFoundError, "Host not found")),
                "imap.example.com", Case::networkUnavailable, unreachable},
        MapCase{"hostNotFoundWithoutHost", thrown(socketError(QAbstractSocket::HostNotFoundError, "Host not found")),
                " \n", Case::networkUnavailable, noServer},
        MapCase{"networkDown", thrown(socketError(QAbstractSocket::NetworkError, "Network unreachable")),
                "imap.example.com", Case::networkUnavailable, offline},
        MapCase{"temporaryError", thrown(socketError(QAbstractSocket::TemporaryError, "Temporary failure")), "",
                Case::networkUnavailable, offline},
        MapCase{"connectionRefused",
                thrown(socketError(QAbstractSocket::ConnectionRefusedError, "Connection refused")),
                "imap.example.com", Case::protocolError, "Connection refused"},
        MapCase{"socketTimeout", thrown(socketError(QAbstractSocket::SocketTimeoutError, "Socket operation timed out")),
                "imap.example.com", Case::protocolError, "Socket operation timed out"},
        MapCase{"remoteClosed",
                thrown(socketError(QAbstractSocket::RemoteHostClosedError, "The remote host closed the connection")),
                "imap.example.com", Case::protocolError, "The remote host closed the connection"},
        MapCase{"tlsHandshake",
                thrown(NetworkError(NetworkError::Kind::TlsFailed,
                                    QStringLiteral("The certificate is self-signed, and untrusted"),
                                    QAbstractSocket::SslHandshakeFailedError,
                                    {QSslError(QSslError::SelfSignedCertificate)})),
                "imap.example.com", Case::protocolError, "The certificate is self-signed, and untrusted"}));

// Errors recognised by their text, ignoring case and accepting both "canceled" and "cancelled".
// Text that matches no phrase is passed on with its capitals, as "Broken Pipe" shows. Whitespace
// decides only whether a host is present: " imap.example.com" is inserted untrimmed, which gives
// the two spaces after "reach". A QUnhandledException is opened and the error inside it mapped,
// while an int and a null pointer share one fixed sentence.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, MailClientErrorMapping,
    testing::Values(
        MapCase{"operationCanceledPhrase", thrown(std::runtime_error("The Operation Canceled by peer")),
                "imap.example.com", Case::networkUnavailable, interrupted},
        MapCase{"operationCancelledPhrase",
                thrown(NetworkError(NetworkError::Kind::Other, QStringLiteral("operation cancelled"))), "",
                Case::networkUnavailable, interrupted},
        MapCase{"hostnamePhrase", thrown(std::runtime_error("A server with the specified hostname could not be found.")),
                "imap.example.com", Case::networkUnavailable, unreachable},
        MapCase{"hostnamePhraseNoHost",
                thrown(std::runtime_error("A server with the specified hostname could not be found.")), "",
                Case::networkUnavailable, noServer},
        MapCase{"cannotFindHostPhrase", thrown(std::runtime_error("Cannot find the host")), "imap.example.com",
                Case::networkUnavailable, unreachable},
        MapCase{"curlPhrase", thrown(std::runtime_error("Could not resolve host: imap.example.com")), "  ",
                Case::networkUnavailable, noServer},
        MapCase{"hostKeptAsGiven", thrown(socketError(QAbstractSocket::HostNotFoundError, "Host not found")),
                " imap.example.com", Case::networkUnavailable,
                "Can't reach  imap.example.com. Check your internet connection and try again."},
        MapCase{"anythingElse", thrown(std::runtime_error("Broken Pipe")), "imap.example.com", Case::protocolError,
                "Broken Pipe"},
        MapCase{"wrappedByQtConcurrent",
                thrown(QUnhandledException(std::make_exception_ptr(
                    NetworkError(NetworkError::Kind::NetworkDown, QStringLiteral("Network unreachable"))))),
                "imap.example.com", Case::networkUnavailable, offline},
        MapCase{"notAnException", [] { return std::make_exception_ptr(42); }, "imap.example.com", Case::protocolError,
                "The mail server connection failed for an unknown reason."},
        MapCase{"nullPointer", [] { return std::exception_ptr(); }, "imap.example.com", Case::protocolError,
                "The mail server connection failed for an unknown reason."}));

// Mail errors keep their case and sentence unless a phrase matches. In the last row a protocol
// error becomes networkUnavailable, which also makes it retryable, so the order of the rules
// affects more than the wording.
INSTANTIATE_TEST_SUITE_P(
    MailErrors, MailClientErrorMapping,
    testing::Values(
        MapCase{"authenticationPassesUnchanged",
                thrown(MailClientError::authenticationFailed(MailProvider::yahoo, MailAuthMethod::appPassword)),
                "imap.example.com", Case::authenticationFailed,
                "Yahoo sign-in failed. Generate an app password in Yahoo Account Security if you use 2FA."},
        MapCase{"connectionFailedPassesUnchanged", thrown(MailClientError::connectionFailed()), "imap.example.com",
                Case::connectionFailed, "Could not connect to the mail server."},
        MapCase{"protocolPassesUnchanged", thrown(MailClientError::protocolError(QStringLiteral("A3 BAD what"))), "",
                Case::protocolError, "A3 BAD what"},
        // The phrase rules come first, so a sentence that happens to hold one is re-mapped.
        MapCase{"phraseInsideMailError",
                thrown(MailClientError::protocolError(QStringLiteral("Server said: operation canceled"))), "",
                Case::networkUnavailable, interrupted}));

// The tables above compare only case and sentence, and different payloads can share a sentence.
// Comparing the whole error shows that provider and method are kept too. The error is passed
// directly here and not as an exception_ptr.
TEST(MailClientErrorMapping, KeepsTheAuthenticationPayload)
{
    const MailClientError mapped = MailClientError::mapNetworkError(
        MailClientError::authenticationFailed(MailProvider::outlook, MailAuthMethod::oauth), QStringLiteral("h"));
    EXPECT_EQ(mapped, MailClientError::authenticationFailed(MailProvider::outlook, MailAuthMethod::oauth));
}

} // namespace mail_client_error_test
