// Which cached mail the expunge check asks about, folder by folder.
#include "services/sync/ExpungeReconcile.h"

#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

namespace expunge_reconcile_test {

using namespace tavix;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bo = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));

// `idFolder` goes into the id and names the folder on the server, while `folder` is where the
// cached message sits now. Passing two different folders models a local move.
MailMessage cached(qint64 uid, MailFolder idFolder, MailFolder folder, const QUuid &account = ada)
{
    MailMessage m;
    m.id = StoredMessageRef::makeId(account, idFolder, uid);
    m.accountId = account;
    m.folder = folder;
    return m;
}

} // namespace

TEST(ExpungeReconcile, CollectsOnlyTheAccountsScopeMailStillInTheFolderItsIdNames)
{
    // Account and folder both fit the scope, so only the id, which names no server message, can
    // exclude this one.
    MailMessage mindful;
    mindful.id = QStringLiteral("mindful-1");
    mindful.accountId = ada;
    mindful.folder = MailFolder::inbox;
    const QList<MailMessage> messages{
        cached(7, MailFolder::inbox, MailFolder::inbox),
        cached(8, MailFolder::inbox, MailFolder::archive), // archived locally, move not replayed yet
        cached(3, MailFolder::inbox, MailFolder::inbox),
        cached(4, MailFolder::sent, MailFolder::sent),     // outside the scope
        cached(5, MailFolder::inbox, MailFolder::inbox, bo),
        cached(9, MailFolder::archive, MailFolder::archive),
        mindful,
    };
    // The inbox UIDs keep the order of the message list, 7 before 3, and are not sorted. Trash is
    // in the scope but gets no key because no message was collected for it.
    const auto collected =
        ExpungeReconcile::collect(messages, ada, {MailFolder::inbox, MailFolder::archive, MailFolder::trash});
    EXPECT_EQ(collected.uidsByFolder,
              (QMap<MailFolder, QList<qint64>>{{MailFolder::inbox, {7, 3}}, {MailFolder::archive, {9}}}));
    EXPECT_THAT(ExpungeReconcile::checkOrder(collected), ElementsAre(MailFolder::archive, MailFolder::inbox));
    // Of the UIDs passed as gone, only those collected for the folder give an id. UID 8 was left
    // out because of its local move and 99 is not cached, so just 3 remains and the moved message
    // is kept.
    EXPECT_THAT(ExpungeReconcile::goneIds(collected, MailFolder::inbox, {3, 8, 99}),
                UnorderedElementsAre(StoredMessageRef::makeId(ada, MailFolder::inbox, 3)));
}

TEST(ExpungeReconcile, FoldersAreCheckedArchiveDraftsSentTrashInboxThenOthers)
{
    QList<MailMessage> messages;
    // One message per folder is enough, since only the folder order is tested. The folders are
    // listed in a different order from the expected one, so the result cannot simply repeat the
    // input.
    for (const MailFolder folder : {MailFolder::inbox, MailFolder::starred, MailFolder::trash, MailFolder::sent,
                                    MailFolder::drafts, MailFolder::archive})
        messages.append(cached(1, folder, folder));
    const auto collected = ExpungeReconcile::collect(
        messages, ada,
        {MailFolder::inbox, MailFolder::starred, MailFolder::trash, MailFolder::sent, MailFolder::drafts,
         MailFolder::archive});
    EXPECT_THAT(ExpungeReconcile::checkOrder(collected),
                ElementsAre(MailFolder::archive, MailFolder::drafts, MailFolder::sent, MailFolder::trash,
                            MailFolder::inbox, MailFolder::starred));
}

} // namespace expunge_reconcile_test
