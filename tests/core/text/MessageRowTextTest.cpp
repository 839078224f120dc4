#include "core/text/MessageRowText.h"

#include <gmock/gmock.h>

#include <QTimeZone>

namespace message_row_text_test {

using namespace tavix;
using MessageRowText::AddressEntry;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

MailMessage message(QString fromName, QString fromEmail, QString subject, QString preview)
{
    return MailMessage{.id = QStringLiteral("m-") + QString::number(qHash(fromName + fromEmail + subject + preview)),
                       .fromName = std::move(fromName),
                       .fromEmail = std::move(fromEmail),
                       .subject = std::move(subject),
                       .preview = std::move(preview)};
}

struct RowCase {
    const char *name;
    QString fromName, fromEmail, subject, preview;
    QString listTitle, emailTitle, displayPreview;
};

class RowTexts : public testing::TestWithParam<RowCase> {};

TEST_P(RowTexts, CleanAndFallBack)
{
    const RowCase &c = GetParam();
    const MailMessage m = message(c.fromName, c.fromEmail, c.subject, c.preview);
    EXPECT_EQ(listTitle(m), c.listTitle);
    EXPECT_EQ(emailTitle(m), c.emailTitle);
    EXPECT_EQ(displayPreview(m), c.displayPreview);
    // A second read comes from the cache and agrees.
    EXPECT_EQ(rowDisplay(m), (MailRowDisplay{c.listTitle, c.emailTitle, c.displayPreview}));
}

INSTANTIATE_TEST_SUITE_P(
    MessageRowText, RowTexts,
    testing::Values(
        RowCase{"NameWins", "  Ann Lee ", "ann@x.org", "Hello", "Body text", "Ann Lee", "Hello", "Body text"},
        RowCase{"BlankNameGivesAddress", "   ", " ann@x.org ", "Hi", "p", "ann@x.org", "Hi", "p"},
        RowCase{"NoSender", "", "", "", "", "(Unknown sender)", "(No subject)", ""},
        RowCase{"EncodedSubjectIsDecoded", "Bob", "", "=?UTF-8?Q?Caf=C3=A9?=", "x", "Bob", u"Café"_qs, "x"},
        RowCase{"HeaderPreviewRepeatsSubject", "Bob", "", "Hello",
                "Received: from mx.example.org by mail\r\nDKIM-Signature: v=1", "Bob", "Hello", "Hello"},
        RowCase{"HeaderPreviewWithoutSubjectIsEmpty", "Bob", "", "", "Received: from mx.example.org", "Bob",
                "(No subject)", ""},
        RowCase{"AngleBracketsInThePreviewAreText", "Bob", "", "Hi", "Write to <bob@example.test>. If a<b and c>d.",
                "Bob", "Hi", "Write to <bob@example.test>. If a<b and c>d."}),
    [](const testing::TestParamInfo<RowCase> &info) { return info.param.name; });

TEST(MessageRowText, ChangedTextsGetFreshRowsUnderTheSameId)
{
    MailMessage m = message(QStringLiteral("Ann"), QString(), QStringLiteral("One"), QString());
    EXPECT_EQ(emailTitle(m), QStringLiteral("One"));
    m.subject = QStringLiteral("Two");
    EXPECT_EQ(emailTitle(m), QStringLiteral("Two"));
}

TEST(MessageRowText, InitialsTakeWholeCharacters)
{
    EXPECT_EQ(MessageRowText::initialsOf(QStringLiteral("Ann Lee")), QStringLiteral("AL"));
    EXPECT_EQ(MessageRowText::initialsOf(QStringLiteral("  ann   lee  smith")), QStringLiteral("AL"));
    EXPECT_EQ(MessageRowText::initialsOf(QStringLiteral("madonna")), QStringLiteral("MA"));
    EXPECT_EQ(MessageRowText::initialsOf(QStringLiteral("A")), QStringLiteral("A"));
    EXPECT_EQ(MessageRowText::initialsOf(QString()), QString());
    EXPECT_EQ(MessageRowText::initialsOf(u"e\u0301mile zola"_qs), u"E\u0301Z"_qs);
    EXPECT_EQ(MessageRowText::initialsOf(u"\U0001F600\U0001F601\U0001F602"_qs), u"\U0001F600\U0001F601"_qs);
    EXPECT_EQ(initials(message(QString(), QStringLiteral("zed@x.org"), QString(), QString())), QStringLiteral("ZE"));
}

TEST(MessageRowText, AddressListsSplitOutsideQuotesAndBrackets)
{
    EXPECT_THAT(MessageRowText::addressList(QStringLiteral("\"Lee, Ann\" <ann@x.org>, bob@y.org")),
                ElementsAre(AddressEntry{"Lee, Ann", "ann@x.org"}, AddressEntry{"", "bob@y.org"}));
    EXPECT_THAT(MessageRowText::addressList(QStringLiteral("Team, <a,b@x.org>, , Cleo <>")),
                ElementsAre(AddressEntry{"", "a,b@x.org"}, AddressEntry{"Cleo", ""}));
    EXPECT_THAT(MessageRowText::addressList(QStringLiteral("<>")), IsEmpty());
    EXPECT_THAT(MessageRowText::addressList(QString()), IsEmpty());
}

TEST(MessageRowText, AddressLabelsPreferADistinctName)
{
    EXPECT_EQ(MessageRowText::addressLabel({"Ann", "ann@x.org"}), QStringLiteral("Ann"));
    EXPECT_EQ(MessageRowText::addressLabel({"ANN@X.org", "ann@x.org"}), QStringLiteral("ann@x.org"));
    EXPECT_EQ(MessageRowText::addressLabel({" Cleo ", ""}), QStringLiteral("Cleo"));
    EXPECT_EQ(MessageRowText::addressLabel({"", ""}), QStringLiteral("undisclosed recipients"));
}

struct PartyCase {
    const char *name;
    MailFolder folder;
    QString fromEmail, to, cc, accountEmail;
    QString title;
    bool isRecipientList;
    QString initials;
};

class ListParty : public testing::TestWithParam<PartyCase> {};

TEST_P(ListParty, NamesSenderOrRecipients)
{
    const PartyCase &c = GetParam();
    MailMessage m{.id = QStringLiteral("p1"), .folder = c.folder, .fromName = QStringLiteral("Sender Name"),
                  .fromEmail = c.fromEmail, .to = c.to, .cc = c.cc, .subject = QStringLiteral("s")};
    const MailListParty party = listParty(m, c.accountEmail);
    EXPECT_EQ(party.title(), c.title);
    EXPECT_EQ(party.isRecipientList, c.isRecipientList);
    EXPECT_EQ(party.initials(), c.initials);
}

INSTANTIATE_TEST_SUITE_P(
    MessageRowText, ListParty,
    testing::Values(
        PartyCase{"InboxShowsSender", MailFolder::inbox, "s@x.org", "me@x.org", "", "me@x.org", "Sender Name", false, "SN"},
        PartyCase{"SentShowsOthers", MailFolder::sent, "me@x.org", "Me <ME@x.org>, Ann Lee <ann@x.org>, bob@y.org", "",
                  " Me@X.org ", "To: Ann Lee, bob@y.org", true, "AL"},
        PartyCase{"SentFallsBackToCc", MailFolder::sent, "me@x.org", "me@x.org", "cleo@z.org", "me@x.org",
                  "To: cleo@z.org", true, "CL"},
        PartyCase{"SentToSelfOnly", MailFolder::sent, "me@x.org", "me@x.org", "", "me@x.org", "To: me", true, "ME"},
        PartyCase{"SentWithoutRecipients", MailFolder::drafts, "me@x.org", "", "", "me@x.org",
                  "To: undisclosed recipients", true, "UR"},
        PartyCase{"OwnArchivedMailShowsRecipients", MailFolder::archive, " ME@x.org", "Ann <ann@x.org>", "", "me@x.org",
                  "To: Ann", true, "AN"},
        PartyCase{"OthersArchivedMailShowsSender", MailFolder::archive, "s@x.org", "me@x.org", "", "me@x.org",
                  "Sender Name", false, "SN"},
        PartyCase{"ArchiveWithoutAccountAddressShowsSender", MailFolder::archive, "me@x.org", "ann@x.org", "", "",
                  "Sender Name", false, "SN"}),
    [](const testing::TestParamInfo<PartyCase> &info) { return info.param.name; });

TEST(MessageRowText, TimestampsShortenWithAge)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime now(QDate(2025, 1, 10), QTime(15, 0), QTimeZone::utc());
    const auto at = [](QDate day, QTime time) { return Date::fromDateTime(QDateTime(day, time, QTimeZone::utc())); };

    EXPECT_EQ(messageListTimestamp(at(QDate(2025, 1, 10), QTime(9, 5)), now, english), QStringLiteral("9:05 AM"));
    EXPECT_EQ(messageListTimestamp(at(QDate(2025, 1, 9), QTime(23, 59)), now, english), QStringLiteral("Yesterday"));
    EXPECT_EQ(messageListTimestamp(at(QDate(2025, 1, 2), QTime(8, 0)), now, english), QStringLiteral("Jan 2"));
    EXPECT_EQ(messageListTimestamp(at(QDate(2025, 3, 4), QTime(8, 0)), now, english), QStringLiteral("Mar 4"));
    EXPECT_EQ(messageListTimestamp(at(QDate(2024, 12, 24), QTime(8, 0)), now, english), QStringLiteral("Dec 24, 24"));

    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(messageListTimestamp(at(QDate(2024, 12, 24), QTime(8, 0)), now, german), QStringLiteral("24 Dez. 24"));
}

// Today's rows show hours and minutes only, also where the locale's short time style has seconds.
TEST(MessageRowText, TodaysTimestampHasNoSeconds)
{
    const QDateTime now(QDate(2025, 1, 10), QTime(15, 0), QTimeZone::utc());
    const Date sent = Date::fromDateTime(QDateTime(QDate(2025, 1, 10), QTime(9, 5, 7), QTimeZone::utc()));
    const std::pair<QLocale, QString> cases[] = {
        {QLocale::c(), QStringLiteral("09:05")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("09:05")},
        {QLocale(QLocale::Finnish, QLocale::Finland), QStringLiteral("9.05")},
        {QLocale(QLocale::Bulgarian, QLocale::Bulgaria), QStringLiteral("9:05 ч.")},
    };
    for (const auto &[locale, expected] : cases)
        EXPECT_EQ(messageListTimestamp(sent, now, locale), expected) << locale.name().toStdString();
}

} // namespace

} // namespace message_row_text_test
