/*
 * Builds the context menu for messages in a store and checks its titles, its submenus and what
 * triggering an entry does. Titles are fixed when the menu is built, so each test fills the store
 * and sets the selection first. The store's multi-selection decides between two forms: a menu for
 * one message, whose entries follow its folder and state, and a bulk menu that puts counts in its
 * titles. Deletion goes through a scripted confirmation, so no dialog has to be answered.
 */
#include "views/kit/MessageContextMenu.h"

#include "ScriptedDeleteConfirmation.h"

#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QMenu>

#include <memory>

namespace message_context_menu_test {

using namespace tavix;
using tavix::test::ScriptedDeleteConfirmation;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

// Separators are left out, so the tests depend on the order of the entries but not on how they are
// grouped.
QStringList titlesOf(const QMenu &menu)
{
    QStringList titles;
    for (const QAction *action : menu.actions())
        if (!action->isSeparator())
            titles.append(action->text());
    return titles;
}

// Null means either that no entry has this title or that the entry opens no submenu; the first
// match decides.
QMenu *submenu(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action->menu();
    return nullptr;
}

// Every message shares one fixed account and one sender, so tests differ only in id, folder, read
// state and what they set afterwards.
MailMessage message(const QString &id, MailFolder folder, bool unread = true)
{
    MailMessage m;
    m.id = id;
    m.accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    m.folder = folder;
    m.fromEmail = QStringLiteral("ann@example.org");
    m.to = QStringLiteral("me@example.org");
    m.subject = QStringLiteral("Subject of ") + id;
    m.unread = unread;
    m.date = Date::now();
    return m;
}

} // namespace

// The lists need not be complete: entries in neither `present` nor `absent` are not checked. The
// delete title must match exactly and be last in the menu.
struct SingleFormCase {
    MailFolder folder;
    QStringList present;
    QStringList absent;
    QString deleteTitle;
};

class SingleForm : public testing::TestWithParam<SingleFormCase> {};

TEST_P(SingleForm, OffersTheEntriesOfTheMessagesFolder)
{
    const SingleFormCase &c = GetParam();
    MailStore store;
    const MailMessage m = message(QStringLiteral("m1"), c.folder);
    store.setMessages({m});
    const auto menu = MessageContextMenu::build(store, m, false, nullptr);
    const QStringList titles = titlesOf(*menu);
    for (const QString &title : c.present)
        EXPECT_THAT(titles, Contains(title));
    for (const QString &title : c.absent)
        EXPECT_THAT(titles, Not(Contains(title)));
    EXPECT_EQ(titles.last(), c.deleteTitle);
    // Some folders offer no such submenu, as the `mindful` case requires, so the check runs only
    // where it exists.
    if (QMenu *sendTo = submenu(*menu, QStringLiteral("Send to"))) {
        // Every destination but the message's own folder.
        EXPECT_EQ(sendTo->actions().size(), 4);
        // Comparing the end of the text finds the folder's label even if something stands before
        // it.
        for (const QAction *entry : sendTo->actions()) {
            EXPECT_FALSE(entry->text().endsWith(label(c.folder)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SingleForm,
    testing::Values(
        SingleFormCase{MailFolder::inbox,
                       {QStringLiteral("Open"), QStringLiteral("Open in New Window"), QStringLiteral("Mark Read"),
                        QStringLiteral("Reply"), QStringLiteral("Forward"), QStringLiteral("Save to Davivov"),
                        QStringLiteral("Send to"), QStringLiteral("Archive")},
                       {QStringLiteral("Send"), QStringLiteral("Move to Inbox"), QStringLiteral("Reply All"),
                        QStringLiteral("Unsubscribe"), QStringLiteral("Unsnooze")},
                       QStringLiteral("Move to Trash")},
        SingleFormCase{MailFolder::drafts,
                       {QStringLiteral("Open"), QStringLiteral("Send")},
                       {QStringLiteral("Open in New Window"), QStringLiteral("Reply"), QStringLiteral("Forward")},
                       QStringLiteral("Discard Draft")},
        SingleFormCase{MailFolder::mindful,
                       {QStringLiteral("Reply")},
                       {QStringLiteral("Save to Davivov"), QStringLiteral("Send to")},
                       QStringLiteral("Remove from Davivov")},
        SingleFormCase{MailFolder::archive, {QStringLiteral("Move to Inbox")}, {QStringLiteral("Archive")},
                       QStringLiteral("Move to Trash")},
        SingleFormCase{MailFolder::trash, {QStringLiteral("Archive")}, {QStringLiteral("Move to Inbox")},
                       QStringLiteral("Delete Permanently")}));

TEST(MessageContextMenu, FollowsTheMessagesStateInItsTitles)
{
    MailStore store;
    MailMessage m = message(QStringLiteral("m1"), MailFolder::inbox, false);
    m.starred = true;
    m.cc = QStringLiteral("bob@example.org");
    // A snooze that ended a minute ago no longer counts, so the menu must offer "Snooze" and not
    // "Unsnooze".
    m.snoozeUntil = Date::fromReferenceSeconds(Date::now().referenceSeconds() - 60);
    m.listUnsubscribe = QStringLiteral("<https://example.org/unsubscribe>");
    store.setMessages({m});
    // The sender's address equals the one message() fills in, which is what turns the entry into
    // "Remove VIP".
    store.setVipSenders({QStringLiteral("ann@example.org")});
    // The menu is a temporary that is gone after this statement; the titles are copies and stay
    // valid.
    const QStringList titles = titlesOf(*MessageContextMenu::build(store, m, false, nullptr));
    EXPECT_THAT(titles, Contains(QStringLiteral("Mark Unread")));
    EXPECT_THAT(titles, Contains(QStringLiteral("Unstar")));
    EXPECT_THAT(titles, Contains(QStringLiteral("Snooze")));
    EXPECT_THAT(titles, Contains(QStringLiteral("Remove VIP")));
    EXPECT_THAT(titles, Contains(QStringLiteral("Reply All")));
    EXPECT_THAT(titles, Contains(QStringLiteral("Unsubscribe")));
    // No bucket: nothing to remove it from.
    EXPECT_TRUE(submenu(*MessageContextMenu::build(store, m, false, nullptr), QStringLiteral("Move to Bucket"))
                    ->actions()
                    .isEmpty());
}

TEST(MessageContextMenu, OpenSelectsTheMessageInTheList)
{
    MailStore store;
    const MailMessage m = message(QStringLiteral("m1"), MailFolder::inbox);
    store.setMessages({m});
    const auto menu = MessageContextMenu::build(store, m, false, nullptr);
    // Relies on "Open" being the first entry of the single form.
    menu->actions().first()->trigger();
    EXPECT_EQ(store.selectedMessageId(), QStringLiteral("m1"));
}

TEST(MessageContextMenu, ABulkSelectionCountsItsMessagesInEveryTitle)
{
    MailStore store;
    // The three differ in read state and folder on purpose. Both "Mark 3 as Read" and "Mark 3 as
    // Unread" appear with the full count, though only some messages would change. The delete title
    // splits by folder: two from the inbox move to the trash, and the one already there is deleted
    // for good.
    const QList<MailMessage> messages{message(QStringLiteral("a"), MailFolder::inbox, true),
                                      message(QStringLiteral("b"), MailFolder::inbox, false),
                                      message(QStringLiteral("c"), MailFolder::trash, true)};
    store.setMessages(messages);
    store.setMultiSelectedIds({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const auto menu = MessageContextMenu::build(store, messages[0], false, nullptr);
    EXPECT_THAT(titlesOf(*menu),
                ElementsAre(QStringLiteral("Mark 3 as Read"), QStringLiteral("Mark 3 as Unread"), QStringLiteral("Star 3"),
                            QStringLiteral("Unstar 3"), QStringLiteral("Snooze 3"), QStringLiteral("Send 3 to"),
                            QStringLiteral("Move 3 to Bucket"), QStringLiteral("Archive 3"),
                            QStringLiteral("Move 2 to Trash, Delete 1 Permanently")));
    // All five destinations are offered here, whereas the single form leaves out the message's own
    // folder and has four.
    EXPECT_EQ(submenu(*menu, QStringLiteral("Send 3 to"))->actions().size(), 5);
    // The store has no buckets, so removal is the only entry.
    EXPECT_THAT(titlesOf(*submenu(*menu, QStringLiteral("Move 3 to Bucket"))), ElementsAre(QStringLiteral("Remove from Bucket")));

    // A message outside the multi-selection gets the single form.
    MailMessage outside = message(QStringLiteral("d"), MailFolder::inbox);
    EXPECT_FALSE(MessageContextMenu::isBulk(store, outside));
    // A selection of one is not bulk, even when the clicked message is the one selected. Bulk
    // needs the message to be in the selection and the selection to hold more than one.
    store.setMultiSelectedIds({QStringLiteral("a")});
    EXPECT_FALSE(MessageContextMenu::isBulk(store, messages[0]));
}

TEST(MessageContextMenu, PermanentDeletionIsConfirmed)
{
    MailStore store;
    const MailMessage m = message(QStringLiteral("t"), MailFolder::trash);
    store.setMessages({m});
    // Must exist before the entry is triggered, because the trigger is what asks it.
    ScriptedDeleteConfirmation confirm;
    const auto menu = MessageContextMenu::build(store, m, false, nullptr);
    menu->actions().last()->trigger();
    // Asked exactly once, with 1. No consent was scripted, so the message must still be in the
    // store afterwards.
    EXPECT_THAT(confirm.asked, ElementsAre(1));
    EXPECT_TRUE(store.message(QStringLiteral("t")).has_value());
}

// Pairs the folders of the selected messages with the expected title.
class BulkDeleteTitle : public testing::TestWithParam<std::pair<QList<MailFolder>, QString>> {};

TEST_P(BulkDeleteTitle, NamesWhatHappensToEveryTarget)
{
    // The title depends on the folders alone, so no store or menu is needed.
    EXPECT_EQ(MessageContextMenu::bulkDeleteTitle(GetParam().first), GetParam().second);
}

// Drafts count as moved to the trash here, unlike the single form's "Discard Draft". A mix lists
// its parts in a fixed order, trash, permanent, Davivov, whatever order the targets come in: the
// last case starts with a trashed message, yet "Move 1 to Trash" comes first. Parts with no
// messages are left out.
INSTANTIATE_TEST_SUITE_P(
    Mixes, BulkDeleteTitle,
    testing::Values(std::pair{QList{MailFolder::inbox, MailFolder::drafts}, QStringLiteral("Move 2 to Trash")},
                    std::pair{QList{MailFolder::trash, MailFolder::trash, MailFolder::trash}, QStringLiteral("Delete 3 Permanently")},
                    std::pair{QList{MailFolder::mindful, MailFolder::mindful}, QStringLiteral("Remove 2 from Davivov")},
                    std::pair{QList{MailFolder::trash, MailFolder::sent, MailFolder::mindful},
                              QStringLiteral("Move 1 to Trash, Delete 1 Permanently, Remove 1 from Davivov")}));

} // namespace message_context_menu_test
