// Which search texts reach the servers and how their hits join the cached messages.
#include "services/sync/ServerSearchResults.h"

#include "MessageIds.h"

#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

namespace server_search_results_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;

namespace {

const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
// A fixed instant, so the ages passed to message() give the same dates and the same order on each
// run.
const Date now = Date::fromReferenceSeconds(800000000);

// Builds the id the way stored messages do, from account, folder and uid, so message() can read
// the folder back out of it.
QString idOf(qint64 uid, MailFolder folder = MailFolder::inbox)
{
    return StoredMessageRef::makeId(ada, folder, uid);
}

// The age is subtracted from the fixed instant, so a larger number means an older message: 60
// sorts before 600 when the newest comes first. Messages start out unread.
MailMessage message(const QString &id, double ageSeconds)
{
    MailMessage m;
    m.id = id;
    // The folder follows from the id, so the two can't disagree in a test. An id that can't be
    // read as a stored reference puts the message in the mindful folder.
    const auto ref = StoredMessageRef::fromMessageId(id);
    m.accountId = ada;
    m.folder = ref ? ref->folder : MailFolder::mindful;
    m.subject = QStringLiteral("Subject of ") + id;
    m.unread = true;
    m.date = now.addingSeconds(-ageSeconds);
    return m;
}

struct QueryCase {
    QString typed;
    QString searched;
    bool searchable;
};

class ServerSearchQuery : public testing::TestWithParam<QueryCase> {};

} // namespace

// The length check gets the trimmed text, so blanks around a single letter don't make it long
// enough to search.
TEST_P(ServerSearchQuery, IsTrimmedAndNeedsTwoCharacters)
{
    const QString trimmed = ServerSearchResults::trimmedQuery(GetParam().typed);
    EXPECT_EQ(trimmed, GetParam().searched);
    EXPECT_EQ(ServerSearchResults::isSearchable(trimmed), GetParam().searchable);
}

// Length counts characters as a reader sees them, not UTF-16 units. An e with a combining accent
// is two units but one character, and a flag is four units and also one, so neither is searchable.
// The accented e followed by a plain e makes two and passes. Blanks inside the text stay, as in
// "invoice march".
INSTANTIATE_TEST_SUITE_P(Queries, ServerSearchQuery,
                         testing::Values(QueryCase{QString(), QString(), false}, QueryCase{QStringLiteral("a"), QStringLiteral("a"), false},
                                         QueryCase{QStringLiteral("  a \n"), QStringLiteral("a"), false},
                                         QueryCase{QStringLiteral("ab"), QStringLiteral("ab"), true},
                                         QueryCase{QStringLiteral("e\u0301"), QStringLiteral("e\u0301"), false},
                                         QueryCase{QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("\U0001F1E9\U0001F1EA"), false},
                                         QueryCase{QStringLiteral("e\u0301e"), QStringLiteral("e\u0301e"), true},
                                         QueryCase{QStringLiteral("\t invoice march\r\n"),
                                                   QStringLiteral("invoice march"), true}));

// The first text is the one searched for, the second the one typed by now. The whole text has to
// agree: "invoices" only begins with the searched word, so the hits for "invoice" no longer answer
// it, and an empty field is not answered either.
TEST(ServerSearchResults, ASearchStillAnswersATextThatDiffersOnlyInCaseOrSurroundingBlanks)
{
    EXPECT_TRUE(ServerSearchResults::stillAnswers(QStringLiteral("invoice"), QStringLiteral("  INVOICE\n")));
    EXPECT_FALSE(ServerSearchResults::stillAnswers(QStringLiteral("invoice"), QStringLiteral("invoices")));
    EXPECT_FALSE(ServerSearchResults::stillAnswers(QStringLiteral("invoice"), QString()));
}

TEST(ServerSearchResults, AHitReplacesItsCachedCopyButKeepsTheLocalState)
{
    const QUuid bucket = QUuid::createUuid();
    MailMessage cached = message(idOf(7), 600);
    cached.bucketSubId = bucket;
    cached.snoozeUntil = now.addingSeconds(3600);
    cached.unread = false;
    // The read change has not reached the server yet, so the hit below still arrives unread, as
    // message() sets it.
    const QList<MailMutation> pending{
        {.id = QUuid::createUuid(), .accountId = ada, .messageId = cached.id, .kind = MailMutationKind::Seen{true}}};
    MailMessage hit = message(idOf(7), 600);
    hit.subject = QStringLiteral("Fresh from the server");

    const QList<MailMessage> merged =
        ServerSearchResults::merge({message(idOf(1), 60), cached}, {hit}, pending);

    // The hit and its cached copy share an id and become one entry. It stands second because it is
    // 600 seconds old and the other message 60.
    ASSERT_THAT(idsOf(merged), ElementsAre(idOf(1), idOf(7)));
    EXPECT_EQ(merged[1].subject, QStringLiteral("Fresh from the server"));
    // Bucket and snooze time are set only on the cached copy, so a plain overwrite by the hit
    // would lose them, while the subject comes from the hit.
    EXPECT_EQ(merged[1].bucketSubId, bucket);
    EXPECT_EQ(merged[1].snoozeUntil, cached.snoozeUntil);
    EXPECT_FALSE(merged[1].unread) << "the pending read change wins over the server's flag";
}

TEST(ServerSearchResults, HitsJoinNewestFirstAndDavivovCopiesAndTrashStayAsTheyAre)
{
    MailMessage mindful = message(QStringLiteral("mindful-1"), 300);
    mindful.subject = QStringLiteral("Kept locally");
    const MailMessage trashed = message(idOf(9, MailFolder::trash), 900);

    // The ages are 60, 300 and 900 for the cached messages and 30 and 1200 for the hits. Sorted
    // together they run 30, 60, 300, 900, 1200, so one hit goes to the front and one to the end.
    // No hit has the id of the mindful or the trashed message, and both still stay in the list.
    const QList<MailMessage> merged = ServerSearchResults::merge(
        {message(idOf(1), 60), mindful, trashed}, {message(idOf(40, MailFolder::sent), 30), message(idOf(2), 1200)}, {});

    EXPECT_THAT(idsOf(merged), ElementsAre(idOf(40, MailFolder::sent), idOf(1), QStringLiteral("mindful-1"),
                                           idOf(9, MailFolder::trash), idOf(2)));
    EXPECT_EQ(merged[2].subject, QStringLiteral("Kept locally"));
}

// The lines already carry the account name. The banner only puts its heading above them and keeps
// their order.
TEST(ServerSearchResults, TheFailureBannerListsOneLinePerAccount)
{
    EXPECT_EQ(ServerSearchResults::failureBanner({QStringLiteral("Ada: Server search timed out."),
                                                  QStringLiteral("Bo: Wrong password.")}),
              QStringLiteral("Server search failed.\nAda: Server search timed out.\nBo: Wrong password."));
}

} // namespace server_search_results_test
