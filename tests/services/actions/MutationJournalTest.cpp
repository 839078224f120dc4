#include "services/actions/MutationJournal.h"

#include <gmock/gmock.h>

namespace mutation_journal_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

using Seen = MailMutationKind::Seen;
using Flagged = MailMutationKind::Flagged;
using Move = MailMutationKind::Move;
using Delete = MailMutationKind::Delete;

MailMutation entry(const QString &messageId, MailMutationKind kind, qint64 attempts = 0)
{
    return MailMutation{QUuid::createUuid(), QUuid(), messageId, kind, attempts};
}

QList<std::pair<QString, MailMutationKind>> shapeOf(const QList<MailMutation> &journal)
{
    QList<std::pair<QString, MailMutationKind>> shape;
    for (const MailMutation &mutation : journal)
        shape.append({mutation.messageId, mutation.kind});
    return shape;
}

struct CoalescingCase {
    const char *name;
    QList<std::pair<QString, MailMutationKind>> queued;
    QList<std::pair<QString, MailMutationKind>> journal;
};

void PrintTo(const CoalescingCase &row, std::ostream *out)
{
    *out << row.name;
}

class MutationJournalCoalescing : public testing::TestWithParam<CoalescingCase> {};

const QString a = QStringLiteral("A");
const QString b = QStringLiteral("B");

} // namespace

TEST_P(MutationJournalCoalescing, KeepsTheLatestReadAndStarStateAndEveryMove)
{
    QList<MailMutation> journal;
    MutationJournal::Index index(journal);
    for (const auto &[id, kind] : GetParam().queued)
        MutationJournal::enqueue(journal, index, entry(id, kind));
    EXPECT_EQ(shapeOf(journal), GetParam().journal);
    // The index agrees with a fresh one built from what is left.
    const MutationJournal::Index rebuilt(journal);
    EXPECT_EQ(index.hasPendingMoveOrDelete(), rebuilt.hasPendingMoveOrDelete());
    for (const auto &[id, kind] : GetParam().journal)
        EXPECT_TRUE(index.hasSameKind(id, kind) || MutationJournal::isMoveOrDelete(kind));
}

TEST_P(MutationJournalCoalescing, ABatchEndsAsTheSameChangesQueuedOneByOne)
{
    // Split anywhere, the two batches give what queueing each change in turn gives.
    const auto &queued = GetParam().queued;
    for (qsizetype split = 0; split <= queued.size(); ++split) {
        QList<MailMutation> journal;
        MutationJournal::Index index(journal);
        QList<MailMutation> first;
        QList<MailMutation> second;
        for (qsizetype i = 0; i < queued.size(); ++i)
            (i < split ? first : second).append(entry(queued[i].first, queued[i].second));
        MutationJournal::enqueueAll(journal, index, first);
        MutationJournal::enqueueAll(journal, index, second);
        EXPECT_EQ(shapeOf(journal), GetParam().journal) << "split at " << split;
        const MutationJournal::Index rebuilt(journal);
        EXPECT_EQ(index.hasPendingMoveOrDelete(), rebuilt.hasPendingMoveOrDelete());
        for (const auto &[id, kind] : GetParam().journal)
            EXPECT_TRUE(index.hasSameKind(id, kind) || MutationJournal::isMoveOrDelete(kind));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MutationJournalCoalescing,
    testing::Values(
        CoalescingCase{"StarUnstarStar", {{a, Flagged{true}}, {a, Flagged{false}}, {a, Flagged{true}}}, {{a, Flagged{true}}}},
        // The replacement goes to the end; the star change in between keeps its place.
        CoalescingCase{"ReadStarUnread",
                       {{a, Seen{true}}, {a, Flagged{true}}, {a, Seen{false}}},
                       {{a, Flagged{true}}, {a, Seen{false}}}},
        CoalescingCase{"TwoMovesStay",
                       {{a, Move{MailFolder::archive}}, {a, Move{MailFolder::trash}}},
                       {{a, Move{MailFolder::archive}}, {a, Move{MailFolder::trash}}}},
        CoalescingCase{"MoveThenRead",
                       {{a, Move{MailFolder::archive}}, {a, Seen{true}}, {a, Seen{false}}},
                       {{a, Move{MailFolder::archive}}, {a, Seen{false}}}},
        CoalescingCase{"OtherMessagesUntouched",
                       {{a, Seen{true}}, {b, Seen{true}}, {b, Delete{true}}, {a, Seen{false}}},
                       {{b, Seen{true}}, {b, Delete{true}}, {a, Seen{false}}}}),
    [](const testing::TestParamInfo<CoalescingCase> &info) { return std::string(info.param.name); });

TEST(MutationJournal, OnlyFailedChangesCountAndTheWornOutAreDropped)
{
    QList<MailMutation> journal{entry(a, Seen{true}, 19), entry(b, Seen{true}, 19), entry(a, Flagged{true}, 3)};
    const QList<MailMutation> dropped =
        MutationJournal::countFailedAttempts(journal, {journal[0].id, journal[2].id}, 20);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0].kind, MailMutationKind(Seen{true}));
    EXPECT_EQ(dropped[0].messageId, a);
    ASSERT_EQ(journal.size(), 2);
    EXPECT_EQ(journal[0].attempts, 19); // not failed: held back or never reached
    EXPECT_EQ(journal[1].attempts, 4);
}

TEST(MutationJournal, AReplayRemovesTheSettledAndRepointsTheRest)
{
    QList<MailMutation> journal{entry(a, Move{MailFolder::archive}), entry(a, Seen{true}), entry(b, Seen{true})};
    MutationFlushResult result;
    result.settled = {journal[0].id};
    result.remaps = {{a, QStringLiteral("A2")}};
    MutationJournal::applyReplay(journal, result);
    EXPECT_EQ(shapeOf(journal), (QList<std::pair<QString, MailMutationKind>>{{QStringLiteral("A2"), Seen{true}},
                                                                             {b, Seen{true}}}));

    // Two moves in one replay: a change queued meanwhile under the first id follows both.
    QList<MailMutation> twice{entry(a, Flagged{true})};
    result.settled = {};
    result.remaps = {{a, QStringLiteral("A2")}, {QStringLiteral("A2"), QStringLiteral("A3")}};
    MutationJournal::applyReplay(twice, result);
    EXPECT_EQ(twice[0].messageId, QStringLiteral("A3"));
}

TEST(MutationJournal, ResolvingFollowsChainsAndStopsAtCycles)
{
    const QHash<QString, QString> remaps{{a, b}, {b, QStringLiteral("C")}, {QStringLiteral("X"), QStringLiteral("Y")},
                                         {QStringLiteral("Y"), QStringLiteral("X")}};
    EXPECT_EQ(MutationJournal::resolve(remaps, a), QStringLiteral("C"));
    EXPECT_EQ(MutationJournal::resolve(remaps, QStringLiteral("C")), QStringLiteral("C"));
    EXPECT_EQ(MutationJournal::resolve({}, a), a);
    EXPECT_EQ(MutationJournal::resolve(remaps, QStringLiteral("X")), QStringLiteral("X"));
}

TEST(MutationJournal, RetiredIdsFollowWhereTheMessageIsNow)
{
    const QHash<QString, QString> remaps{{a, b}, {b, QStringLiteral("C")}};
    const auto folderIs = [](std::optional<MailFolder> folder) {
        return [folder](const QString &id) { return id == QStringLiteral("C") ? folder : std::nullopt; };
    };
    EXPECT_THAT(MutationJournal::stillRetired(remaps, folderIs(MailFolder::trash)), UnorderedElementsAre(a, b));
    EXPECT_THAT(MutationJournal::stillRetired(remaps, folderIs(std::nullopt)), UnorderedElementsAre(a, b));
    EXPECT_THAT(MutationJournal::stillRetired(remaps, folderIs(MailFolder::inbox)), IsEmpty());
    EXPECT_THAT(MutationJournal::stillRetired({}, folderIs(MailFolder::trash)), IsEmpty());
}

} // namespace mutation_journal_test
