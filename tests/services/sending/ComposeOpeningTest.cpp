/*
 * Checks the subjects and recipients that a reply, a reply to all and a forward start with, by
 * handing small inputs straight to ComposeOpening. Two parameterised suites keep their expected
 * results in tables, one for subject prefixes and one for recipient lists, while a plain test
 * loops over rows for the single reply address. The address tests build their incoming message
 * with received, and the PrintTo overloads name the row that failed. The tests share no state, so
 * they can run in any order.
 */
#include "services/sending/ComposeOpening.h"

#include <gmock/gmock.h>

namespace compose_opening_test {

using namespace tavix;

namespace {

struct SubjectCase {
    const char *subject;
    const char *reply;
    const char *replyAll;
    const char *forward;
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// SubjectCase; without it a failing row would show as raw bytes.
void PrintTo(const SubjectCase &row, std::ostream *out) { *out << '"' << row.subject << '"'; }

class Subjects : public testing::TestWithParam<SubjectCase> {};

TEST_P(Subjects, PrefixesFollowEachOpenersRuleOfCase)
{
    const QString subject = QString::fromUtf8(GetParam().subject);
    EXPECT_EQ(ComposeOpening::replySubject(subject), QString::fromUtf8(GetParam().reply));
    EXPECT_EQ(ComposeOpening::replyAllSubject(subject), QString::fromUtf8(GetParam().replyAll));
    EXPECT_EQ(ComposeOpening::forwardSubject(subject), QString::fromUtf8(GetParam().forward));
}

// "RE: lunch" tells the rules apart: reply wants the exact "Re:" and gives "Re: RE: lunch", while
// reply to all ignores case and leaves it alone. Forward is exact too, so "fwd: doc" gains a
// prefix and "Fwd: doc" does not. An empty subject yields the bare prefix with its trailing space.
INSTANTIATE_TEST_SUITE_P(Cases, Subjects,
                         testing::Values(SubjectCase{"Re: lunch", "Re: lunch", "Re: lunch", "Fwd: Re: lunch"},
                                         SubjectCase{"RE: lunch", "Re: RE: lunch", "RE: lunch", "Fwd: RE: lunch"},
                                         SubjectCase{"fwd: doc", "Re: fwd: doc", "Re: fwd: doc", "Fwd: fwd: doc"},
                                         SubjectCase{"Fwd: doc", "Re: Fwd: doc", "Re: Fwd: doc", "Fwd: doc"},
                                         SubjectCase{"", "Re: ", "Re: ", "Fwd: "}));

MailMessage received(const QString &fromName, const QString &fromEmail, const QString &to, const QString &cc)
{
    MailMessage m;
    m.fromName = fromName;
    m.fromEmail = fromEmail;
    m.to = to;
    m.cc = cc;
    return m;
}

struct ReplyAllCase {
    const char *name;
    MailMessage message;
    QString to;
    QString cc;
};
void PrintTo(const ReplyAllCase &row, std::ostream *out) { *out << row.name; }

class ReplyAll : public testing::TestWithParam<ReplyAllCase> {};

TEST_P(ReplyAll, LeavesOutOwnAddressesAndListsEachAddressOnce)
{
    const QSet<QString> own{QStringLiteral("me@example.org"), QStringLiteral("work@example.com")};
    const ComposeOpening::Recipients recipients = ComposeOpening::replyAllRecipients(GetParam().message, own);
    EXPECT_EQ(recipients.to, GetParam().to);
    EXPECT_EQ(recipients.cc, GetParam().cc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyAll,
    testing::Values(
        ReplyAllCase{"senderThenOthers",
                     received(QStringLiteral("Bob"), QStringLiteral("Bob@Example.org"),
                              QStringLiteral("Me <ME@example.org>, Carol <carol@example.org>"),
                              QStringLiteral("dave@example.org, carol@example.org, work@example.com")),
                     QStringLiteral("Bob <bob@example.org>, Carol <carol@example.org>"), QStringLiteral("dave@example.org")},
        ReplyAllCase{"ownMessageAddressesTheOthers",
                     received(QStringLiteral("Me"), QStringLiteral("me@example.org"), QStringLiteral("Eve <eve@example.org>"), {}),
                     QStringLiteral("Eve <eve@example.org>"), {}},
        ReplyAllCase{"onlyOwnAddressesFallBackToTheSenderAsStored",
                     received(QStringLiteral("Me"), QStringLiteral(" Me@Example.org"), QStringLiteral("work@example.com"), {}),
                     QStringLiteral(" Me@Example.org"), {}},
        ReplyAllCase{"nameEqualToAddressIsDropped",
                     received(QStringLiteral("BOB@example.org"), QStringLiteral("bob@example.org"), {}, {}),
                     QStringLiteral("bob@example.org"), {}},
        ReplyAllCase{"quotedCommaStaysOneEntry",
                     received(QStringLiteral("Bob"), QStringLiteral("bob@example.org"),
                              QStringLiteral("\"Smith, Ann\" <ann@example.org>"), {}),
                     QStringLiteral("Bob <bob@example.org>, \"Smith, Ann\" <ann@example.org>"), {}}));

// A reply is addressed to the sender as the original named them.
TEST(ComposeOpening, ReplyGoesToTheSenderWithTheNameReceived)
{
    struct Row {
        const char *name;
        const char *email;
        const char *to;
    };
    // Unlike reply to all, a plain reply keeps the capitals of the address. A name with a comma is
    // quoted so it can't split into two recipients, and a name that is blank or repeats the
    // address is left out.
    const Row rows[] = {
        {"Bob Example", "bob@example.test", "Bob Example <bob@example.test>"},
        {"Bob", "Bob@X.org", "Bob <Bob@X.org>"},
        {"Example, Bob", " bob@example.test ", "\"Example, Bob\" <bob@example.test>"},
        {"BOB@x.org", "bob@x.org", "bob@x.org"},
        {"  ", "bob@x.org", "bob@x.org"},
        {"Bob", "", "Bob"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ComposeOpening::replyAddress(received(QString::fromUtf8(row.name), QString::fromUtf8(row.email), {}, {})),
                  QString::fromUtf8(row.to))
            << row.name;
    }
}

} // namespace

} // namespace compose_opening_test
