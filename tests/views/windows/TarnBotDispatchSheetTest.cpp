// The send-to-bot sheet over a real store: the roster edits it stores as they are typed, the
// add-bot form, and a refused send shown under the note.
#include "views/windows/TarnBotDispatchSheet.h"
#include "ScreenshotCheck.h"

#include "KeptSettings.h"

#include "platform/UserDefaults.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotMark.h"

#include <gmock/gmock.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace tarn_bot_dispatch_sheet_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QString rosterSetting = QStringLiteral("tavixmail.tarnBots");
const QString selectedSetting = QStringLiteral("tavixmail.tarnBot.selectedId");

TarnBotDispatchDraft draftFor(const QString &subject)
{
    TarnBotDispatchDraft draft;
    draft.id = QUuid::createUuid();
    draft.message.id = QStringLiteral("demo-1");
    draft.message.fromName = QStringLiteral("Ada Park");
    draft.message.fromEmail = QStringLiteral("ada@example.org");
    draft.message.subject = subject;
    draft.selectedText = QStringLiteral("The launch moves to Thursday.");
    const std::optional<QUuid> selected = TarnBotRosterStore::selectedId();
    draft.botId = selected.value_or(TarnBotRosterStore::load().constFirst().id);
    return draft;
}

class DispatchSheet : public testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove(rosterSetting);
        UserDefaults::standard().remove(selectedSetting);
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
    }
    TarnBotDispatchSheet &open(const QString &subject = QStringLiteral("Launch plan"))
    {
        sheet = std::make_unique<TarnBotDispatchSheet>(store, draftFor(subject), &host);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return *sheet;
    }

    KeptSettings kept{rosterSetting, selectedSetting};
    MailStore store;
    QWidget host;
    std::unique_ptr<TarnBotDispatchSheet> sheet;
};

} // namespace

TEST_F(DispatchSheet, TheDefaultBotNeedsAnAddressAndTheAddressIsStoredAsTyped)
{
    open(QStringLiteral("  "));
    EXPECT_EQ(sheet->sourceTitle(), QStringLiteral("(No subject)"));
    EXPECT_EQ(sheet->sourceSender(), QStringLiteral("Ada Park \u00B7 ada@example.org"));
    EXPECT_EQ(sheet->botPicker()->currentText(), QStringLiteral("Chief of Staff"));
    EXPECT_TRUE(sheet->agentEmailField()->text().isEmpty());
    EXPECT_TRUE(sheet->missingEmailHint()->isVisible());
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_TRUE(sheet->noteField()->hasFocus());

    QTest::keyClicks(sheet->agentEmailField(), QStringLiteral(" cos@bots.example.org "));
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    EXPECT_FALSE(sheet->missingEmailHint()->isVisible());
    EXPECT_EQ(TarnBotRosterStore::load().constFirst().email, QStringLiteral(" cos@bots.example.org "));

    // The app id goes in without the spaces around it; spaces alone store none.
    QTest::keyClicks(sheet->appIdField(), QStringLiteral(" agent-7 "));
    EXPECT_EQ(TarnBotRosterStore::load().constFirst().appAgentId, QStringLiteral("agent-7"));
    EXPECT_EQ(sheet->appIdField()->text(), QStringLiteral("agent-7"));
    sheet->appIdField()->selectAll();
    QTest::keyClicks(sheet->appIdField(), QStringLiteral("   "));
    EXPECT_EQ(TarnBotRosterStore::load().constFirst().appAgentId, std::nullopt);
    EXPECT_TRUE(sheet->appIdField()->text().isEmpty());
}

TEST_F(DispatchSheet, ASavedBotIsTrimmedListedLastSelectedAndRemembered)
{
    open();
    QTest::mouseClick(sheet->addBotToggle(), Qt::LeftButton);
    ASSERT_TRUE(sheet->addBotForm()->isVisible());
    EXPECT_EQ(sheet->addBotToggle()->text(), QStringLiteral("Cancel"));
    QTest::keyClicks(sheet->newBotNameField(), QStringLiteral("   "));
    QTest::keyClicks(sheet->newBotEmailField(), QStringLiteral("ops@example.org"));
    EXPECT_FALSE(sheet->saveBotButton()->isEnabled());
    sheet->newBotNameField()->clear();
    QTest::keyClicks(sheet->newBotNameField(), QStringLiteral("  Ops Desk "));
    sheet->newBotEmailField()->clear();
    QTest::keyClicks(sheet->newBotEmailField(), QStringLiteral("ops"));
    EXPECT_FALSE(sheet->saveBotButton()->isEnabled());

    // Cancelled and opened again, the form is empty.
    QTest::mouseClick(sheet->addBotToggle(), Qt::LeftButton);
    QTest::mouseClick(sheet->addBotToggle(), Qt::LeftButton);
    EXPECT_TRUE(sheet->newBotNameField()->text().isEmpty());
    EXPECT_TRUE(sheet->newBotEmailField()->text().isEmpty());

    QTest::keyClicks(sheet->newBotNameField(), QStringLiteral("  Ops Desk "));
    QTest::keyClicks(sheet->newBotEmailField(), QStringLiteral(" ops@example.org "));
    ASSERT_TRUE(sheet->saveBotButton()->isEnabled());
    QTest::mouseClick(sheet->saveBotButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->addBotForm()->isVisible());
    const QList<TarnBotTarget> roster = TarnBotRosterStore::load();
    ASSERT_EQ(roster.size(), 2);
    EXPECT_EQ(roster.last().name, QStringLiteral("Ops Desk"));
    EXPECT_EQ(roster.last().email, QStringLiteral("ops@example.org"));
    EXPECT_EQ(roster.last().appAgentId, std::nullopt);
    EXPECT_EQ(TarnBotRosterStore::selectedId(), roster.last().id);
    EXPECT_EQ(sheet->botPicker()->currentText(), QStringLiteral("Ops Desk"));
    EXPECT_EQ(sheet->botPicker()->count(), 2);
    EXPECT_TRUE(sheet->sendButton()->isEnabled());

    // Picking the other bot stores nothing: the next sheet starts with the saved one again.
    sheet->botPicker()->setFocus();
    QTest::keyClick(sheet->botPicker(), Qt::Key_Up);
    EXPECT_EQ(sheet->botPicker()->currentText(), QStringLiteral("Chief of Staff"));
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    open();
    EXPECT_EQ(sheet->botPicker()->currentText(), QStringLiteral("Ops Desk"));
}

TEST_F(DispatchSheet, ARefusedSendIsShownUnderTheNoteAndTheSheetStays)
{
    store.enableDemoMode();
    ASSERT_TRUE(store.usingDemo());
    open();
    QTest::keyClicks(sheet->agentEmailField(), QStringLiteral("cos@bots.example.org"));
    QTest::keyClicks(sheet->noteField(), QStringLiteral("Please file this."));
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->errorText().has_value(); }, 5000));
    EXPECT_EQ(sheet->errorText(), QStringLiteral("Connect a real account to send to a Tarn Bot."));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->isSending());
    EXPECT_EQ(sheet->noteField()->toPlainText(), QStringLiteral("Please file this."));
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
}

TEST_F(DispatchSheet, TheHeaderWearsTheBotMarkGlowingAndStill)
{
    open();
    // The review's own mark at 30 points, as an open panel's: steady glow, no rays, no redraws.
    TarnBotMark *mark = sheet->mark();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->markSize(), 30);
    EXPECT_TRUE(mark->presented());
    EXPECT_FALSE(mark->lit());
    EXPECT_FALSE(mark->blinking());
    EXPECT_FALSE(mark->frameTimer().isActive());
    EXPECT_TRUE(mark->isVisible());
}

TEST_F(DispatchSheet, SavesScreenshotsInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        open();
        QTest::keyClicks(sheet->noteField(), QStringLiteral("Turn this into a task for Thursday."));
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/send-to-bot-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
        // The highlight's words sit on their card: past their end, the card's colour, not a strip of
        // the window's.
        auto *snippet = sheet->findChild<QWidget *>(QStringLiteral("dispatchSnippet"));
        ASSERT_NE(snippet, nullptr);
        const QImage picture = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double scale = double(picture.width()) / sheet->width();
        const QPoint pastWords = snippet->mapTo(&*sheet, QPoint(snippet->width() - 3, snippet->height() / 2));
        const QPoint card = snippet->parentWidget()->parentWidget()->mapTo(&*sheet, QPoint(0, 0)) + QPoint(-4, 0);
        const QPoint beside(card.x(), pastWords.y());
        EXPECT_EQ(QColor(picture.pixel(pastWords * scale)).name().toStdString(), QColor(picture.pixel(beside * scale)).name().toStdString())
            << rawValue(appearance).toStdString();
    }
}

} // namespace tarn_bot_dispatch_sheet_test
