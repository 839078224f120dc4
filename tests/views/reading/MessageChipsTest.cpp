// The assistant's chips on an open message, used with the mouse and keys against a fake service:
// quick replies draft a reply, a translation opens and closes its sheet, the summary follows the
// message's texts, and a bucket suggestion files the message.
#include "views/reading/MessageChips.h"

#include "../../services/ai/AIFeatureSetup.h"
#include "ActionStore.h"

#include "services/messageai/MessageAIEngine.h"
#include "services/workspace/SummaryStore.h"
#include "views/reading/MessageDetailPanel.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

namespace message_chips_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QUuid travel = QUuid::fromString(QStringLiteral("55555555-5555-4555-8555-555555555555"));

class MessageChipsTest : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        removeStoreFile(storePath(QStringLiteral("ai-summaries.json")));
        SummaryStore::forgetLoadedFile();
        if (!ai.begin())
            GTEST_SKIP() << "needs the test session's keyring";
        FeatureSettings::setAiQuickRepliesEnabled(true);
        FeatureSettings::setAiSummariesEnabled(true);
        FeatureSettings::setAiAutoBucket(false);
        store.setMessages({mail(1, MailFolder::inbox, [](MailMessage &m) {
            m.bodyText = QStringLiteral("Can we meet on Friday?");
        })});
        panel = std::make_unique<MessageDetailPanel>(store);
        panel->resize(800, 900);
        panel->show();
        panel->setMessage(current(actionId(1)));
    }
    void TearDown() override
    {
        panel.reset();
        store.setShowCompose(false);
        ActionStoreTest::TearDown();
    }

    template <typename T>
    T *visible(const QString &name) const
    {
        for (T *found : panel->findChildren<T *>(name)) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }
    void press(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }

    AIFeatureSetup ai;
    std::unique_ptr<MessageDetailPanel> panel;
};

} // namespace

TEST_F(MessageChipsTest, TappingAQuickReplyOpensAReplyDraftedByTheAssistant)
{
    ai.queue(ai.says(QStringLiteral("Friday works\nNot this week")).slowed(50));
    QPushButton *button = visible<QPushButton>(QStringLiteral("quickReplyButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Quick reply"));
    press(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return visible<QLabel>(QStringLiteral("quickReplyLoading")) != nullptr; }, 2000));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("quickReplyLoading"))->text(), QStringLiteral("Thinking of quick replies\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible<QPushButton>(QStringLiteral("quickReplyIntent")) != nullptr; }, 5000));
    QPushButton *intent = visible<QPushButton>(QStringLiteral("quickReplyIntent"));
    EXPECT_EQ(intent->text(), QStringLiteral("Friday works"));
    EXPECT_EQ(intent->toolTip(), QStringLiteral("Draft a reply: Friday works"));

    ai.queue(ai.says(QStringLiteral("Friday at ten suits me.")).slowed(50));
    press(intent);
    EXPECT_TRUE(store.showCompose());
    EXPECT_EQ(store.composeDraft().body, MessageAIEngine::draftPlaceholder);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.composeDraft().body == QStringLiteral("Friday at ten suits me."); }, 5000));
    EXPECT_EQ(store.composeDraft().referenceMessage->id, actionId(1));

    // Another message and back: the options come from the store without asking again.
    store.setMessages({current(actionId(1)), mail(2)});
    panel->setMessage(current(actionId(2)));
    EXPECT_TRUE(visible<QPushButton>(QStringLiteral("quickReplyButton")));
    panel->setMessage(current(actionId(1)));
    EXPECT_TRUE(visible<QPushButton>(QStringLiteral("quickReplyIntent")));
    EXPECT_EQ(ai.sent().size(), 2);
}

TEST_F(MessageChipsTest, ATranslationOpensInASheetThatDoneCloses)
{
    ai.queue(ai.says(QStringLiteral("Pouvons-nous nous voir vendredi ?")).slowed(50));
    QToolButton *translate = visible<QToolButton>(QStringLiteral("translateButton"));
    ASSERT_TRUE(translate);
    EXPECT_EQ(translate->text(), QStringLiteral("Translate"));
    QStringList offered;
    // The menu runs its own loop: the keys go to it once it is up. French is the third entry.
    QTimer::singleShot(100, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (const QAction *action : menu->actions())
            offered.append(action->text());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    press(translate);
    EXPECT_EQ(offered, MessageAIEngine::translationLanguages());
    EXPECT_TRUE(QTest::qWaitFor([&] { return translate->text() == QStringLiteral("Translating\u2026"); }, 1000));
    EXPECT_FALSE(translate->isEnabled());
    TranslateChip *chip = panel->chips()->translateChip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chip->sheet() && chip->sheet()->isVisible(); }, 5000));
    QDialog *sheet = chip->sheet();
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("translationTitle"))->text(),
              QStringLiteral("Translation \u00B7 French"));
    EXPECT_EQ(sheet->findChild<QTextBrowser *>(QStringLiteral("translationText"))->toPlainText(),
              QStringLiteral("Pouvons-nous nous voir vendredi ?"));
    EXPECT_TRUE(translate->isEnabled());
    EXPECT_TRUE(AIFeatureSetup::texts(ai.sent().first()).second.startsWith(QStringLiteral("Translate the following email into French.")));
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("translationDone")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chip->sheet(); }, 2000));
}

TEST_F(MessageChipsTest, TheSummaryChipFollowsTheMessagesTexts)
{
    ai.queue(ai.says(QStringLiteral("Carol asks to meet Friday.")).slowed(50));
    QPushButton *summarize = visible<QPushButton>(QStringLiteral("summarizeButton"));
    ASSERT_TRUE(summarize);
    EXPECT_EQ(summarize->text(), QStringLiteral("Summarize with AI"));
    press(summarize);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QPushButton *waiting = visible<QPushButton>(QStringLiteral("summarizeButton"));
        return waiting && waiting->text() == QStringLiteral("Summarizing\u2026") && !waiting->isEnabled();
    }, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible<QLabel>(QStringLiteral("summaryText")) != nullptr; }, 5000));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("summaryText"))->text(), QStringLiteral("Carol asks to meet Friday."));

    // The body changes: the old summary no longer stands; asking again summarises the new text.
    store.updateMessage(0, [](MailMessage &m) { m.bodyText = QStringLiteral("Friday is off, Monday instead."); });
    panel->setMessage(current(actionId(1)));
    EXPECT_FALSE(visible<QLabel>(QStringLiteral("summaryText")));
    ai.queue(QStringLiteral("Carol moves the meeting to Monday."));
    press(visible<QPushButton>(QStringLiteral("summarizeButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible<QLabel>(QStringLiteral("summaryText")) != nullptr; }, 5000));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("summaryText"))->text(), QStringLiteral("Carol moves the meeting to Monday."));
    EXPECT_EQ(ai.sent().size(), 2);

    // Another message never shows this one's summary.
    store.setMessages({current(actionId(1)), mail(2)});
    panel->setMessage(current(actionId(2)));
    EXPECT_FALSE(visible<QLabel>(QStringLiteral("summaryText")));
}

TEST_F(MessageChipsTest, ABucketSuggestionFilesTheMessageOrGoesAway)
{
    store.setBucketCategories({BucketCategory::make({.name = QStringLiteral("Life"),
                                                     .subBuckets = QList<BucketSubItem>{{travel, QStringLiteral("Travel")}}})});
    FeatureSettings::setAiAutoBucket(true);
    ai.queue(QStringLiteral("1"));
    store.setMessages({current(actionId(1)), mail(2)});
    panel->setMessage(current(actionId(2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible<QLabel>(QStringLiteral("bucketSuggestionName")) != nullptr; }, 5000));
    EXPECT_EQ(visible<QLabel>(QStringLiteral("bucketSuggestionName"))->text(), QStringLiteral("Suggested: Life \u203A Travel"));
    press(visible<QPushButton>(QStringLiteral("bucketSuggestionFile")));
    EXPECT_EQ(current(actionId(2)).bucketSubId, travel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !visible<QLabel>(QStringLiteral("bucketSuggestionName")); }, 2000));

    // Redrawing the same message asks nothing more.
    panel->setMessage(current(actionId(2)));
    EXPECT_EQ(ai.sent().size(), 1);
}

} // namespace message_chips_test
