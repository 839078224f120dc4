// The digest sheet over a real store whose briefing comes from a local stand-in of the on-device
// model: what goes into the request, each state the sheet shows, and its buttons.
#include "views/windows/DigestView.h"
#include "ScreenshotCheck.h"

#include "../../services/ai/FakeAIProvider.h"
#include "KeptSettings.h"

#include "services/ai/EmailAIClient.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace digest_view_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// A fixed instant serves as both the store's clock and the base for message dates, so ages and
// ordering come out the same on every run.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid account = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QString localPath = QStringLiteral("/local/v1/chat/completions");
const QString onDeviceURLSetting = QStringLiteral("tavixmail.aiOnDeviceURL");
const QString onDeviceSetting = QStringLiteral("tavixmail.aiOnDevice");
const QString providerSetting = QStringLiteral("tavixmail.aiProvider");

// The number appears in the id, sender, subject and preview, so a test can look for one message in
// the prompt text. A larger age means older mail: unread(20, 1200) is dated twenty minutes before
// now.
MailMessage unread(int number, double ageSeconds)
{
    MailMessage made;
    made.id = account.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(":inbox:") + QString::number(number);
    made.accountId = account;
    made.folder = MailFolder::inbox;
    made.fromName = QStringLiteral("Sender %1").arg(number);
    made.fromEmail = QStringLiteral("s%1@example.org").arg(number);
    made.subject = QStringLiteral("Subject %1").arg(number);
    made.preview = QStringLiteral("Preview %1").arg(number);
    made.date = now.addingSeconds(-ageSeconds);
    made.unread = true;
    return made;
}

class DigestSheet : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without the
        // local server.
        ASSERT_TRUE(fake.isListening());
        EmailAIClient::setKeyNamePrefixForTests(QStringLiteral("tavix-test.digest."));
        UserDefaults::standard().set(onDeviceURLSetting, fake.url(localPath).toString());
        UserDefaults::standard().remove(onDeviceSetting);
        UserDefaults::standard().set(providerSetting, QStringLiteral("claude"));
        ToastCenter::shared().dismiss();
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
    }
    void TearDown() override
    {
        sheet.reset();
        (void)QTest::qWaitFor([&] { return !store.digestLoading(); }, 10000);
        EmailAIClient::setKeyNamePrefixForTests(QString());
    }
    DigestView &open()
    {
        // The host is the Qt parent, so the palette set on it reaches the sheet, while the
        // unique_ptr owns the sheet. Deleting a child widget also takes it off its parent's list,
        // so it is not deleted twice.
        sheet = std::make_unique<DigestView>(store, &host);
        sheet->show();
        return *sheet;
    }
    // The store starts a digest a turn after it was asked for; this waits for the digest's outcome.
    void waitIdle()
    {
        // An ASSERT in a helper returns from the helper only. After a timeout the calling test
        // goes on to its own checks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !store.digestLoading() && (store.digestText() || store.digestError()); }, 20000));
    }
    QString lastPrompt() const
    {
        // Reads the last entry in the newest request's messages array. At least one request must
        // have arrived on the path, since last() needs a list that is not empty.
        const QJsonArray messages = fake.requests(localPath).last().json().value(QStringLiteral("messages")).toArray();
        return messages.last()[QStringLiteral("content")].toString();
    }

    // Members are built in this order and destroyed in reverse. The kept settings therefore exist
    // before SetUp writes to them and outlive everything else, and the sheet is destroyed before
    // the host and the store it uses.
    KeptSettings kept{onDeviceURLSetting, onDeviceSetting, providerSetting};
    FakeAIProvider fake;
    MailStore store{nullptr, [] { return now; }};
    QWidget host;
    std::unique_ptr<DigestView> sheet;
};

} // namespace

TEST_F(DigestSheet, AnEmptyUnreadInboxIsSaidWithoutARequest)
{
    store.openDigest();
    open();
    waitIdle();
    EXPECT_EQ(sheet->state(), DigestView::State::text);
    EXPECT_EQ(sheet->digestText(), QStringLiteral("Your inbox is clear \u2014 nothing unread to summarize."));
    EXPECT_TRUE(sheet->updatedText().startsWith(QStringLiteral("Updated "))) << sheet->updatedText().toStdString();
    // No reply was queued either, so the sentence on the sheet comes from the app and not from the
    // model.
    EXPECT_THAT(fake.requests(), testing::IsEmpty());
}

TEST_F(DigestSheet, OnlyTheTwentyNewestUnsnoozedUnreadGoIntoTheRequestAndTheTextShowsVerbatim)
{
    // Message i is i minutes old, so number 20 is the oldest of the twenty newest and number 21 is
    // the first one left out.
    QList<MailMessage> messages;
    for (int i = 1; i <= 25; ++i)
        messages.append(unread(i, i * 60));
    // At one second old this would be the newest of all. Its absence from the prompt is therefore
    // due to the snooze and not to the limit of twenty.
    MailMessage snoozed = unread(99, 1);
    snoozed.snoozeUntil = now.addingSeconds(86400);
    messages.append(snoozed);
    store.setMessages(messages);
    // The reply has blank space around it and markup inside. Only the outer space is trimmed; the
    // stars, the tags and the inner line break must reach the sheet unchanged.
    fake.queue(localPath, AIReply::chat(QStringLiteral("\n  **Highlights** <b>one</b>\n- reply to Sender 1  \n")));

    store.openDigest();
    open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->state() == DigestView::State::loading; }, 2000));
    EXPECT_FALSE(sheet->regenerateButton()->isEnabled());
    waitIdle();
    ASSERT_EQ(fake.requests(localPath).size(), 1);
    const QString prompt = lastPrompt();
    // The two numbers on either side of the limit are checked. No other subject contains "Subject
    // 20", whereas "Subject 2" would also be found inside it.
    EXPECT_TRUE(prompt.contains(QStringLiteral("Subject 20")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Subject 21")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Subject 99")));
    EXPECT_EQ(sheet->state(), DigestView::State::text);
    EXPECT_EQ(sheet->digestText(), QStringLiteral("**Highlights** <b>one</b>\n- reply to Sender 1"));
    // With QLabel's default automatic format, the <b> in the reply could be taken for rich text
    // and disappear from view.
    EXPECT_EQ(sheet->briefingLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(sheet->regenerateButton()->isEnabled());

    // A second opening shows the same digest and asks nothing.
    sheet.reset();
    store.setShowDigest(false);
    store.openDigest();
    open();
    QTest::qWait(50);
    EXPECT_EQ(fake.requests(localPath).size(), 1);
    EXPECT_EQ(sheet->digestText(), QStringLiteral("**Highlights** <b>one</b>\n- reply to Sender 1"));
}

TEST_F(DigestSheet, AFirstFailureShowsTheErrorAndARegenerationFailureKeepsTheOldText)
{
    store.setMessages({unread(1, 60)});
    fake.queue(localPath, AIReply{500, QByteArrayLiteral("{\"error\":{\"message\":\"Model busy.\"}}"), false, {}});
    store.openDigest();
    open();
    waitIdle();
    ASSERT_EQ(sheet->state(), DigestView::State::error);
    EXPECT_FALSE(sheet->errorText().isEmpty());
    EXPECT_TRUE(sheet->openSettingsButton()->isVisible());
    EXPECT_TRUE(sheet->tryAgainButton()->isVisible());
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(ToastCenter::shared().current().has_value());
    EXPECT_EQ(ToastCenter::shared().current()->message, sheet->errorText());

    // "Open AI Settings" asks for the settings and leaves the digest open.
    QTest::mouseClick(sheet->openSettingsButton(), Qt::LeftButton);
    EXPECT_TRUE(store.showAppSettings());
    EXPECT_TRUE(sheet->isVisible());

    fake.queue(localPath, AIReply::chat(QStringLiteral("All calm.")));
    QTest::mouseClick(sheet->tryAgainButton(), Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(sheet->state(), DigestView::State::text);
    EXPECT_EQ(sheet->digestText(), QStringLiteral("All calm."));
    const QString updated = sheet->updatedText();

    fake.queue(localPath, AIReply{500, QByteArrayLiteral("{\"error\":{\"message\":\"Model busy.\"}}"), false, {}});
    // Clears any toast left from the earlier steps, so the one found at the end was raised by the
    // failed regeneration.
    ToastCenter::shared().dismiss();
    QTest::mouseClick(sheet->regenerateButton(), Qt::LeftButton);
    // Checked before waiting: with a text already there, the click leaves it on show instead of
    // switching to the loading state.
    EXPECT_EQ(sheet->state(), DigestView::State::text);
    waitIdle();
    // The three are the first failure, the retry and the regeneration; opening the settings sent
    // nothing.
    EXPECT_EQ(fake.requests(localPath).size(), 3);
    EXPECT_EQ(sheet->state(), DigestView::State::text);
    EXPECT_EQ(sheet->digestText(), QStringLiteral("All calm."));
    EXPECT_EQ(sheet->updatedText(), updated);
    EXPECT_TRUE(ToastCenter::shared().current().has_value());
}

TEST_F(DigestSheet, GenerateDigestStartsOneAndTheCloseButtonCloses)
{
    store.setMessages({unread(1, 60)});
    // Marks the sheet as shown without going through openDigest(), which would start a digest.
    // That is how the empty state with its Generate button is reached.
    store.setShowDigest(true);
    open();
    EXPECT_EQ(sheet->state(), DigestView::State::empty);
    fake.queue(localPath, AIReply::chat(QStringLiteral("Brief.")));
    QTest::mouseClick(sheet->generateButton(), Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(sheet->digestText(), QStringLiteral("Brief."));
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(DigestSheet, SavesScreenshotsInBothAppearances)
{
    store.setMessages({unread(1, 60)});
    fake.queue(localPath, AIReply::chat(QStringLiteral(
                              "Highlights\n- The quarterly numbers are in from Sender 1.\n\nNeeds a reply\n- Sender 1 "
                              "asks whether Friday works.\n\nCan skip\n- Two newsletters and a shipping notice.")));
    // The digest is finished before any sheet exists, so both pictures show the same text from a
    // single request.
    store.openDigest();
    waitIdle();
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // The palette is set before open() builds a new sheet, so each sheet is created under the
        // appearance it is pictured in.
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        open();
        QTest::qWait(50);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/digest-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace digest_view_test
