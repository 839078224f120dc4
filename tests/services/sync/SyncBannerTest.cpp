// The banner a sync pass leaves and the choice of mail it announces.
#include "services/sync/SyncBanner.h"

#include "MessageIds.h"

#include <gmock/gmock.h>

#include <ostream>

namespace sync_banner_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;

namespace {

// The name becomes part of the test's name through the generator at the end of the suite, so it
// has to be unique and free of blanks and punctuation.
struct BannerCase {
    const char *name;
    QStringList notes;
    std::optional<QString> protectedFileError;
    bool hasServerMail;
    std::optional<QString> expected;
};

const QString note = QStringLiteral("Ada: Could not connect to the mail server.");
const QString other = QStringLiteral("Bo: The mailbox was reset. Reloaded Inbox from the server.");
const QString unreadable = QStringLiteral("Couldn't read saved mail. The mailbox file was left unchanged.");

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// BannerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BannerCase &c, std::ostream *out)
{
    *out << c.name;
}

class SyncBannerCompose : public testing::TestWithParam<BannerCase> {};

const Date base = Date::fromReferenceSeconds(800000000);

// The number sets both the id and the date, n seconds after the base, so a higher number is a
// newer message.
MailMessage inboxMail(int n, bool unread = true, const QString &from = QStringLiteral("ann@example.org"))
{
    MailMessage m;
    m.id = QStringLiteral("m%1").arg(n);
    m.folder = MailFolder::inbox;
    m.unread = unread;
    m.fromEmail = from;
    m.fromName = QStringLiteral("Ann");
    m.date = base.addingSeconds(n);
    return m;
}

} // namespace

TEST_P(SyncBannerCompose, ComposesTheBanner)
{
    const BannerCase &c = GetParam();
    EXPECT_EQ(SyncBanner::compose(c.notes, c.protectedFileError, c.hasServerMail), c.expected);
}

// The paragraphs come in a fixed order: the protected file's error, the saved-mail sentence, then
// the notes. The sentence needs both a note and server mail, so an unreadable file alone doesn't
// bring it up. A repeated note keeps its first place: other, note, other becomes other, note. With
// nothing to report the result is no value, not an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncBannerCompose,
    testing::Values(
        BannerCase{"NothingWrong", {}, std::nullopt, true, std::nullopt},
        BannerCase{"OnlyTheProtectedFile", {}, unreadable, true, unreadable},
        BannerCase{"RepeatedNotesShowOnce", {note, note}, std::nullopt, true,
                   QStringLiteral("Showing saved mail until sync succeeds.\n\n") + note},
        BannerCase{"NoServerMailNoSavedMailSentence", {note}, std::nullopt, false, note},
        BannerCase{"ProtectedFileFirstThenSavedMailThenNotesInOrder", {other, note, other}, unreadable, true,
                   unreadable + QStringLiteral("\n\nShowing saved mail until sync succeeds.\n\n") + other
                       + QStringLiteral("\n\n") + note}),
    [](const testing::TestParamInfo<BannerCase> &info) { return std::string(info.param.name); });

namespace {

struct ClearCase {
    const char *name;
    std::optional<QString> banner;
    std::optional<QString> protectedFileError;
    std::optional<QString> expected;
};

void PrintTo(const ClearCase &c, std::ostream *out)
{
    *out << c.name;
}

class SyncBannerAccountRecovered : public testing::TestWithParam<ClearCase> {};

// The same wording the banner cases above expect from compose(). The two have to change together,
// as the cases below take this paragraph out again.
const QString saved = QStringLiteral("Showing saved mail until sync succeeds.");
const QString refused = QStringLiteral("Ada: Connection refused");
const QString journal = QStringLiteral("2 changes could not be applied on the server.");

// Joins with a blank line, the separator compose() puts between its paragraphs.
QString paragraphs(const QStringList &lines)
{
    return lines.join(QStringLiteral("\n\n"));
}

} // namespace

// The protected file's error is passed in beside the banner, so its paragraph can be told from an
// account's problem and kept.
TEST_P(SyncBannerAccountRecovered, TakesOutOnlyTheRecoveredAccountsProblems)
{
    const ClearCase &c = GetParam();
    EXPECT_EQ(SyncBanner::withoutAccountProblems(c.banner, QStringLiteral("Ada"), c.protectedFileError), c.expected);
}

// A paragraph belongs to Ada when it starts with her name and a colon, and several can go at once:
// refused and note are both hers. The saved-mail sentence stays as long as another problem or
// notice is left and goes with the last one, even if the protected file's text remains. If no
// paragraph is left, the banner becomes empty as an optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncBannerAccountRecovered,
    testing::Values(
        ClearCase{"NoBanner", std::nullopt, std::nullopt, std::nullopt},
        // An IDLE watcher's line alone, and a full pass's banner with the saved-mail sentence.
        ClearCase{"OnlyItsOwnLine", refused, std::nullopt, std::nullopt},
        ClearCase{"SavedMailSentenceGoesWithTheLastProblem", paragraphs({saved, refused}), std::nullopt, std::nullopt},
        ClearCase{"TheProtectedFileTextStays", paragraphs({unreadable, saved, refused, note}), unreadable, unreadable},
        ClearCase{"AnotherAccountsProblemStays", paragraphs({saved, refused, other}), std::nullopt,
                  paragraphs({saved, other})},
        ClearCase{"ANoticeOfTheJournalStays", paragraphs({saved, note, journal}), std::nullopt,
                  paragraphs({saved, journal})},
        // "Ada Example" is another account; a banner without a line of Ada's is left as it is.
        ClearCase{"ANameThatOnlyStartsTheSameIsAnotherAccount", paragraphs({saved, QStringLiteral("Ada Example: x")}),
                  std::nullopt, paragraphs({saved, QStringLiteral("Ada Example: x")})},
        ClearCase{"ASentenceOfItsOwnIsNoAccountLine", QStringLiteral("Couldn't save draft."), std::nullopt,
                  QStringLiteral("Couldn't save draft.")}),
    [](const testing::TestParamInfo<ClearCase> &info) { return std::string(info.param.name); });

// Messages 20, 21 and 22 are newer than the first seven, so each would take the top place if its
// filter failed: 20 is read, 21 is archived and 22 is already known. Of the seven left, the limit
// keeps m7 down to m3.
TEST(SyncBannerAnnouncements, AtMostTheFiveNewestUnknownUnreadInboxMessages)
{
    QList<MailMessage> messages;
    for (int n = 1; n <= 7; ++n)
        messages.append(inboxMail(n));
    MailMessage read = inboxMail(20, false);
    MailMessage archived = inboxMail(21);
    archived.folder = MailFolder::archive;
    messages << read << archived << inboxMail(22);
    EXPECT_THAT(idsOf(SyncBanner::announcements(messages, {QStringLiteral("m22")}, false, {})),
                ElementsAre(QStringLiteral("m7"), QStringLiteral("m6"), QStringLiteral("m5"), QStringLiteral("m4"),
                            QStringLiteral("m3")));
}

TEST(SyncBannerAnnouncements, VipOnlyComparesAddressesInNormalisedForm)
{
    // The first sender has a leading blank and mixed case, while the VIP list holds the plain
    // lower-case form. Comparing the raw text would announce nothing. The second message is unread
    // inbox mail too, but its sender is no VIP.
    const QList<MailMessage> messages{inboxMail(1, true, QStringLiteral(" Boss@Example.ORG")), inboxMail(2)};
    EXPECT_THAT(idsOf(SyncBanner::announcements(messages, {}, true, {QStringLiteral("boss@example.org")})),
                ElementsAre(QStringLiteral("m1")));
}

TEST(SyncBannerAnnouncements, TitleFallsBackToTheAddress)
{
    MailMessage nameless = inboxMail(1);
    EXPECT_EQ(SyncBanner::notificationTitle(nameless), QStringLiteral("Ann"));
    // An empty name counts as missing, so the title is never blank while there is an address.
    nameless.fromName.clear();
    EXPECT_EQ(SyncBanner::notificationTitle(nameless), QStringLiteral("ann@example.org"));
}

} // namespace sync_banner_test
