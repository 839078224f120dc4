/*
 * Feeds raw server replies to a sign-in challenge into the error report and compares the sentence
 * meant for the user. Each row pairs a provider and a reply with the expected text, or with
 * nothing when the reply holds no usable report.
 */
#include "core/imap/XOAUTH2ErrorReport.h"

#include "TestErrors.h"

#include <gmock/gmock.h>

namespace xoauth2_error_report_test {

using namespace tavix;

namespace {

struct ChallengeCase {
    const char *name;
    MailProvider provider;
    QString reply;
    // Empty when no sentence can be made, so the caller can tell that apart from a report with a
    // status.
    std::optional<QString> sentence;
};
void PrintTo(const ChallengeCase &row, std::ostream *out) { *out << row.name; }

class XOAUTH2Challenge : public testing::TestWithParam<ChallengeCase> {};

TEST_P(XOAUTH2Challenge, BecomesTheProvidersSentence)
{
    EXPECT_EQ(XOAUTH2ErrorReport::sentence(GetParam().reply, GetParam().provider), GetParam().sentence);
}

// The first reply has a space before its line end, which must not spoil the decoding. Status 401
// from Outlook adds the scope and a hint, while status 500 from Yahoo gets the general sentence
// alone. A bare "+ " and a tagged "A002 NO" line both give nothing.
INSTANTIATE_TEST_SUITE_P(
    XOAUTH2ErrorReport, XOAUTH2Challenge,
    testing::Values(
        ChallengeCase{"Outlook401", MailProvider::outlook,
                      QStringLiteral("+ eyJzdGF0dXMiOiAiNDAxIiwgInNjaGVtZXMiOiAiQmVhcmVyIiwgInNjb3BlIjogImh0dHBzOi8vb3V0bG9v"
                                     "ay5vZmZpY2UuY29tL0lNQVAuQWNjZXNzQXNVc2VyLkFsbCJ9 \r\n"),
                      QStringLiteral("Outlook rejected the OAuth sign-in token (status 401, scope: "
                                     "https://outlook.office.com/IMAP.AccessAsUser.All). The token was rejected \u2014 "
                                     "the IMAP/SMTP scopes (IMAP.AccessAsUser.All) likely weren't granted, or IMAP is "
                                     "turned off for this mailbox.")},
        ChallengeCase{"OtherStatusHasNoHint", MailProvider::yahoo, QStringLiteral("+ eyJzdGF0dXMiOiI1MDAifQ==\r\n"),
                      QStringLiteral("The mail server rejected the OAuth sign-in token (status 500).")},
        ChallengeCase{"NotAnObject", MailProvider::gmail, QStringLiteral("+ WzEsMl0=\r\n"), std::nullopt},
        ChallengeCase{"NotBase64", MailProvider::gmail, QStringLiteral("+ not base64!\r\n"), std::nullopt},
        ChallengeCase{"EmptyContinuation", MailProvider::gmail, QStringLiteral("+ \r\n"), std::nullopt},
        ChallengeCase{"NoContinuation", MailProvider::gmail, QStringLiteral("A002 NO failed\r\n"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace xoauth2_error_report_test
