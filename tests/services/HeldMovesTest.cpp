/*
 * Checks how moved messages are tracked while their id in the new folder is unknown. One step
 * takes the queued changes and the result of a flush and yields the ids still waiting, each with
 * its target folder. The other takes held moves and the cached messages and pairs an old id with
 * the new one by comparing internet message ids. Both rely on ids that encode account, folder and
 * uid, which `idOf` builds.
 */
#include "services/HeldMoves.h"

#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

namespace held_moves_test {

using namespace tavix;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const QUuid account = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid other = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

QString idOf(qint64 uid, MailFolder folder, const QUuid &owner = account)
{
    return StoredMessageRef::makeId(owner, folder, uid);
}

// Each change gets a fresh random id, and the flush result refers to changes by that id, so two
// changes to the same message stay distinct.
MailMutation change(const QString &messageId, MailMutationKind kind)
{
    return MailMutation{QUuid::createUuid(), account, messageId, std::move(kind), 0};
}

// Walks one message through each outcome. `b` settles without a remap and is held under its old
// id; `c` failed, `d` was already in the archive, `e` lies in an invalidated folder and `gone` is
// deleted with `true`, so none of these is held.
TEST(HeldMoves, OnlySettledMovesWithoutANewIdAreHeld)
{
    const QString a = idOf(1, MailFolder::inbox);
    const QString b = idOf(2, MailFolder::inbox);
    const QString c = idOf(3, MailFolder::inbox);
    const QString d = idOf(4, MailFolder::archive);
    const QString e = idOf(5, MailFolder::sent);
    const MailMutation aToArchive = change(a, MailMutationKind::Move{MailFolder::archive});
    const MailMutation aToTrash = change(a, MailMutationKind::Move{MailFolder::trash}); // after the COPYUID one
    const MailMutation bToTrash = change(b, MailMutationKind::Delete{false});
    const MailMutation cRefused = change(c, MailMutationKind::Move{MailFolder::archive});
    const MailMutation dAlreadyThere = change(d, MailMutationKind::Move{MailFolder::archive});
    const MailMutation eReset = change(e, MailMutationKind::Move{MailFolder::archive});
    const MailMutation gone = change(idOf(6, MailFolder::inbox), MailMutationKind::Delete{true});

    MutationFlushResult result;
    result.settled = {aToArchive.id, aToTrash.id, bToTrash.id, dAlreadyThere.id, eReset.id, gone.id};
    // The first move of `a` got a new id, uid 70 in the archive. The second move to the trash got
    // none, so the hold must be keyed by that newer id and not by `a`.
    result.remaps.insert(a, idOf(70, MailFolder::archive));
    result.invalidatedFolders = {MailFolder::sent};
    result.failed = {cRefused.id};

    const QHash<QString, MailFolder> held = HeldMoves::movedWithoutNewId(
        {aToArchive, aToTrash, bToTrash, cRefused, dAlreadyThere, eReset, gone}, result);
    EXPECT_THAT(held.keys(), UnorderedElementsAre(idOf(70, MailFolder::archive), b));
    EXPECT_EQ(held.value(idOf(70, MailFolder::archive)), MailFolder::trash);
    // `Delete{false}` counts as a move to the trash, so `b` is held with that folder as its
    // target.
    EXPECT_EQ(held.value(b), MailFolder::trash);
}

// A null `messageId` leaves the field unset, which gives the search an entry it cannot match.
MailMessage cached(const QString &id, const char *messageId)
{
    MailMessage m;
    m.id = id;
    if (messageId)
        m.internetMessageId = QString::fromLatin1(messageId);
    return m;
}

// A candidate must agree in account, folder and message id, compared without brackets, outer
// blanks or case. Uids 42 and 12 both qualify in the archive, and the higher uid wins. `mindful-1`
// is not in the account, folder and uid form and is passed over.
TEST(HeldMoves, TheMessageIsFoundInItsNewFolderByMessageIdAndTheNewestWins)
{
    const QString old = idOf(5, MailFolder::inbox);
    QHash<QString, HeldMoves::HeldMove> held;
    held.insert(old, {account, MailFolder::archive, QStringLiteral("<lunch@example.org>")});
    held.insert(idOf(6, MailFolder::inbox), {account, MailFolder::trash, QStringLiteral("<never@example.org>")});

    const QList<MailMessage> cache{
        cached(old, "<lunch@example.org>"),                              // still under its old id
        cached(idOf(40, MailFolder::trash), "<lunch@example.org>"),      // another folder
        cached(idOf(41, MailFolder::archive, other), "<lunch@example.org>"), // another account
        cached(idOf(42, MailFolder::archive), " Lunch@Example.ORG "),    // no brackets, blanks, capitals kept
        cached(idOf(12, MailFolder::archive), "<lunch@example.org>"),    // an older copy there
        cached(idOf(43, MailFolder::archive), nullptr),
        cached(QStringLiteral("mindful-1"), "<lunch@example.org>"),
    };
    const QHash<QString, QString> expected{{old, idOf(42, MailFolder::archive)}};
    EXPECT_EQ(HeldMoves::findNewIds(held, cache), expected);
    EXPECT_THAT(HeldMoves::findNewIds({}, cache), IsEmpty());
}

} // namespace

} // namespace held_moves_test
