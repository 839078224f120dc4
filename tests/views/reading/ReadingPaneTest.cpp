#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"
#include "views/reading/MessageBodyView.h"

#include "ActionStore.h"

#include "core/store/DemoMailData.h"
#include "core/text/MessageRowText.h"
#include "views/attachments/AttachmentListView.h"
#include "views/kit/DisplayControls.h"
#include "views/reading/FindBar.h"
#include "views/reading/OpenMessageFind.h"
#include "views/reading/ScrollToTopButton.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace reading_pane_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// The shown widget of that name; replaced parts linger hidden until the event loop deletes them.
template <typename Widget>
Widget *shown(const QWidget &root, const QString &name)
{
    for (Widget *widget : root.findChildren<Widget *>(name)) {
        if (widget->isVisibleTo(&root))
            return widget;
    }
    return nullptr;
}

QString labelText(const QWidget &root, const QString &name)
{
    const QLabel *label = shown<QLabel>(root, name);
    return label ? label->text() : QString();
}

QStringList visibleTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// The reading pane over the demo mail.
class ReadingPaneDemo : public testing::Test {
protected:
    void SetUp() override
    {
        store.enableDemoMode();
        view.resize(700, 800);
        view.show();
    }

    MailStore store;
    MessageDetailView view{store};
};

} // namespace

TEST_F(ReadingPaneDemo, ShowsTheSelectedMessageAndTheStoreMarksItRead)
{
    const QString id = QStringLiteral("demo-1");
    const MailMessage message = *store.message(id);
    ASSERT_TRUE(message.unread);
    store.selectMessage(id);

    ASSERT_TRUE(view.showsMessage());
    EXPECT_EQ(labelText(view, QStringLiteral("messageSubject")), emailTitle(message));
    EXPECT_EQ(labelText(view, QStringLiteral("senderLine")), listTitle(message));
    EXPECT_EQ(labelText(view, QStringLiteral("senderAddress")), message.fromEmail);
    EXPECT_EQ(labelText(view, QStringLiteral("toLine")), QString(QStringLiteral("To ") + message.to));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.message(id)->unread; }, 5000));
    // The pane draws the store's new copy: the bar now offers to mark it unread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.panel()->message()->unread == false; }, 5000));
    EXPECT_NE(shown<AttachmentListView>(view, QStringLiteral("attachmentList")), nullptr);
}

// Every demo message opens to its body: the demo's bodies are all there is, so none may read as one
// that failed to load.
TEST_F(ReadingPaneDemo, EveryDemoMessageOpensToItsBody)
{
    const QList<MailMessage> demo = DemoMailData::messages();
    ASSERT_EQ(demo.size(), 6);
    for (const MailMessage &message : demo) {
        SCOPED_TRACE(message.id.toStdString());
        store.selectMessage(message.id);
        ASSERT_TRUE(view.showsMessage());
        MessageBodyView *body = view.panel()->body();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return body->shown() == MessageBodyView::Shown::document
                       || body->shown() == MessageBodyView::Shown::plainText;
            },
            10000));
        EXPECT_FALSE(body->noticeLabel()->isVisibleTo(&view));
    }
}

TEST_F(ReadingPaneDemo, FallsBackToTheEmptyStateWhenTheSelectionIsGone)
{
    store.selectMessage(QStringLiteral("demo-1"));
    ASSERT_TRUE(view.showsMessage());
    store.setSelectedMessageId(QStringLiteral("not-in-the-store"));
    EXPECT_FALSE(view.showsMessage());
    EXPECT_THAT(visibleTexts(view.emptyState()), testing::Contains(QStringLiteral("Select a message")));
}

TEST_F(ReadingPaneDemo, FindInMessageShowsTheFindBar)
{
    view.presentFind();
    EXPECT_FALSE(view.panel()->find().presented()); // nothing open, nothing to search
    store.selectMessage(QStringLiteral("demo-1"));
    view.presentFind();
    EXPECT_TRUE(view.panel()->find().presented());
    EXPECT_TRUE(view.panel()->findBar()->isVisibleTo(&view));
    view.panel()->find().close();
    EXPECT_FALSE(view.panel()->findBar()->isVisibleTo(&view));
}

struct PaneEmptyCase {
    const char *name;
    bool demo;
    bool account;
    QString title;
    QString message;
    bool offersAccount;
};

class ReadingPaneEmpty : public testing::TestWithParam<PaneEmptyCase> {};

TEST_P(ReadingPaneEmpty, SaysWhatToDoAndOffersAnAccountOnlyWithoutOne)
{
    const PaneEmptyCase &c = GetParam();
    MailStore store;
    if (c.account)
        store.setAccounts({MailAccount::make({.id = actionAccount, .email = QStringLiteral("me@example.com")})});
    if (c.demo)
        store.enableDemoMode();
    MessageDetailView view(store);
    view.show();
    ASSERT_FALSE(view.showsMessage());
    EXPECT_THAT(visibleTexts(view.emptyState()), testing::IsSupersetOf({c.title, c.message}));
    QPushButton *button = view.emptyState()->actionButton();
    ASSERT_EQ(button != nullptr, c.offersAccount);
    if (button) {
        EXPECT_EQ(button->text(), QStringLiteral("Add email account"));
        button->click();
        EXPECT_TRUE(store.showAddAccount());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingPaneEmpty,
    testing::Values(
        PaneEmptyCase{"noAccounts", false, false, QStringLiteral("Connect your mail"),
                  QStringLiteral("Add an account with an app password, or try demo mail from the welcome screen."), true},
        PaneEmptyCase{"demo", true, false, QStringLiteral("Select a message"),
                  QStringLiteral("Choose an email from the list, or drag one to Davivov to save it for later."), true},
        PaneEmptyCase{"withAccount", false, true, QStringLiteral("Select a message"),
                  QStringLiteral("Choose an email from the list, or drag one to Davivov to save it for later."), false}),
    [](const testing::TestParamInfo<PaneEmptyCase> &info) { return std::string(info.param.name); });

namespace {

// The pane over a store with one account whose sign-in is missing, so downloads fail at once.
class ReadingPaneAccount : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("tavixmail.autoArchiveOnOpen"));
        view.resize(700, 800);
        view.show();
    }

    QString attachmentRowText() const
    {
        return labelText(view, QStringLiteral("attachmentLoadingText"));
    }

    MessageDetailView view{store};
};

} // namespace

TEST_F(ReadingPaneAccount, AttachmentRowSaysTheyCouldNotBeLoadedWhenTheDownloadEndsWithoutThem)
{
    store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) { m.hasAttachments = true; })});
    store.selectMessage(actionId(1));
    EXPECT_EQ(attachmentRowText(), QStringLiteral("Loading attachment…"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.attachmentLoadEnded(); }, 10000));
    EXPECT_EQ(attachmentRowText(), QStringLiteral("The attachments could not be loaded."));
}

TEST_F(ReadingPaneAccount, AttachmentRowGivesWayToTheFilesWhenTheyArrive)
{
    store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) { m.hasAttachments = true; })});
    store.selectMessage(actionId(1));
    ASSERT_EQ(attachmentRowText(), QStringLiteral("Loading attachment…"));
    store.updateMessage(store.messagePosition(actionId(1)), [](MailMessage &m) {
        m.attachments = {{.id = QStringLiteral("a1"), .filename = QStringLiteral("plan.pdf"), .size = 2048}};
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(attachmentRowText(), QString());
    EXPECT_EQ(labelText(view, QStringLiteral("attachmentName")), QStringLiteral("plan.pdf"));
}

TEST_F(ReadingPaneAccount, NoAttachmentRowForAMessageWithoutAttachments)
{
    store.setMessages({mail(1)});
    store.selectMessage(actionId(1));
    EXPECT_EQ(shown<AttachmentLoadingRow>(view, QString()), nullptr);
    EXPECT_EQ(shown<AttachmentListView>(view, QString()), nullptr);
}

TEST_F(ReadingPaneAccount, ADavivovCopyIsMarkedSavedAndAnEmojiSubjectKeepsItsLetterSpacing)
{
    store.setMessages({mail(1, MailFolder::mindful, [](MailMessage &m) {
                           m.id = QStringLiteral("mindful-1");
                           m.subject = QStringLiteral("Trip 🌴");
                       }),
                       mail(2)});
    store.selectMessage(QStringLiteral("mindful-1"));
    EXPECT_EQ(labelText(view, QStringLiteral("savedInMindful")).endsWith(QStringLiteral("Saved in Davivov")), true);
    EXPECT_EQ(shown<QLabel>(view, QStringLiteral("messageSubject"))->font().letterSpacing(), 0);

    store.selectMessage(actionId(2));
    EXPECT_EQ(labelText(view, QStringLiteral("savedInMindful")), QString());
    EXPECT_NEAR(shown<QLabel>(view, QStringLiteral("messageSubject"))->font().letterSpacing(), -0.4, 0.02);
}

TEST_F(ReadingPaneAccount, ScrollToTopShowsPastTheThresholdAndTakesTheReaderBack)
{
    const QString longBody = QStringLiteral("A line of the message.\n").repeated(400);
    store.setMessages({mail(1, MailFolder::inbox, [&](MailMessage &m) {
                           m.bodyText = longBody;
                           m.bodyLoaded = true;
                       }),
                       mail(2, MailFolder::inbox, [&](MailMessage &m) {
                           m.bodyText = longBody;
                           m.bodyLoaded = true;
                       })});
    store.selectMessage(actionId(1));
    MessageDetailPanel *panel = view.panel();
    QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
    // The body is laid out by the web engine, which may take a while on a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 1000; }, 30000));

    bar->setValue(251);
    EXPECT_TRUE(panel->showsScrollTop());
    EXPECT_TRUE(panel->scrollToTopButton()->isVisible());
    bar->setValue(250);
    EXPECT_FALSE(panel->showsScrollTop());

    bar->setValue(600);
    panel->scrollToTopButton()->press();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 0; }, 5000));
    EXPECT_FALSE(panel->scrollToTopButton()->isVisible());

    // Another message opens at its top with the button gone at once.
    bar->setValue(600);
    store.selectMessage(actionId(2));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(panel->showsScrollTop());
}

} // namespace reading_pane_test
