/*
 * Checks that list rows stay in step with the message array they point into. The first test covers
 * the row type alone, which either reads through an array by position or owns its messages. The
 * fixture tests fill the store's row cache and then write to the store: a change that leaves every
 * row in place has to keep the cache, and one that may move rows has to drop it.
 */
#include "services/mailviews/MessageRows.h"
#include "services/store/MailStore.h"

#include "ListMail.h"
#include "MessageIds.h"

#include <gmock/gmock.h>

#include <QTest>

namespace message_rows_test {

using namespace tavix;
using tavix::test::idsOf;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date now = test::listNow;
const QUuid ada = test::adaAccount;

MailMessage mail(const char *id, double age, MailFolder folder = MailFolder::inbox)
{
    return test::listMail(id, ada, folder, age, [](MailMessage &m) {
        m.unread = true;
    });
}

TEST(MessageRows, ReadThroughTheArrayOrOwnTheirMessages)
{
    QList<MailMessage> array{mail("a", 1), mail("b", 2), mail("c", 3)};
    // The rows refer to this array and do not copy it, so it has to outlive them. Row 0 is
    // position 2 and row 1 is position 0.
    const MessageRows rows(array, {2, 0});
    EXPECT_THAT(idsOf(rows), ElementsAre("c", "a"));
    array[2].unread = false; // an in-place change shows without touching the rows
    EXPECT_FALSE(rows.first().unread);
    EXPECT_THAT(idsOf(rows.toList()), ElementsAre("c", "a"));
    EXPECT_EQ(std::find_if(rows.begin(), rows.end(), [](const MailMessage &m) { return m.id == u"a"; }) - rows.begin(), 1);

    const MessageRows owned(QList<MailMessage>{mail("x", 0)});
    EXPECT_TRUE(owned.ownsMessages());
    EXPECT_THAT(idsOf(owned), ElementsAre("x"));
    EXPECT_THAT(MessageRows(), IsEmpty());
}

class MailStoreListRows : public testing::Test {
protected:
    void SetUp() override
    {
        MailMessage focused = mail("i2", 20);
        focused.hasAttachments = true; // unread with attachments: in Focused
        store.setMessages({mail("i1", 10), mail("sent", 15, MailFolder::sent), focused, mail("i3", 30)});
        // Reading the list also fills the cache that the tests inspect. The rows stand for
        // positions 0, 2 and 3, since the sent message lies at 1.
        ASSERT_THAT(idsOf(store.filteredMessages()), ElementsAre("i1", "i2", "i3"));
    }

    MailStore store{nullptr, [] { return now; }};
};

TEST_F(MailStoreListRows, AWholeWriteOfOnlyReadFlagsKeepsTheRowsAndShowsTheChange)
{
    QList<MailMessage> read = store.messages();
    read[2].unread = false;
    store.setMessages(read);
    EXPECT_EQ(store.filteredCacheKey(), store.listFilterKey());
    EXPECT_THAT(idsOf(store.filteredCache()), ElementsAre("i1", "i2", "i3"));
    EXPECT_FALSE(store.filteredCache()[1].unread);
}

// Positions into an array of another shape would read the wrong message or past the end.
TEST_F(MailStoreListRows, AChangeOfShapeDropsTheRowsBeforeAnyoneReadsThem)
{
    QList<MailMessage> fewer = store.messages();
    // Removing from the back first leaves index 0 unchanged. Two messages remain, so the old
    // positions 2 and 3 would lie past the end.
    fewer.removeAt(3);
    fewer.removeAt(0);
    store.setMessages(fewer);
    EXPECT_THAT(store.filteredCache(), IsEmpty());
    EXPECT_FALSE(store.filteredCacheKey().has_value());
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("i2"));

    QList<MailMessage> more = store.messages();
    more.prepend(mail("new", 0));
    store.setMessages(more);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("new", "i2"));
}

TEST_F(MailStoreListRows, AChangeThatMayMoveRowsDropsThemToo)
{
    // In Focused a read change can take a row out, so it is never patched.
    store.setSpecialView(TavixSpecialView::focused);
    // Unread and attachments give i2 a score of 2. Once read it has 1, too little for Focused.
    ASSERT_THAT(idsOf(store.filteredMessages()), ElementsAre("i2"));
    store.updateMessage(store.messagePosition(QStringLiteral("i2")), [](MailMessage &m) { m.unread = false; });
    EXPECT_THAT(store.filteredCache(), IsEmpty());
    EXPECT_NE(store.filteredCacheKey(), store.listFilterKey());
}

} // namespace

} // namespace message_rows_test
