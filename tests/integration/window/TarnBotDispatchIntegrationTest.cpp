// The send-to-bot sheet presented by the main window, sending through the real Postfix: the mail
// that reaches the bot's mailbox on Dovecot is read back with its subject intact, and a send that
// ends after its sheet was closed leaves the sheet of a newer draft alone.
#include "FakeAccountSecrets.h"
#include "KeptSettings.h"
#include "ServerAccount.h"
#include "TestMailServers.h"

#include "app/MainWindow.h"
#include "core/mime/MIMEParser.h"
#include "core/text/DisplayText.h"
#include "core/store/AccountStore.h"
#include "platform/UserDefaults.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/panes/TarnBotMark.h"
#include "views/windows/TarnBotDispatchSheet.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace tarn_bot_dispatch_integration_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// The Subject header as it travelled, and as a reader decodes it.
QString rawSubjectOf(const QByteArray &raw)
{
    const auto split = MIMEParser::splitRawMessage(raw);
    return split ? MIMEParser::headerValue(split->headers, QStringLiteral("subject")).value_or(QString()) : QString();
}

QString subjectOf(const QByteArray &raw)
{
    return DisplayText::decodeHeaderValue(rawSubjectOf(raw));
}

class TarnBotDispatchIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        ToastCenter::shared().dismiss();
        me = servers().createUser();
        bot = servers().createUser();
        account = serverAccount(servers(), me, QStringLiteral("Ada"));
        ASSERT_FALSE(AccountStore::setPassword(me.password, account, {account}).has_value());
        UserDefaults::standard().remove(QStringLiteral("tavixmail.tarnBots"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.tarnBot.selectedId"));
        TarnBotTarget target;
        target.id = QUuid::createUuid();
        target.name = QStringLiteral("Chief of Staff");
        target.email = QStringLiteral("  ") + bot.address + QStringLiteral(" ");
        TarnBotRosterStore::save({target});
        store = std::make_unique<MailStore>();
        store->setAccounts({account});
        window = std::make_unique<MainWindow>(*store);
        window->resize(1200, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        if (store) {
            store->setAccounts({});
            (void)QTest::qWaitFor([&] { return !store->isSyncing(); }, 30000);
        }
        window.reset();
        store.reset();
        AccountStore::resetForTests();
    }
    MailMessage message(const QString &subject) const
    {
        MailMessage made;
        made.id = account.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":inbox:1");
        made.accountId = account.id;
        made.folder = MailFolder::inbox;
        made.fromName = QStringLiteral("Bo Lindqvist");
        made.fromEmail = QStringLiteral("bo@example.org");
        made.subject = subject;
        made.bodyText = QStringLiteral("Quarterly numbers attached.");
        made.date = Date::now();
        return made;
    }
    TarnBotDispatchSheet *sheetFor(const QUuid &draftId)
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window->dispatchSheet() && window->dispatchSheet()->draft().id == draftId; }, 5000));
        return window->dispatchSheet();
    }

    KeptSettings kept{QStringLiteral("tavixmail.tarnBots"), QStringLiteral("tavixmail.tarnBot.selectedId")};
    FakeAccountSecrets secrets;
    TestUser me;
    TestUser bot;
    MailAccount account;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(TarnBotDispatchIntegration, TheNotesFirstLineArrivesAsTheSubjectEncodedAndReadBackIntact)
{
    store->beginTarnBotDispatch(message(QStringLiteral("Quartal")), QStringLiteral("  Numbers are up.  "));
    ASSERT_TRUE(store->grokDispatchDraft().has_value());
    TarnBotDispatchSheet *sheet = sheetFor(store->grokDispatchDraft()->id);
    ASSERT_NE(sheet, nullptr);
    sheet->activateWindow();
    // Text beyond ASCII arrives as a keyboard's input method commits it.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("\u00DCberpr\u00FCfe das bitte \u2014 \u2713\U0001F4CE"));
    QCoreApplication::sendEvent(sheet->noteField(), &typed);
    QTest::keyClick(sheet->noteField(), Qt::Key_Return);
    QTest::keyClicks(sheet->noteField(), QStringLiteral("Second line."));
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->dispatchSheet(); }, 30000));
    EXPECT_FALSE(store->grokDispatchDraft().has_value());

    const QList<QByteArray> arrived = servers().arrivedMessages(bot, 1);
    ASSERT_EQ(arrived.size(), 1);
    const QByteArray raw = arrived.first();
    // Encoded on the wire, whole again when read back.
    EXPECT_TRUE(rawSubjectOf(raw).startsWith(QStringLiteral("=?UTF-8?"), Qt::CaseInsensitive))
        << rawSubjectOf(raw).toStdString();
    EXPECT_EQ(subjectOf(raw), QStringLiteral("\u00DCberpr\u00FCfe das bitte \u2014 \u2713\U0001F4CE"));
    const ParsedEmail parsed = MIMEParser::parse(raw);
    ASSERT_TRUE(parsed.textBody.has_value());
    EXPECT_THAT(parsed.textBody->toStdString(), testing::HasSubstr("Second line."));
    EXPECT_THAT(parsed.textBody->toStdString(), testing::HasSubstr("Numbers are up."));
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Sent to Chief of Staff"));
}

TEST_F(TarnBotDispatchIntegration, AnOutsideTitleReachesTheSubjectWithoutControlCharacters)
{
    store->beginTarnBotDispatch(message(QStringLiteral("Bericht\u202E\u0007 f\u00FCr Q3\u200B")), std::nullopt);
    TarnBotDispatchSheet *sheet = sheetFor(store->grokDispatchDraft()->id);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->dispatchSheet(); }, 30000));
    const QList<QByteArray> arrived = servers().arrivedMessages(bot, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(subjectOf(arrived.first()), QStringLiteral("Tavix Mail \u00B7 Bericht f\u00FCr Q3"));
}

TEST_F(TarnBotDispatchIntegration, ALateSendLeavesTheSheetOfANewerDraftOpen)
{
    store->beginTarnBotDispatch(message(QStringLiteral("First")), QStringLiteral("First snippet"));
    const QUuid first = store->grokDispatchDraft()->id;
    TarnBotDispatchSheet *sheet = sheetFor(first);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->isSending());
    // The header's mark is told a send runs.
    EXPECT_TRUE(sheet->mark()->blinking());
    EXPECT_TRUE(sheet->mark()->presented());
    // Cancel closes the sheet; the send goes on.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(store->grokDispatchDraft().has_value());

    store->beginTarnBotDispatch(message(QStringLiteral("Second")), QStringLiteral("Second snippet"));
    const QUuid second = store->grokDispatchDraft()->id;
    TarnBotDispatchSheet *newer = sheetFor(second);
    ASSERT_NE(newer, nullptr);
    ASSERT_EQ(servers().arrivedMessages(bot, 1).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ToastCenter::shared().current() && ToastCenter::shared().current()->message.startsWith(u"Sent to"); },
        10000));
    QTest::qWait(100);
    ASSERT_TRUE(store->grokDispatchDraft().has_value());
    EXPECT_EQ(store->grokDispatchDraft()->id, second);
    EXPECT_EQ(window->dispatchSheet(), newer);
    EXPECT_TRUE(newer->isVisible());
}

} // namespace tarn_bot_dispatch_integration_test
