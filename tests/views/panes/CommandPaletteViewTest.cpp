// The command palette over a real store, driven by typing, the arrow keys, Return, Escape and
// clicks: what it lists for each query and selection, and what running an entry changes.
#include "views/panes/CommandPaletteView.h"
#include "ScreenshotCheck.h"

#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace command_palette_view_test {

using namespace tavix;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid weekendSub = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
const QUuid receiptsSub = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-666666666666}"));

const QStringList fixedTitles{
    QStringLiteral("Compose new message"), QStringLiteral("Refresh mail"),      QStringLiteral("Go to Inbox"),
    QStringLiteral("Go to Starred"),       QStringLiteral("Go to Davivov"),     QStringLiteral("Go to Sent"),
    QStringLiteral("Go to Drafts"),        QStringLiteral("Go to Archive"),     QStringLiteral("Go to Trash"),
    QStringLiteral("Go to People"),        QStringLiteral("Go to Snoozed"),     QStringLiteral("Go to Follow-ups"),
    QStringLiteral("Open Outbox"),         QStringLiteral("Open Subscriptions"), QStringLiteral("Open Attachments"),
    QStringLiteral("Open Inbox Digest"),   QStringLiteral("Settings\u2026"),
};

MailMessage mail(const QString &id, MailFolder folder, const QString &subject, const QString &name, const QString &email,
                 double age)
{
    MailMessage made;
    made.id = id;
    made.folder = folder;
    made.subject = subject;
    made.fromName = name;
    made.fromEmail = email;
    made.date = now.addingSeconds(-age);
    return made;
}

class CommandPalette : public testing::Test {
protected:
    void SetUp() override
    {
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
        host.resize(1000, 700);
        host.show();
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
        BucketCategory daily;
        daily.id = QUuid::createUuid();
        daily.name = QStringLiteral("Daily");
        daily.bucketTemplate = BucketTemplate::daily;
        daily.subBuckets = {BucketSubItem{weekendSub, QStringLiteral("Weekend")},
                            BucketSubItem{receiptsSub, QStringLiteral("Receipts")}};
        BucketCategory empty;
        empty.id = QUuid::createUuid();
        empty.name = QStringLiteral("Empty");
        store.setBucketCategories({daily, empty});
        QList<MailMessage> messages;
        for (int n = 0; n < 20; ++n)
            messages.append(mail(QStringLiteral("inv-%1").arg(n), n == 3 ? MailFolder::trash : MailFolder::inbox,
                                 QStringLiteral("Invoice %1").arg(n), QStringLiteral("Billing"),
                                 QStringLiteral("billing@example.org"), 100 + n));
        messages.append(mail(QStringLiteral("blank"), MailFolder::sent, QString(), QString(), QString(), 10));
        messages.append(mail(QStringLiteral("lunch"), MailFolder::inbox, QStringLiteral("Lunch"), QStringLiteral("Bob Stone"),
                             QStringLiteral("bob@example.org"), 20));
        store.setMessages(messages);
    }
    CommandPaletteView &open()
    {
        store.setShowCommandPalette(true);
        palette = std::make_unique<CommandPaletteView>(store, &host);
        palette->show();
        // The field takes the keys at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return palette->queryField()->hasFocus(); }, 2000));
        return *palette;
    }
    QStringList titles() const
    {
        QStringList shown;
        for (const PaletteCommand &entry : palette->results())
            shown.append(entry.title);
        return shown;
    }
    QStringList rowTitles() const
    {
        QStringList shown;
        for (const PaletteRow *row : palette->rows())
            shown.append(row->title());
        return shown;
    }
    void type(const QString &text)
    {
        palette->queryField()->clear();
        QTest::keyClicks(palette->queryField(), text);
    }
    void key(Qt::Key pressed) { QTest::keyClick(palette->queryField(), pressed); }

    MailStore store{nullptr, [] { return now; }};
    QWidget host;
    std::unique_ptr<CommandPaletteView> palette;
};

} // namespace

TEST_F(CommandPalette, AnEmptyQueryListsTheCommandsThenTheSelectionsThenTheBuckets)
{
    const QStringList buckets{QStringLiteral("Go to Weekend"), QStringLiteral("Go to Receipts")};
    const QStringList onSelection{QStringLiteral("Archive selected"), QStringLiteral("Delete selected"),
                                  QStringLiteral("Mark read/unread")};
    open();
    EXPECT_EQ(titles(), fixedTitles + buckets);
    EXPECT_EQ(rowTitles(), titles());
    type(QStringLiteral("  \t "));
    EXPECT_EQ(titles(), fixedTitles + buckets);
    EXPECT_EQ(palette->results().last().subtitle, QStringLiteral("Bucket"));

    store.setMultiSelectedIds({QStringLiteral("lunch"), QStringLiteral("blank")});
    EXPECT_EQ(titles(), fixedTitles + onSelection + buckets);
    store.setMultiSelectedIds({});
    store.selectMessage(QStringLiteral("lunch"));
    EXPECT_EQ(titles(), fixedTitles + onSelection + QStringList{QStringLiteral("Star/unstar message")} + buckets);
}

TEST_F(CommandPalette, ATypedQueryListsTheSearchThenMatchingCommandsThenTheNewestMatchingMail)
{
    open();
    const struct {
        QString typed;
        QStringList titles;
    } cases[] = {
        {QStringLiteral("q"), {QStringLiteral("Search mail for \"q\"")}},
        {QStringLiteral("INBOX"),
         {QStringLiteral("Search mail for \"INBOX\""), QStringLiteral("Go to Inbox"), QStringLiteral("Open Inbox Digest")}},
        {QStringLiteral("bucket"),
         {QStringLiteral("Search mail for \"bucket\""), QStringLiteral("Go to Weekend"), QStringLiteral("Go to Receipts")}},
        {QStringLiteral(" lunch "), {QStringLiteral("Search mail for \" lunch \""), QStringLiteral("Lunch")}},
        {QStringLiteral("invoice"),
         {QStringLiteral("Search mail for \"invoice\""), QStringLiteral("Invoice 0"), QStringLiteral("Invoice 1"),
          QStringLiteral("Invoice 2"), QStringLiteral("Invoice 3"), QStringLiteral("Invoice 4"), QStringLiteral("Invoice 5")}},
    };
    for (const auto &entry : cases) {
        type(entry.typed);
        EXPECT_EQ(titles(), entry.titles) << entry.typed.toStdString();
        EXPECT_EQ(rowTitles(), entry.titles) << entry.typed.toStdString();
    }
    type(QStringLiteral("billing@"));
    EXPECT_EQ(palette->results().at(1).subtitle, QStringLiteral("Billing"));
}

TEST_F(CommandPalette, AMessageWithoutSubjectOrSenderIsNamedAsTheListNamesIt)
{
    store.setMessages({mail(QStringLiteral("blank"), MailFolder::sent, QString(), QString(), QStringLiteral("x@example.org"), 10)});
    open();
    type(QStringLiteral("x@"));
    ASSERT_EQ(palette->results().size(), 2);
    EXPECT_EQ(palette->results().at(1).title, QStringLiteral("(no subject)"));
    store.setMessages({mail(QStringLiteral("nameless"), MailFolder::inbox, QStringLiteral("Ping"), QString(), QString(), 10)});
    type(QStringLiteral("ping"));
    ASSERT_EQ(palette->results().size(), 2);
    EXPECT_EQ(palette->results().at(1).subtitle, QStringLiteral("(Unknown sender)"));
}

TEST_F(CommandPalette, ArrowsMoveWithinTheListAndTypingGoesBackToTheTop)
{
    open();
    key(Qt::Key_Up);
    EXPECT_EQ(palette->selection(), 0);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(palette->selection(), 2);
    EXPECT_TRUE(palette->rows().at(2)->isSelected());
    EXPECT_FALSE(palette->rows().at(0)->isSelected());
    type(QStringLiteral("go to s"));
    EXPECT_EQ(palette->selection(), 0);
    const qsizetype count = palette->results().size();
    for (qsizetype i = 0; i < count + 3; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(palette->selection(), count - 1);
    EXPECT_TRUE(store.showCommandPalette());
}

TEST_F(CommandPalette, ReturnRunsTheSelectedCommandAfterClosing)
{
    open();
    type(QStringLiteral("starred"));
    key(Qt::Key_Down);
    ASSERT_EQ(palette->results().at(palette->selection()).title, QStringLiteral("Go to Starred"));
    key(Qt::Key_Return);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_EQ(store.selectedFolder(), MailFolder::starred);

    open();
    type(QStringLiteral("weekend"));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(store.selectedBucketSubId(), weekendSub);

    open();
    type(QStringLiteral("settings"));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_TRUE(store.showAppSettings());
}

TEST_F(CommandPalette, ReturnOnTheSearchEntrySearchesTheInboxForTheTextAsTyped)
{
    store.selectFolder(MailFolder::archive);
    open();
    type(QStringLiteral(" Lunch "));
    key(Qt::Key_Return);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_EQ(store.searchQuery(), QStringLiteral(" Lunch "));
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
}

TEST_F(CommandPalette, ReturnOnAMessageOpensItInItsFolder)
{
    open();
    type(QStringLiteral("invoice 3"));
    key(Qt::Key_Down);
    ASSERT_EQ(palette->results().at(1).title, QStringLiteral("Invoice 3"));
    key(Qt::Key_Return);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_EQ(store.selectedMessageId(), QStringLiteral("inv-3"));
    EXPECT_EQ(store.selectedFolder(), MailFolder::trash);
}

TEST_F(CommandPalette, EscapeAndAClickBesideThePanelCloseItAndAClickOnARowRunsIt)
{
    open();
    key(Qt::Key_Escape);
    EXPECT_FALSE(store.showCommandPalette());

    open();
    QTest::mouseClick(palette.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(store.showCommandPalette());

    open();
    type(QStringLiteral("outbox"));
    QTest::mouseClick(palette->rows().at(1), Qt::LeftButton);
    EXPECT_FALSE(store.showCommandPalette());
    EXPECT_TRUE(store.showOutbox());
    EXPECT_EQ(store.selectedFolder(), MailFolder::inbox);
}

TEST_F(CommandPalette, SavesScreenshotsInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        open();
        type(QStringLiteral("in"));
        key(Qt::Key_Down);
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/command-palette-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(host, path, tavix::ViewEnvironment::palette(&host)));
    }
}

} // namespace command_palette_view_test
