#include "views/reading/MessageActionBar.h"

#include "ActionStore.h"
#include "ScriptedDeleteConfirmation.h"

#include "services/actions/ActionEngine.h"
#include "views/reading/OpenMessageFind.h"

#include <gmock/gmock.h>

#include <QTest>

namespace reading_pane_action_bar_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

using Move = MailMutationKind::Move;
using Flagged = MailMutationKind::Flagged;

struct ButtonsCase {
    const char *name;
    MailFolder folder;
    std::function<void(MailMessage &)> tweak;
    QStringList titles;
};

class ActionBarButtons : public testing::TestWithParam<ButtonsCase> {};

QStringList titlesOf(const QList<MessageActionButton> &buttons)
{
    QStringList titles;
    for (const MessageActionButton &button : buttons)
        titles.append(button.title);
    return titles;
}

} // namespace

TEST_P(ActionBarButtons, FollowTheFolderAndFlags)
{
    const ButtonsCase &c = GetParam();
    MailMessage message{.folder = c.folder, .to = QStringLiteral("me@example.com")};
    if (c.tweak)
        c.tweak(message);
    EXPECT_EQ(titlesOf(messageActionButtons(message)), c.titles);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ActionBarButtons,
    testing::Values(
        ButtonsCase{"unreadInbox", MailFolder::inbox, [](MailMessage &m) { m.unread = true; },
                    {"Star", "Read", "Davivov", "Archive", "Move to Trash", "Reply", "Forward", "Find in this email",
                     "Print"}},
        ButtonsCase{"archivedWithTwoRecipients", MailFolder::archive,
                    [](MailMessage &m) { m.to = QStringLiteral("a@example.com, b@example.com"); },
                    {"Star", "Unread", "Davivov", "Move to Inbox", "Move to Trash", "Reply", "Reply All", "Forward",
                     "Find in this email", "Print"}},
        ButtonsCase{"trashWithCc", MailFolder::trash, [](MailMessage &m) { m.cc = QStringLiteral("c@example.com"); },
                    {"Star", "Unread", "Davivov", "Archive", "Delete Permanently", "Reply", "Reply All", "Forward",
                     "Find in this email", "Print"}},
        ButtonsCase{"draft", MailFolder::drafts, {},
                    {"Star", "Unread", "Davivov", "Archive", "Discard Draft", "Send", "Edit", "Find in this email",
                     "Print"}},
        ButtonsCase{"mindfulCopy", MailFolder::mindful, {},
                    {"Star", "Unread", "Archive", "Remove from Davivov", "Reply", "Forward", "Find in this email",
                     "Print"}}),
    [](const testing::TestParamInfo<ButtonsCase> &info) { return std::string(info.param.name); });

TEST(ActionBarButtons, SymbolsAndStylesShowTheFlags)
{
    const QList<MessageActionButton> starredUnread = messageActionButtons({.unread = true, .starred = true});
    EXPECT_EQ(starredUnread[0].symbol, QStringLiteral("star.fill"));
    EXPECT_EQ(starredUnread[1].symbol, QStringLiteral("envelope.open"));
    const QList<MessageActionButton> plain = messageActionButtons({});
    EXPECT_EQ(plain[0].symbol, QStringLiteral("star"));
    EXPECT_EQ(plain[1].symbol, QStringLiteral("envelope"));
    EXPECT_TRUE(plain[4].look.destructive && plain[4].look.iconOnly);
    EXPECT_TRUE(plain[5].look.prominent && plain[5].look.textOnly); // Reply
}

namespace {

// The bar over one inbox message of a store whose journal queues without a server.
class ActionBarStore : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("tavixmail.autoArchiveOnOpen"));
        store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) { m.cc = QStringLiteral("dan@example.org"); })});
        bar.setMessage(current(id));
        InstantButton::uptime() = [this] { return pressedAt += 1; };
    }
    void TearDown() override
    {
        InstantButton::uptime() = savedUptime;
        ActionStoreTest::TearDown();
    }

    void press(const QString &title)
    {
        TavixToolbarButton *button = bar.button(title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        button->press();
        bar.setMessage(current(id)); // as the panel does on the store's change
        QCoreApplication::processEvents();
    }

    const QString id = actionId(1);
    double pressedAt = 100;
    std::function<double()> savedUptime = InstantButton::uptime();
    OpenMessageFind find;
    MessageActionBar bar{store, find};
};

} // namespace

TEST_F(ActionBarStore, StarAndReadToggleTheFlagsAndQueueThem)
{
    press(QStringLiteral("Star"));
    EXPECT_TRUE(current(id).starred);
    EXPECT_THAT(journalShape(store.actionEngine().pendingMutations()), ElementsAre(std::pair(id, MailMutationKind(Flagged{true}))));
    press(QStringLiteral("Read"));
    EXPECT_FALSE(current(id).unread);
    EXPECT_NE(bar.button(QStringLiteral("Unread")), nullptr);
}

TEST_F(ActionBarStore, ArchiveAndDeleteMoveTheMessageWithAnUndoToast)
{
    press(QStringLiteral("Archive"));
    EXPECT_EQ(current(id).folder, MailFolder::archive);
    EXPECT_THAT(journalShape(store.actionEngine().pendingMutations()),
                ElementsAre(std::pair(id, MailMutationKind(Move{MailFolder::archive}))));
    EXPECT_EQ(ToastCenter::shared().current()->actionTitle, QStringLiteral("Undo"));

    press(QStringLiteral("Move to Inbox"));
    EXPECT_EQ(current(id).folder, MailFolder::inbox);
    press(QStringLiteral("Move to Trash"));
    EXPECT_EQ(current(id).folder, MailFolder::trash);
    EXPECT_EQ(store.actionEngine().pendingMutations().last().kind, MailMutationKind(Move{MailFolder::trash}));
}

struct ComposeCase {
    const char *title;
    ComposeKind kind;
    QString subject;
};

class ActionBarCompose : public ActionBarStore, public testing::WithParamInterface<ComposeCase> {};

TEST_P(ActionBarCompose, OpensComposeOnTheMessage)
{
    const ComposeCase &c = GetParam();
    press(QString::fromLatin1(c.title));
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.showCompose(); }, 5000));
    EXPECT_EQ(store.composeDraft().kind, c.kind);
    EXPECT_EQ(store.composeDraft().subject, c.subject);
    EXPECT_EQ(store.composeDraft().referenceMessage->id, id);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ActionBarCompose,
                         testing::Values(ComposeCase{"Reply", ComposeKind::reply, QStringLiteral("Re: Subject 1")},
                                         ComposeCase{"Reply All", ComposeKind::reply, QStringLiteral("Re: Subject 1")},
                                         ComposeCase{"Forward", ComposeKind::forward, QStringLiteral("Fwd: Subject 1")}),
                         [](const auto &info) {
                             return QString::fromLatin1(info.param.title).remove(QLatin1Char(' ')).toStdString();
                         });

TEST_F(ActionBarStore, FindPresentsThePanelsFindBar)
{
    press(QStringLiteral("Find in this email"));
    EXPECT_TRUE(find.presented());
}

TEST_F(ActionBarStore, DeletePermanentlyAsksFirst)
{
    const QString trashed = actionId(2, MailFolder::trash);
    store.setMessages({mail(2, MailFolder::trash)});
    bar.setMessage(current(trashed));
    bar.show();
    ScriptedDeleteConfirmation confirm;
    const auto click = [&] {
        TavixToolbarButton *button = bar.button(QStringLiteral("Delete Permanently"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    };

    click();
    EXPECT_EQ(confirm.asked, QList<qsizetype>{1});
    EXPECT_TRUE(store.message(trashed)) << "declined: the message stays in Trash";
    confirm.answer = true;
    click();
    EXPECT_EQ(confirm.asked, (QList<qsizetype>{1, 1}));
    EXPECT_FALSE(store.message(trashed));
}

} // namespace reading_pane_action_bar_test
