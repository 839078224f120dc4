// The People folder as a person uses it: the contact list with its badge and empty state, the
// person's detail with recent conversations, New Message, Show in Mail and opening a message, and
// the add-contact sheet with its suggestions and refusals.
#include "views/people/AddContactSheet.h"
#include "ScreenshotCheck.h"
#include "views/people/PeopleListView.h"
#include "views/people/PeopleTexts.h"
#include "views/people/PersonDetailView.h"

#include "platform/AppSupport.h"
#include "services/store/MailStore.h"
#include "services/workspace/PeopleStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace people_pane_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// The one clock of these tests: SetUp hands it to the store, and person and mail count their dates
// from it, so ages and order come out the same whatever the machine's time is.
const Date now = Date::fromReferenceSeconds(800000000);
// The account id that both SetUp's account and mail() use. The two must stay equal for the
// messages to belong to an account the store knows.
const QUuid work = QUuid::fromString(QStringLiteral("{6b1f6c38-5a8e-4f63-9a43-1f0c2b6b7d11}"));

// The dates are the same for everyone made here: first seen a day before now, last seen an hour
// before. The count is stored as given and not worked out from any mail, so a test may leave it at
// 0 for somebody with many messages.
MailPerson person(const QString &email, const QString &name, bool isNew = false, qint64 count = 0)
{
    return MailPerson{.normalizedEmail = email,
                      .displayName = name,
                      .accountId = std::nullopt,
                      .source = PersonSource::userCreated,
                      .messageCount = count,
                      .firstSeen = now.addingSeconds(-86400),
                      .lastSeen = now.addingSeconds(-3600),
                      .isNew = isNew};
}

// Age is in seconds back from now, so a smaller age means a newer message. The folder comes only
// from its own argument: an id such as ARCHIVE:1 still needs MailFolder::archive passed with it,
// or the message lands in the inbox.
MailMessage mail(const QString &id, const QString &fromName, const QString &from, const QString &to, double age,
                 MailFolder folder = MailFolder::inbox, bool unread = false)
{
    MailMessage m;
    m.id = id;
    m.accountId = work;
    m.folder = folder;
    m.fromName = fromName;
    m.fromEmail = from;
    m.to = to;
    m.subject = QStringLiteral("About ") + id;
    m.preview = m.subject;
    m.date = now.addingSeconds(-age);
    m.unread = unread;
    return m;
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test runs on after
// a missing or hidden button. The visibility check matters because QTest sends the event straight
// to the widget it is given.
void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

class PeoplePaneFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Removed before the store is built, so that contacts left on disk by an earlier test are
        // not there when it starts.
        QFile::remove(AppSupport::filePath(QStringLiteral("people.json")));
        // The lambda needs no capture because now stands at namespace scope. It gives the store
        // the same time the test data is dated from.
        store = std::make_unique<MailStore>(nullptr, [] { return now; });
        store->setAccounts({MailAccount::make({.id = work, .email = QStringLiteral("me@work.test"),
                                               .displayName = QStringLiteral("Me"), .provider = MailProvider::gmail})});
        store->selectFolder(MailFolder::people);
    }
    void TearDown() override
    {
        // The views hold a reference to the store, so the window that owns them goes first. After
        // this line list and detail point at deleted widgets.
        host.reset();
        store.reset();
    }

    // Builds the window with the list and the detail side by side over the same store. Fill the
    // store first if the test wants rows from the start. A second call destroys the earlier window
    // with its views and points list and detail at the new ones, so pointers taken from the old
    // views must not be used again.
    void showPane(const ThemePalette &palette = ThemePalette::dark())
    {
        host = std::make_unique<QWidget>();
        // Set before the views are made, so the palette is already on their parent when their
        // constructors run.
        ViewEnvironment::setPalette(host.get(), palette);
        auto *row = new QHBoxLayout(host.get());
        list = new PeopleListView(*store, host.get());
        detail = new PersonDetailView(*store, host.get());
        row->addWidget(list, 2);
        row->addWidget(detail, 3);
        host->resize(900, 640);
        host->show();
        // Lets the pending show and layout events run, so rows and buttons have their real places
        // before a test presses them.
        QApplication::processEvents();
    }

    // Presses a row as the mouse does: the list acts on the press.
    void pressRow(int row)
    {
        // The rectangle is in viewport coordinates, which is why the events below go to the
        // viewport and not to the list itself. A row past the end gives an invalid index and an
        // empty rectangle, and the check stops the helper there.
        const QRect rect = list->list()->visualRect(list->list()->model()->index(row, 0));
        ASSERT_TRUE(rect.isValid());
        QTest::mousePress(list->list()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseRelease(list->list()->viewport(), Qt::LeftButton, {}, rect.center());
        QApplication::processEvents();
    }

    // Uses EXPECT because ASSERT needs a function that returns nothing. It can therefore hand back
    // null after a failure, and the caller has to check before using the sheet.
    AddContactSheet *openSheetFromHeader()
    {
        click(list->findChild<QAbstractButton *>(QStringLiteral("addContactButton")));
        AddContactSheet *sheet = list->addContactSheet();
        EXPECT_NE(sheet, nullptr);
        if (sheet) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        }
        return sheet;
    }

    // Declared before host, so that even without TearDown the members would be destroyed in the
    // right order, the window before the store.
    std::unique_ptr<MailStore> store;
    std::unique_ptr<QWidget> host;
    // Both views are children of host, which owns them. The pointers are null until showPane runs
    // and good only until host is replaced or reset.
    PeopleListView *list = nullptr;
    PersonDetailView *detail = nullptr;
};

} // namespace

TEST(PeopleTexts, CountsAndOrigins)
{
    EXPECT_EQ(messageCountText(1), QStringLiteral("1 message"));
    EXPECT_EQ(messageCountText(2), QStringLiteral("2 messages"));
    EXPECT_EQ(sourceLabel(PersonSource::userCreated), QStringLiteral("Your contact"));
    EXPECT_EQ(sourceLabel(PersonSource::gmailContacts), QStringLiteral("Google Contact"));
    EXPECT_EQ(sourceLabel(PersonSource::mailDiscovered), QStringLiteral("Recent"));
    const struct {
        PersonSuggestion suggestion;
        const char *initials;
    } cases[] = {
        {{QStringLiteral("ann@x.test"), QStringLiteral("Ann Marie Lee")}, "AM"},
        {{QStringLiteral("ann@x.test"), QStringLiteral("ada")}, "AD"},
        {{QStringLiteral("zoe@x.test"), QString()}, "ZO"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AddContactSheet::initials(c.suggestion), QString::fromUtf8(c.initials));
}

TEST_F(PeoplePaneFixture, NobodyShowsTheEmptyStateWhoseButtonAddsAContactWithReturn)
{
    showPane();
    EXPECT_TRUE(list->showsEmptyState());
    EXPECT_FALSE(list->newBadge()->isVisible());
    EXPECT_TRUE(detail->showsPlaceholder());

    click(list->findChild<QAbstractButton *>(QStringLiteral("emptyStateAddContact")));
    // The sheet may be deleted once it closes. QPointer turns null then, where a plain pointer
    // would be left dangling for the check after Return.
    const QPointer<AddContactSheet> sheet = list->addContactSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // A blank address keeps Add off; a blank name does not.
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->emailField()->setFocus();
    QTest::keyClicks(sheet->emailField(), QStringLiteral("  Grace@Navy.Test "));
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    QApplication::processEvents();

    // Either a deleted or a hidden sheet counts as closed. The null check has to come first, since
    // the second half follows the pointer.
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    ASSERT_EQ(store->people().size(), 1);
    EXPECT_EQ(store->people().first().normalizedEmail, QStringLiteral("grace@navy.test"));
    // The new contact is selected (which clears its new mark) and shown with its address as title.
    EXPECT_EQ(store->selectedPersonEmail(), QStringLiteral("grace@navy.test"));
    EXPECT_FALSE(list->showsEmptyState());
    EXPECT_FALSE(detail->showsPlaceholder());
    EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("personTitle"))->text(), QStringLiteral("grace@navy.test"));
    EXPECT_TRUE(detail->findChild<QLabel *>(QStringLiteral("noConversations"))->isVisible());
    // The button is absent, not merely disabled, for somebody without mail, so callers of
    // showInMailButton must expect null.
    EXPECT_EQ(detail->showInMailButton(), nullptr);
}

TEST_F(PeoplePaneFixture, PressingARowSelectsThePersonAndTheBadgeCountsDown)
{
    // All three are new, so the badge starts at 3. Cy's name is two spaces and not empty, to show
    // that a name of blanks alone counts as no name.
    store->setPeople({person(QStringLiteral("ann@x.test"), QStringLiteral("Ann Lee"), true, 2),
                      person(QStringLiteral("bob@x.test"), QStringLiteral("Bob"), true, 1),
                      person(QStringLiteral("cy@x.test"), QStringLiteral("  "), true)});
    showPane();
    EXPECT_TRUE(list->newBadge()->isVisible());
    EXPECT_EQ(list->newBadge()->text(), QStringLiteral("3 new"));
    ASSERT_EQ(list->list()->model()->rowCount(), 3);

    // Row 1 is Bob. Selecting him clears his new mark, which takes the badge from 3 to 2.
    pressRow(1);
    EXPECT_EQ(store->selectedPersonEmail(), QStringLiteral("bob@x.test"));
    EXPECT_EQ(list->newBadge()->text(), QStringLiteral("2 new"));
    EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("personTitle"))->text(), QStringLiteral("Bob"));

    // A blank name shows the address.
    pressRow(2);
    EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("personTitle"))->text(), QStringLiteral("cy@x.test"));

    // The search narrows the list; the selected person stays in the detail.
    store->setSearchQuery(QStringLiteral("ann"));
    QApplication::processEvents();
    EXPECT_EQ(list->list()->model()->rowCount(), 1);
    EXPECT_FALSE(detail->showsPlaceholder());
    // A search that finds nobody brings up the same empty state as having no contacts at all.
    store->setSearchQuery(QStringLiteral("nobody"));
    QApplication::processEvents();
    EXPECT_TRUE(list->showsEmptyState());
}

TEST_F(PeoplePaneFixture, TheDetailListsTwelveRecentMessagesAndItsButtonsLeaveThePane)
{
    QList<MailMessage> messages;
    // Ages run from 200 seconds for INBOX:1 to 1500 for INBOX:14, so the lower number is the newer
    // message. With the archived one below, Ann has 15 messages, more than the detail lists.
    for (int i = 0; i < 14; ++i)
        messages.append(mail(QStringLiteral("INBOX:%1").arg(i + 1), QStringLiteral("Ann"), QStringLiteral("ann@x.test"),
                             QStringLiteral("me@work.test"), 100.0 * (i + 2), MailFolder::inbox, i == 0));
    // Hers, newest of all, in Archive; and mail of someone whose address holds hers.
    messages.append(mail(QStringLiteral("ARCHIVE:1"), QStringLiteral("Me"), QStringLiteral("me@work.test"),
                         QStringLiteral("Ann <ann@x.test>"), 10, MailFolder::archive));
    messages.append(mail(QStringLiteral("INBOX:99"), QStringLiteral("Jo"), QStringLiteral("joann@x.test"),
                         QStringLiteral("me@work.test"), 5));
    store->setMessages(messages);
    store->setPeople({person(QStringLiteral("ann@x.test"), QStringLiteral("Ann Lee"))});
    showPane();
    pressRow(0);

    const QList<QAbstractButton *> conversations = detail->conversationButtons();
    // An ASSERT, because the lines below index into the list and would read past its end if it
    // were too short.
    ASSERT_EQ(conversations.size(), PersonDetailView::recentLimit);
    EXPECT_EQ(conversations.first()->objectName(), QStringLiteral("conversation:ARCHIVE:1"));
    EXPECT_EQ(conversations.at(1)->objectName(), QStringLiteral("conversation:INBOX:1"));
    for (QAbstractButton *button : conversations)
        EXPECT_NE(button->objectName(), QStringLiteral("conversation:INBOX:99"));

    // New Message writes to her.
    click(detail->newMessageButton());
    EXPECT_TRUE(store->showCompose());
    // Looks only for the address within the field, so the recipient may also carry a name.
    EXPECT_THAT(store->composeDraft().to.toStdString(), testing::HasSubstr("ann@x.test"));
    // Closes the compose state, so that the next click starts from the pane alone.
    store->setShowCompose(false);

    // Show in Mail: the inbox searched for her address, her newest inbox message selected, and
    // only her mail listed.
    click(detail->showInMailButton());
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_EQ(store->searchQuery(), QStringLiteral("ann@x.test"));
    EXPECT_FALSE(store->selectedPersonEmail().has_value());
    QStringList listed;
    const MessageRows &rows = store->filteredMessages();
    for (qsizetype row = 0; row < rows.size(); ++row)
        listed.append(rows[row].id);
    EXPECT_FALSE(listed.contains(QStringLiteral("INBOX:99")));
    EXPECT_EQ(listed.size(), 14);

    // A conversation in Archive opens there.
    store->setSearchQuery(QString());
    store->selectFolder(MailFolder::people);
    pressRow(0);
    click(detail->conversationButtons().first());
    EXPECT_EQ(store->selectedFolder(), MailFolder::archive);
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("ARCHIVE:1"));
    EXPECT_FALSE(store->selectedPersonEmail().has_value());
}

// The detail keeps its page and fills it with each person chosen: nothing of the person before
// stays, and every button acts on the person now shown.
TEST_F(PeoplePaneFixture, MovingFromPersonToPersonShowsOnlyTheChosenOnesMail)
{
    QList<MailMessage> messages;
    // Ann has more mail than the page holds, Bob two messages and Cy none. Going through them in
    // that order makes the page shrink each time, which is where rows of the person before could
    // be left behind.
    for (int i = 0; i < 14; ++i)
        messages.append(mail(QStringLiteral("INBOX:%1").arg(i + 1), QStringLiteral("Ann"), QStringLiteral("ann@x.test"),
                             QStringLiteral("me@work.test"), 100.0 * (i + 2)));
    // Bob is only the recipient here, so this also checks that mail sent to a person counts as
    // conversation with them. At 50 seconds it is newer than his own message at 60.
    messages.append(mail(QStringLiteral("SENT:1"), QStringLiteral("Me"), QStringLiteral("me@work.test"),
                         QStringLiteral("Bob <bob@x.test>"), 50, MailFolder::sent));
    // Has to stay the last message appended, because the update further down reaches it by the
    // index messages.size() - 1.
    messages.append(mail(QStringLiteral("ARCHIVE:2"), QStringLiteral("Bob"), QStringLiteral("bob@x.test"),
                         QStringLiteral("me@work.test"), 60, MailFolder::archive, true));
    store->setMessages(messages);
    store->setPeople({person(QStringLiteral("ann@x.test"), QStringLiteral("Ann Lee")),
                      person(QStringLiteral("bob@x.test"), QStringLiteral("Bob")),
                      person(QStringLiteral("cy@x.test"), QStringLiteral("Cy"))});
    showPane();
    // Asks the view for its buttons anew on each call, as they change with the person, and expects
    // every one it gets to be visible. A hidden leftover in the list would fail here.
    const auto shownIds = [&] {
        QStringList ids;
        for (QAbstractButton *button : detail->conversationButtons()) {
            EXPECT_TRUE(button->isVisible());
            ids.append(button->objectName());
        }
        return ids;
    };

    pressRow(0);
    EXPECT_EQ(shownIds().size(), PersonDetailView::recentLimit);
    pressRow(1);
    EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("personTitle"))->text(), QStringLiteral("Bob"));
    EXPECT_THAT(shownIds(), ElementsAre("conversation:SENT:1", "conversation:ARCHIVE:2"));
    EXPECT_FALSE(detail->findChild<QLabel *>(QStringLiteral("noConversations"))->isVisible());

    pressRow(2);
    EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("personTitle"))->text(), QStringLiteral("Cy"));
    EXPECT_THAT(shownIds(), testing::IsEmpty());
    EXPECT_TRUE(detail->findChild<QLabel *>(QStringLiteral("noConversations"))->isVisible());
    EXPECT_EQ(detail->showInMailButton(), nullptr);
    // The same button served Ann and Bob before, so the draft has to name Cy, the person now
    // shown.
    click(detail->newMessageButton());
    EXPECT_THAT(store->composeDraft().to.toStdString(), testing::HasSubstr("cy@x.test"));
    store->setShowCompose(false);

    // Bob's mail changes while he is shown: the page follows it.
    pressRow(1);
    // With 16 messages the index is 15, ARCHIVE:2. Its age drops from 60 seconds to 10, which
    // moves it ahead of SENT:1 at 50 and swaps the two rows.
    store->updateMessage(messages.size() - 1, [](MailMessage &message) { message.date = now.addingSeconds(-10); });
    QApplication::processEvents();
    EXPECT_THAT(shownIds(), ElementsAre("conversation:ARCHIVE:2", "conversation:SENT:1"));
    click(detail->conversationButtons().first());
    EXPECT_EQ(store->selectedFolder(), MailFolder::archive);
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("ARCHIVE:2"));
}

TEST_F(PeoplePaneFixture, TheSheetSuggestsCorrespondentsAndRefusesBadOrKnownAddresses)
{
    // Both names begin with the letters typed below, so only Mary's being a contact already can
    // keep her out of the suggestions.
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("Margaret Hamilton"), QStringLiteral("margaret@nasa.test"),
                             QStringLiteral("me@work.test"), 60),
                        mail(QStringLiteral("INBOX:2"), QStringLiteral("Mary Known"), QStringLiteral("mary@x.test"),
                             QStringLiteral("me@work.test"), 50)});
    store->setPeople({person(QStringLiteral("mary@x.test"), QStringLiteral("Mary Known"))});
    showPane();
    AddContactSheet *sheet = openSheetFromHeader();
    ASSERT_NE(sheet, nullptr);

    sheet->nameField()->setFocus();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("mar"));
    // Not a contact yet, not one of the own addresses.
    ASSERT_EQ(sheet->suggestions().size(), 1);
    EXPECT_EQ(sheet->suggestions().first().email, QStringLiteral("margaret@nasa.test"));

    // Refusals keep the sheet open with a sentence.
    const struct {
        const char *typed;
        const char *sentence;
    } refusals[] = {
        {"no-at-sign", "Enter a valid email address."},
        {"a@b", "Enter a valid email address."},
        {"MARY@x.test", "That contact already exists."},
    };
    for (const auto &refusal : refusals) {
        // Without this the next address would be typed on to the end of the one before.
        sheet->emailField()->clear();
        QTest::keyClicks(sheet->emailField(), QString::fromUtf8(refusal.typed));
        // Add stays on for any address that is not blank. A bad one is refused only when the
        // button is pressed, so each case has to click to get its sentence.
        click(sheet->addButton());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->errorLabel()->isVisible());
        EXPECT_EQ(sheet->errorLabel()->text(), QString::fromUtf8(refusal.sentence)) << refusal.typed;
    }
    EXPECT_EQ(store->people().size(), 1);

    // Picking the suggestion fills both fields, hides the list and clears the sentence.
    ASSERT_EQ(sheet->suggestionButtons().size(), 1);
    click(sheet->suggestionButtons().first());
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Margaret Hamilton"));
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("margaret@nasa.test"));
    EXPECT_TRUE(sheet->suggestions().isEmpty());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    // The next edit of the name brings the list back.
    QTest::keyClick(sheet->nameField(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet->suggestions().isEmpty());

    // Only the name was edited, so the address filled in by the suggestion is still whole and the
    // contact is accepted.
    click(sheet->addButton());
    EXPECT_EQ(store->people().size(), 2);
    EXPECT_EQ(store->selectedPersonEmail(), QStringLiteral("margaret@nasa.test"));

    // Cancel changes nothing.
    sheet = openSheetFromHeader();
    ASSERT_NE(sheet, nullptr);
    // A valid address nobody has yet, so that the count stays at 2 because of Cancel and not
    // because of a refusal.
    QTest::keyClicks(sheet->emailField(), QStringLiteral("new@x.test"));
    click(sheet->cancelButton());
    QApplication::processEvents();
    EXPECT_EQ(store->people().size(), 2);
}

TEST_F(PeoplePaneFixture, SavesScreenshotsOfThePaneAndTheSheetInBothAppearances)
{
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@engine.test"),
                             QStringLiteral("me@work.test"), 3600, MailFolder::inbox, true),
                        mail(QStringLiteral("INBOX:2"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@engine.test"),
                             QStringLiteral("me@work.test"), 86400 * 3),
                        mail(QStringLiteral("INBOX:3"), QStringLiteral("Alan Turing"), QStringLiteral("alan@bletchley.test"),
                             QStringLiteral("me@work.test"), 86400 * 5)});
    // The three rows differ on purpose in the picture: a known person with mail, a new one, and a
    // new one without a name. Alan writes but is no contact, which leaves him free to be suggested
    // in the sheet.
    store->setPeople({person(QStringLiteral("ada@engine.test"), QStringLiteral("Ada Lovelace"), false, 2),
                      person(QStringLiteral("grace@navy.test"), QStringLiteral("Grace Hopper"), true, 1),
                      person(QStringLiteral("linus@kernel.test"), QString(), true)});
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const auto &[palette, name] : {std::pair{ThemePalette::light(), "light"}, std::pair{ThemePalette::dark(), "dark"}}) {
        // The selection lives in the store and outlasts the window, so it is cleared for the
        // second appearance to start as the first did.
        store->selectPerson(std::nullopt);
        showPane(palette);
        // The host is a bare widget that would otherwise show the application's own window colour
        // between the views. Its palette gets the theme's background, and auto fill makes it paint
        // that.
        QPalette colours = host->palette();
        colours.setColor(QPalette::Window, palette.background);
        host->setPalette(colours);
        host->setAutoFillBackground(true);
        pressRow(0);
        // Gives the event loop a moment to finish painting the chosen person before the picture is
        // taken.
        QTest::qWait(50);
        const QString pane = QStringLiteral(TAVIX_SCREENSHOT_DIR "/people-pane-") + QString::fromLatin1(name) + ".png";
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*host, pane, tavix::ViewEnvironment::palette(&*host)));
        AddContactSheet *sheet = openSheetFromHeader();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->nameField(), QStringLiteral("a"));
        QTest::qWait(50);
        const QString sheetPath = QStringLiteral(TAVIX_SCREENSHOT_DIR "/people-add-contact-") + QString::fromLatin1(name) + ".png";
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, sheetPath, tavix::ViewEnvironment::palette(sheet)));
        // Closed while its pane still exists, because the next round replaces the window and its
        // views.
        sheet->close();
        QApplication::processEvents();
    }
}

} // namespace people_pane_test
