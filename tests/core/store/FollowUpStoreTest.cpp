/*
 * Checks that follow-up reminders survive a round trip through the user defaults, when one counts
 * as due, and how subjects are normalised. The storage tests share one defaults key, which the
 * fixture removes before each test, and start from a helper that leaves the optional fields unset.
 * A list is decoded as a whole, so a single bad entry makes it read as empty.
 */
#include "core/store/FollowUpStore.h"

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace follow_up_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QString key = QStringLiteral("tavixmail.followups");

// Each call makes new ids, so two reminders differ even though their other fields are equal. This
// lets ElementsAre check the order of a list and not just its length.
FollowUpItem reminder()
{
    return FollowUpItem{.id = QUuid::createUuid(),
                        .messageId = QStringLiteral("ACC:inbox:9"),
                        .accountId = QUuid::createUuid(),
                        .subject = QStringLiteral("Contract"),
                        .sender = QStringLiteral("Ann"),
                        .dueDate = Date::fromReferenceSeconds(7.3e8),
                        .createdAt = Date::fromReferenceSeconds(7.2e8)};
}

class FollowUpStoreTest : public testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().remove(key); }
};

TEST_F(FollowUpStoreTest, UnsetReadsEmptyAndListsRoundTripInOrder)
{
    EXPECT_THAT(FollowUpStore::load(), IsEmpty());
    // This item has the optional fields set and the plain one does not, so a single list covers
    // both forms.
    FollowUpItem nudge = reminder();
    nudge.messageId = QStringLiteral("sent:") + json::uuidString(QUuid::createUuid());
    nudge.threadMessageId = QStringLiteral("<a@b>");
    nudge.isSentNudge = true;
    nudge.recipients = QStringList{QStringLiteral("bob@example.com")};
    const FollowUpItem plain = reminder();
    FollowUpStore::save({nudge, plain});
    EXPECT_THAT(FollowUpStore::load(), ElementsAre(nudge, plain));
}

TEST_F(FollowUpStoreTest, AbsentOptionalKeysAreLeftOut)
{
    const QJsonObject object = reminder().toJson();
    // Unset fields are omitted from the object, and a missing key reads back as no value rather
    // than as an empty list.
    for (const char *k : {"threadMessageId", "isSentNudge", "recipients"})
        EXPECT_FALSE(object.contains(QLatin1String(k))) << k;
    EXPECT_EQ(FollowUpItem::fromJson(object).recipients, std::nullopt);
}

TEST_F(FollowUpStoreTest, UndecodableListReadsEmptyAndNextSaveReplacesIt)
{
    QJsonObject broken = reminder().toJson();
    broken.remove(QStringLiteral("dueDate"));
    // The first entry is intact and only the second lacks its dueDate, yet the load below must
    // return neither.
    UserDefaults::standard().set(key, QJsonDocument(QJsonArray{reminder().toJson(), broken}).toJson());
    EXPECT_THAT(FollowUpStore::load(), IsEmpty());
    const FollowUpItem item = reminder();
    FollowUpStore::save({item});
    EXPECT_THAT(FollowUpStore::load(), ElementsAre(item));
}

TEST_F(FollowUpStoreTest, DueAtExactlyNow)
{
    const FollowUpItem item = reminder();
    // The limit is inclusive: with a due date of 730000000 seconds the item is due at that second,
    // but not at 729999999.
    EXPECT_TRUE(item.isDue(item.dueDate));
    EXPECT_FALSE(item.isDue(item.dueDate.addingSeconds(-1)));
}

struct FollowUpSubjectCase {
    // Becomes part of the test's name, so it must be unique and consist of letters and digits
    // only.
    const char *description;
    const char16_t *subject;
    const char16_t *normalized;
};

class FollowUpSubjectTest : public testing::TestWithParam<FollowUpSubjectCase> {};

TEST_P(FollowUpSubjectTest, NormalizesReplyAndForwardPrefixes)
{
    EXPECT_EQ(FollowUpItem::normalizedSubject(QString::fromUtf16(GetParam().subject)),
              QString::fromUtf16(GetParam().normalized));
}

// Prefixes are removed repeatedly and in any case: "Re: FW: re:Hello" loses three of them and is
// lower-cased to "hello". "Reply needed" stays whole because no colon follows the first letters. A
// bare prefix leaves an empty subject, and spaces around prefixes go while a trailing line break
// stays.
INSTANTIATE_TEST_SUITE_P(Cases, FollowUpSubjectTest,
                         testing::Values(FollowUpSubjectCase{"mixedPrefixes", u"Re: FW: re:Hello", u"hello"},
                                         FollowUpSubjectCase{"spacesAround", u"  RE: Fwd:  Meeting", u"meeting"},
                                         FollowUpSubjectCase{"forwardFirst", u"Fwd: fw: re: x", u"x"},
                                         FollowUpSubjectCase{"noColon", u"Reply needed", u"reply needed"},
                                         FollowUpSubjectCase{"prefixOnly", u"Fwd:", u""},
                                         FollowUpSubjectCase{"lineBreakKept", u"Re: a\n", u"a\n"}),
                         [](const auto &info) { return std::string(info.param.description); });

} // namespace

} // namespace follow_up_store_test
