#include "services/actions/HeldMoves.h"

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

MailMessage cached(const QString &id, const char *messageId)
{
    MailMessage m;
    m.id = id;
    if (const auto ref = StoredMessageRef::fromMessageId(id))
        m.folder = ref->folder;
    else
        m.folder = MailFolder::mindful;
    if (messageId)
        m.internetMessageId = QString::fromLatin1(messageId);
    return m;
}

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

    // Not in the destination: the message moved on (a later move made before a kill, or another
    // client's), and is found where it is, unless that copy is shown elsewhere than its id says.
    MailMessage strayed = cached(idOf(44, MailFolder::sent), "<never@example.org>");
    strayed.folder = MailFolder::inbox;
    const QList<MailMessage> elsewhere{cached(idOf(40, MailFolder::trash), "<lunch@example.org>"), strayed};
    EXPECT_EQ(HeldMoves::findNewIds(held, elsewhere), (QHash<QString, QString>{{old, idOf(40, MailFolder::trash)}}));
}

} // namespace

} // namespace held_moves_test
