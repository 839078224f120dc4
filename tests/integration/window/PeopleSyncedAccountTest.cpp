// The People folder over mail synced from the real Dovecot: a correspondent of that mail added as a
// contact through the sheet's suggestion, their recent mail in the detail (never the mail of an
// address that merely holds theirs), Show in Mail listing exactly their mail, and New Message
// addressed to them.
#include "StoreFlush.h"
#include "StoreServerAccount.h"

#include "views/kit/ViewEnvironment.h"
#include "views/people/AddContactSheet.h"
#include "views/people/PeopleListView.h"
#include "views/people/PersonDetailView.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace people_synced_account_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// Builds a message whose day sets its place by date. The day must be a single digit, because a "0"
// is put in front of it: 2 becomes "02 Mar 2024".
QByteArray message(const QByteArray &from, const QByteArray &subject, int day)
{
    QByteArray raw("From: ");
    raw.append(from);
    raw.append("\r\nTo: you@example.test\r\nSubject: ");
    raw.append(subject);
    raw.append("\r\nDate: Tue, 0" + QByteArray::number(day) + " Mar 2024 10:20:30 +0000\r\n\r\nHello.\r\n");
    return raw;
}

// Reports a missing or hidden button by name instead of clicking into nothing. Its fatal
// assertions end only this helper, not the test that calls it.
void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

class PeopleSyncedAccount : public StoreServerAccount {
protected:
    void SetUp() override
    {
        StoreServerAccount::SetUp();
        signIn(user.password);
    }
};

} // namespace

TEST_F(PeopleSyncedAccount, ACorrespondentAddedFromTheSheetShowsExactlyTheirMail)
{
    servers().deliver(user, message("Ann Example <ann@example.test>", "Plans", 1));
    servers().deliver(user, message("Ann Example <ann@example.test>", "More plans", 2));
    servers().deliver(user, message("Jo Ann <joann@example.test>", "Not from Ann", 3));
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_EQ(store.errorMessage(), std::nullopt);
    store.selectFolder(MailFolder::people);

    QWidget window;
    // Set before the child views are made, so they are built with a palette already in place.
    ViewEnvironment::setPalette(&window, ThemePalette::light());
    auto *row = new QHBoxLayout(&window);
    auto *list = new PeopleListView(store, &window);
    auto *detail = new PersonDetailView(store, &window);
    row->addWidget(list);
    row->addWidget(detail);
    window.resize(900, 640);
    window.show();
    // Synced mail alone makes nobody a contact: the list stays empty until one is added.
    EXPECT_TRUE(list->showsEmptyState());

    click(list->findChild<QAbstractButton *>(QStringLiteral("addContactButton")));
    AddContactSheet *sheet = list->addContactSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->nameField()->setFocus();
    // Typed in lower case and only in part. It fits "Ann Example" but not "Jo Ann", so exactly one
    // suggestion is expected.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("ann ex"));
    ASSERT_EQ(sheet->suggestionButtons().size(), 1);
    click(sheet->suggestionButtons().first());
    // Only the name was typed; the address comes from the suggestion, which was drawn from the
    // synced mail.
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("ann@example.test"));
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    // Lets events queued by the sheet's closing run before the views are read.
    QApplication::processEvents();

    ASSERT_EQ(store.selectedPersonEmail(), QStringLiteral("ann@example.test"));
    EXPECT_EQ(list->list()->model()->rowCount(), 1);
    EXPECT_EQ(detail->findChild<QLabel *>(QStringLiteral("personTitle"))->text(), QStringLiteral("Ann Example"));
    // Two of the three messages are Ann's, listed newest first: day 2, "More plans", stands before
    // day 1, "Plans".
    ASSERT_EQ(detail->conversationButtons().size(), 2);
    EXPECT_EQ(detail->conversationButtons().first()->text(), QStringLiteral("More plans"));

    click(detail->showInMailButton());
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
    // The count alone could hide a wrong pair, so the sender of each message is checked as well.
    ASSERT_EQ(store.filteredMessages().size(), 2);
    for (qsizetype i = 0; i < store.filteredMessages().size(); ++i)
        EXPECT_EQ(store.filteredMessages()[i].fromEmail, QStringLiteral("ann@example.test"));
    EXPECT_EQ(store.message(*store.selectedMessageId())->subject, QStringLiteral("More plans"));

    store.selectFolder(MailFolder::people);
    // Clears the search and picks the person again, so New Message starts from the detail view and
    // not from what Show in Mail left behind.
    store.setSearchQuery(QString());
    store.selectPerson(QStringLiteral("ann@example.test"));
    click(detail->newMessageButton());
    EXPECT_TRUE(store.showCompose());
    // Looks for the address within the field, since the recipient may be written with a name
    // around it.
    EXPECT_THAT(store.composeDraft().to.toStdString(), testing::HasSubstr("ann@example.test"));
}

} // namespace people_synced_account_test
