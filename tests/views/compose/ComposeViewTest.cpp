// The compose window over a real store, used as a person uses it: what its header, address block
// and quote show for each kind of draft, what typing, clicking and the keys change in the store's
// draft, and what leaving the window sends, discards or saves.
#include "views/compose/ComposeView.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "AppFolderFiles.h"
#include "KeptSettings.h"
#include "TaskOutcome.h"

#include "core/store/KeptDraftStore.h"
#include "core/store/OutboxStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/ai/EmailAIClient.h"
#include "services/mcp/MCPBridge.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/workspace/BookingSettings.h"
#include "services/workspace/SignatureStore.h"
#include "services/workspace/SnippetStore.h"
#include "services/workspace/TemplateStore.h"
#include "views/compose/ComposeChipButton.h"
#include "views/compose/ComposeFooter.h"
#include "views/compose/ComposeFormatBar.h"
#include "views/compose/ComposeRecipientField.h"
#include "views/compose/RichComposeTextView.h"
#include "views/reading/MessageBodyView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QCoroTimer>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QDialog>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace compose_view_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

MailMessage original()
{
    return MailMessage{.id = QStringLiteral("msg-1"),
                       .accountId = adaAccount,
                       .fromName = QStringLiteral("Bob Stone"),
                       .fromEmail = QStringLiteral("bob@example.org"),
                       .to = QStringLiteral("ada@example.org"),
                       .cc = QStringLiteral("carol@example.org"),
                       .subject = QStringLiteral("Lunch"),
                       .bodyText = QStringLiteral("Noon at the usual place?"),
                       .date = now.addingSeconds(-3600),
                       .internetMessageId = QStringLiteral("<lunch@example.org>"),
                       .bodyLoaded = true};
}

class ComposeWindow : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        ToastCenter::shared().dismiss();
        store.setAccounts({MailAccount::make({.id = adaAccount,
                                              .email = QStringLiteral("ada@example.org"),
                                              .displayName = QStringLiteral("Ada Lovelace"),
                                              .smtpHost = QStringLiteral("127.0.0.1")})});
        store.setMessages({original()});
    }
    void TearDown() override
    {
        window.reset();
        store.sendEngine().undoPendingSend();
        Clock::setShared(nullptr);
        for (const char *name : {"outbox.json", "outbox-attachments", "unsaved-drafts.json", "templates.json"})
            removeStoreFile(storePath(QString::fromLatin1(name)));
    }

    ComposeView &open(const ThemePalette &palette = ThemePalette::forAppearance(AppAppearance::light))
    {
        // As the main window does: the flag is lowered as soon as the window is asked for.
        store.setShowCompose(false);
        window = std::make_unique<ComposeView>(store, palette);
        window->setSubjectSuggester(
            [this](QString body, ComposeKind kind, bool, EmailAIProvider) { return suggest(std::move(body), kind); });
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    QCoro::Task<QString> suggest(QString body, ComposeKind)
    {
        suggestedFor.append(body);
        if (suggestionDelay > 0ms)
            co_await QCoro::sleepFor(suggestionDelay);
        if (suggestionError)
            throw EmailAIError::apiError(*suggestionError);
        co_return suggestion;
    }

    template <typename T = QAbstractButton>
    T *named(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void click(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Clicks into the field and types after what it holds.
    static void typeInto(QWidget *field, const QString &text)
    {
        QWidget *target = field;
        if (auto *edit = qobject_cast<QTextEdit *>(field))
            target = edit->viewport();
        // A menu that just closed may have taken the window's activation with it.
        field->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, 8));
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_End, qobject_cast<QTextEdit *>(field) ? Qt::ControlModifier : Qt::NoModifier);
        QTest::keyClicks(field, text);
    }
    QTextEdit *body() const { return window->editor()->textEdit(); }
    // Opens the button's menu and picks the item whose text starts with `title`, with the keys.
    static void choose(QToolButton *button, const QString &title)
    {
        bool found = false;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                if (action->isEnabled() && action->text().contains(title)) {
                    menu->setActiveAction(action);
                    found = true;
                    break;
                }
            }
            QTest::keyClick(menu, found ? Qt::Key_Return : Qt::Key_Escape);
        });
        click(button);
        EXPECT_TRUE(found) << title.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 2000));
        QTest::qWait(1);
    }
    static QStringList menuTexts(QToolButton *button)
    {
        QStringList texts;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        click(button);
        return texts;
    }
    QMessageBox *question() const
    {
        QMessageBox *box = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] { return (box = window->findChild<QMessageBox *>(QStringLiteral("discardQuestion"))) && box->isVisible(); },
            2000);
        return shown ? box : nullptr;
    }

    TestClock clock;
    KeptSettings kept{QStringLiteral("tavixmail.signaturesV2"), QStringLiteral("tavixmail.signatureDefaults"),
                      QStringLiteral("tavixmail.snippets"), QStringLiteral("tavixmail.bookingURL"),
                      QStringLiteral("tavixmail.bookingBlurb"), QStringLiteral("tavixmail.undoSendSeconds")};
    MailStore store{nullptr, [] { return now; }};
    std::unique_ptr<ComposeView> window;
    QString suggestion = QStringLiteral("Lunch on Friday");
    std::optional<QString> suggestionError;
    std::chrono::milliseconds suggestionDelay = 0ms;
    QStringList suggestedFor;
};

// --- Header, address block and quote per kind of draft -------------------------------------------

struct KindCase {
    const char *name;
    std::function<void(SendEngine &, const MailMessage &)> opener;
    QString title;
    QString subtitle;
    QString quoteTitle;
    QStringList quoteHeader;
    bool ccShown;
};

class ComposeKinds : public ComposeWindow, public testing::WithParamInterface<KindCase> {};

TEST_P(ComposeKinds, HeaderQuoteAndCcRowsFollowTheDraft)
{
    const KindCase &c = GetParam();
    c.opener(store.sendEngine(), original());
    ComposeView &view = open();
    EXPECT_EQ(named<QLabel>("composeTitle")->text(), c.title);
    EXPECT_EQ(named<QLabel>("composeSubtitle")->text(), c.subtitle);
    EXPECT_EQ(view.composeSubtitle(), c.subtitle);
    EXPECT_EQ(view.quotedSection()->isVisible(), !c.quoteTitle.isEmpty());
    if (!c.quoteTitle.isEmpty()) {
        EXPECT_EQ(named<QLabel>("quoteTitle")->text(), c.quoteTitle);
        QStringList lines;
        for (QLabel *label : named<QWidget>("quoteHeader")->findChildren<QLabel *>())
            lines.append(label->text());
        EXPECT_EQ(lines.size(), c.quoteHeader.size());
        for (qsizetype i = 0; i < std::min(lines.size(), c.quoteHeader.size()); ++i)
            EXPECT_TRUE(lines.at(i).startsWith(c.quoteHeader.at(i))) << lines.at(i).toStdString();
    }
    EXPECT_EQ(view.showCcBcc(), c.ccShown);
    EXPECT_EQ(view.ccField()->isVisible(), c.ccShown);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ComposeKinds,
    testing::Values(
        KindCase{"newMessage", [](SendEngine &engine, const MailMessage &) { engine.openCompose(); },
                 QStringLiteral("New Message"), QStringLiteral("Compose and send from any connected account"), QString(),
                 {}, false},
        KindCase{"reply", [](SendEngine &engine, const MailMessage &m) { engine.openCompose(m); }, QStringLiteral("Reply"),
                 QStringLiteral("Reply with AI help right above the message body"), QStringLiteral("Previous message"),
                 {QStringLiteral("On ")}, false},
        KindCase{"replyAll", [](SendEngine &engine, const MailMessage &m) { engine.openComposeReplyAll(m); },
                 QStringLiteral("Reply"), QStringLiteral("Reply with AI help right above the message body"),
                 QStringLiteral("Previous message"), {QStringLiteral("On ")}, true},
        KindCase{"forward", [](SendEngine &engine, const MailMessage &m) { engine.openComposeForward(m); },
                 QStringLiteral("Forward"), QStringLiteral("Forward with AI help right above the message body"),
                 QStringLiteral("Forwarded message"),
                 {QStringLiteral("---------- Forwarded message ---------"), QStringLiteral("From: Bob Stone <bob@example.org>"),
                  QStringLiteral("Date: "), QStringLiteral("Subject: Lunch"), QStringLiteral("To: ada@example.org")},
                 false}),
    [](const testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

TEST_F(ComposeWindow, NewMessageShowsNoQuoteEvenWithAReference)
{
    ComposeDraft draft;
    draft.accountId = adaAccount;
    draft.referenceMessage = original();
    store.setComposeDraft(draft);
    open();
    EXPECT_FALSE(window->quotedSection()->isVisible());
}

TEST_F(ComposeWindow, QuoteHeaderAndIdentityFollowTheMessage)
{
    MailMessage message{.id = QStringLiteral("abc"), .fromEmail = QStringLiteral("x@y.org"),
                        .bodyText = QStringLiteral("twelve chars"), .bodyLoaded = true};
    EXPECT_EQ(ComposeQuotedMessageView::quoteBodyIdentity(message), QStringLiteral("abc|true|-1|12|0"));
    MailMessage longer = message;
    longer.bodyText = QStringLiteral("thirteen char");
    EXPECT_NE(ComposeQuotedMessageView::quoteBodyIdentity(longer), ComposeQuotedMessageView::quoteBodyIdentity(message));
    MailMessage noTo = original();
    noTo.to.clear();
    EXPECT_EQ(ComposeQuotedMessageView::quoteHeader(noTo, ComposeKind::forward).size(), 4);
    EXPECT_THAT(ComposeQuotedMessageView::quoteHeader(original(), ComposeKind::reply),
                testing::ElementsAre(testing::Truly([](const QString &line) { return line.endsWith(QStringLiteral(", Bob Stone wrote:")); })));
    EXPECT_TRUE(ComposeQuotedMessageView::quoteHeader(original(), ComposeKind::newMessage).isEmpty());
}

// A sender writes their name, subject and addresses; none of it may become markup in the window
// (an <img> there would read a file of this computer when the quote bar draws).
TEST_F(ComposeWindow, SendersMarkupInNamesSubjectAndAddressesShowsAsWritten)
{
    const QString hostile = QStringLiteral("<img src=\"file:///nowhere/secret.png\"><b>Mallory</b>");
    MailMessage message = original();
    message.fromName = hostile;
    message.subject = hostile;
    message.cc = QStringLiteral("\"<b>Eve</b>\" <eve@example.org>");
    store.setMessages({message});
    for (const bool forward : {false, true}) {
        SCOPED_TRACE(forward ? "forward" : "reply all");
        if (forward)
            store.sendEngine().openComposeForward(message);
        else
            store.sendEngine().openComposeReplyAll(message);
        open();
        auto *detail = named<QLabel>("quoteDetail");
        EXPECT_EQ(detail->textFormat(), Qt::PlainText);
        EXPECT_TRUE(detail->text().contains(QStringLiteral("<b>Mallory</b>"))) << detail->text().toStdString();
        for (const QLabel *label : window->findChildren<QLabel *>()) {
            if (label->text().contains(QStringLiteral("<b>"))) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            }
        }
        for (const QWidget *widget : window->findChildren<QWidget *>()) {
            const QString tip = widget->toolTip();
            if (tip.contains(QStringLiteral("Eve")) || tip.contains(QStringLiteral("Mallory"))) {
                EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << tip.toStdString();
            }
        }
        window.reset();
    }
}

TEST_F(ComposeWindow, QuoteHidesShrinksAndComesBackAtTheLimitedSize)
{
    store.sendEngine().openCompose(original());
    open();
    ComposeQuotedSection *quote = window->quotedSection();
    QAbstractButton *toggle = named("quoteToggle");
    QAbstractButton *resize = named("quoteResize");
    EXPECT_EQ(window->quoteDisplay(), QuoteDisplay::normal);
    EXPECT_EQ(quote->scrollArea()->maximumHeight(), 300);
    click(resize);
    EXPECT_EQ(window->quoteDisplay(), QuoteDisplay::expanded);
    EXPECT_GT(quote->scrollArea()->maximumHeight(), 300);
    click(toggle);
    EXPECT_EQ(window->quoteDisplay(), QuoteDisplay::collapsed);
    EXPECT_FALSE(resize->isVisible());
    EXPECT_FALSE(quote->scrollArea()->isVisible());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Show the quoted message"));
    click(toggle);
    EXPECT_EQ(window->quoteDisplay(), QuoteDisplay::normal);
    EXPECT_EQ(quote->scrollArea()->maximumHeight(), 300);
}

TEST_F(ComposeWindow, QuotedBodyFollowsTheStoresCopyAsItDownloads)
{
    MailMessage pending = original();
    pending.bodyText.reset();
    pending.bodyLoaded = false;
    store.setMessages({pending});
    store.sendEngine().openCompose(pending);
    open();
    ComposeQuotedMessageView *view = window->quotedSection()->messageView();
    ASSERT_NE(view, nullptr);
    const QPointer<MessageBodyView> before = view->bodyView();
    store.setMessages({original()});
    // Built afresh rather than patched.
    EXPECT_TRUE(before.isNull());
    EXPECT_NE(view->bodyView(), nullptr);
    EXPECT_EQ(ComposeQuotedMessageView::quoteBodyIdentity(view->live()), ComposeQuotedMessageView::quoteBodyIdentity(original()));
}

TEST_F(ComposeWindow, CcBccToggleShowsAndHidesRowsButKeepsTheirText)
{
    store.sendEngine().openCompose();
    open();
    QAbstractButton *toggle = named("ccBccToggle");
    EXPECT_FALSE(window->ccField()->isVisible());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Add Cc and Bcc"));
    click(toggle);
    ASSERT_TRUE(window->bccField()->isVisible());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Hide Cc and Bcc"));
    typeInto(window->bccField()->input(), QStringLiteral("eve@example.org"));
    click(toggle);
    EXPECT_FALSE(window->bccField()->isVisible());
    EXPECT_EQ(store.composeDraft().bcc, QStringLiteral("eve@example.org"));
}

// The To entry reads as a field like Subject's: as tall, and running to the end of its row, beside
// a chip or on a row of its own.
TEST_F(ComposeWindow, TheToEntryIsAsTallAsTheSubjectAndRunsToTheEndOfItsRow)
{
    for (const bool reply : {false, true}) {
        if (reply)
            store.sendEngine().openCompose(original());
        else
            store.sendEngine().openCompose();
        open();
        window->resize(860, 720);
        QTest::qWait(1);
        QLineEdit *to = window->toField()->input();
        QLineEdit *subject = window->subjectInput();
        EXPECT_EQ(window->toField()->chips().isEmpty(), !reply);
        EXPECT_EQ(to->height(), subject->height()) << reply;
        const int rowEnd = to->parentWidget()->contentsRect().right();
        EXPECT_EQ(to->geometry().right(), rowEnd) << reply;
        EXPECT_GT(to->width(), subject->width() / 2) << reply;
        window->close();
        store.sendEngine().closeComposeAfterQueue(false);
    }
}

// --- Subject suggestion ---------------------------------------------------------------------------

TEST_F(ComposeWindow, SuggestAppearsAtSixUserPerceivedCharacters)
{
    store.sendEngine().openCompose();
    open();
    QAbstractButton *suggest = named("suggestSubject");
    typeInto(body(), QStringLiteral("  abcde"));
    QTest::keyClick(body(), Qt::Key_Return);
    QTest::keyClick(body(), Qt::Key_Space);
    EXPECT_FALSE(suggest->isVisible());
    typeInto(body(), QStringLiteral("f"));
    EXPECT_TRUE(suggest->isVisible());
    // Characters as a person counts them: a flag and a skin-toned thumb are one each.
    ComposeDraft draft = store.composeDraft();
    draft.body = QStringLiteral(" ab\U0001F1EB\U0001F1F7\U0001F44D\U0001F3FDc ");
    store.setComposeDraft(draft);
    EXPECT_FALSE(suggest->isVisible());
    draft.body += QStringLiteral("d");
    store.setComposeDraft(draft);
    EXPECT_TRUE(suggest->isVisible());
}

TEST_F(ComposeWindow, SuggestionReplacesTheTypedSubjectAndAnEmptyOneLeavesIt)
{
    store.sendEngine().openCompose();
    open();
    typeInto(body(), QStringLiteral("Shall we meet for lunch?"));
    typeInto(window->subjectInput(), QStringLiteral("Typed"));
    click(named("suggestSubject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(window->subjectInput()->text(), QStringLiteral("Lunch on Friday"));
    EXPECT_EQ(suggestedFor, QStringList{QStringLiteral("Shall we meet for lunch?")});

    suggestion.clear();
    click(named("suggestSubject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Lunch on Friday"));
}

TEST_F(ComposeWindow, SuggestionLeavesABannerTheWindowDidNotPutUpButClearsItsOwn)
{
    store.sendEngine().openCompose();
    open();
    typeInto(body(), QStringLiteral("Shall we meet for lunch?"));
    store.setErrorMessage(QStringLiteral("Couldn't sync Work."));
    suggestionError = QStringLiteral("The assistant could not be reached.");
    click(named("suggestSubject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_EQ(store.errorMessage(), suggestionError);
    suggestionError.reset();
    click(named("suggestSubject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    store.setErrorMessage(QStringLiteral("Couldn't sync Work."));
    click(named("suggestSubject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Couldn't sync Work."));
}

TEST_F(ComposeWindow, FailedSuggestionShowsInTheFooterAndThePressIsIgnoredWhileOneRuns)
{
    store.sendEngine().openCompose();
    open();
    typeInto(body(), QStringLiteral("Shall we meet for lunch?"));
    suggestionError = QStringLiteral("The assistant could not be reached.");
    suggestionDelay = 100ms;
    click(named("suggestSubject"));
    EXPECT_TRUE(window->suggestingSubject());
    EXPECT_FALSE(named("suggestSubject")->isEnabled());
    click(named("suggestSubject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_EQ(suggestedFor.size(), 1);
    EXPECT_EQ(store.errorMessage(), suggestionError);
    EXPECT_TRUE(window->footer()->errorLine()->isVisible());
    EXPECT_EQ(window->footer()->errorLine()->property("fullText").toString(), *suggestionError);
    EXPECT_TRUE(store.composeDraft().subject.isEmpty());
}

TEST_F(ComposeWindow, LateSuggestionWritesNothingIntoADraftThatReplacedItsOwn)
{
    store.sendEngine().openCompose();
    open();
    typeInto(body(), QStringLiteral("Shall we meet for lunch?"));
    suggestionDelay = 150ms;
    click(named("suggestSubject"));
    ASSERT_TRUE(window->suggestingSubject());
    // Another new message in place of this one, as the main window asks for it.
    store.sendEngine().closeComposeAfterQueue(false);
    store.sendEngine().openCompose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->suggestingSubject(); }, 2000));
    EXPECT_TRUE(store.composeDraft().subject.isEmpty());
}

// --- Leaving the window ---------------------------------------------------------------------------

TEST_F(ComposeWindow, CancelWithoutTypedWorkClosesAtOnceAndKeepsNothing)
{
    store.sendEngine().openCompose(original());
    open();
    click(named("cancel"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::discarded);
    EXPECT_FALSE(KeptDraftStore::first().has_value());
}

TEST_F(ComposeWindow, DraftsTheStoreFilledAreNotKeptOnceTheWindowShowedThemButTypedOnesAre)
{
    // The window lays each draft out in its editor as it shows it; that is no typing. Filled by a
    // client over MCP, by Reply, or by New Message, the next opener replaces it without keeping it.
    open();
    MCPBridge &mcp = store.mcpBridge();
    mcp.mcpDraft(QStringLiteral("bob@example.org"), QString(), QStringLiteral("Plans"),
                 QStringLiteral("First line\nSecond line"), std::nullopt);
    ASSERT_EQ(body()->toPlainText(), QStringLiteral("First line\nSecond line"));
    mcp.mcpDraft(QStringLiteral("carol@example.org"), QString(), QStringLiteral("More plans"),
                 QStringLiteral("Another"), std::nullopt);
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("carol@example.org"));
    EXPECT_FALSE(KeptDraftStore::first().has_value());

    auto replied = start(mcp.mcpReply(original().id, QStringLiteral("Yes, noon works."), false, std::nullopt));
    ASSERT_TRUE(replied->done());
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::reply);
    store.sendEngine().openCompose(original());
    store.sendEngine().openCompose();
    EXPECT_FALSE(KeptDraftStore::first().has_value());

    // What a person types is still kept when something replaces it.
    typeInto(body(), QStringLiteral("My own words"));
    mcp.mcpDraft(QStringLiteral("dan@example.org"), QString(), QString(), QString(), std::nullopt);
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->draft.body.contains(QStringLiteral("My own words")));
}

TEST_F(ComposeWindow, EscapeWithTypedWorkAsksBeforeDiscarding)
{
    store.sendEngine().openCompose();
    open();
    typeInto(window->toField()->input(), QStringLiteral("bob@example.org"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QMessageBox *box = question();
    ASSERT_NE(box, nullptr);
    click(box->findChild<QPushButton *>(QStringLiteral("keepEditing")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::pending);

    body()->setFocus();
    QTest::keyClick(body(), Qt::Key_Escape);
    box = question();
    ASSERT_NE(box, nullptr);
    click(box->findChild<QPushButton *>(QStringLiteral("discard")));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::discarded);
    // Discarded means gone: the next message does not keep it as unsaved work.
    store.sendEngine().openCompose();
    EXPECT_FALSE(KeptDraftStore::first().has_value());
    EXPECT_TRUE(store.composeDraft().to.isEmpty());
}

TEST_F(ComposeWindow, SaveDraftIsEnabledOnlyForADraftWithContent)
{
    SignatureStore::addSignature(QStringLiteral("Work"), QStringLiteral("Ada"), adaAccount);
    store.sendEngine().openCompose();
    open();
    QAbstractButton *save = named("saveDraft");
    EXPECT_FALSE(save->isEnabled());
    typeInto(window->toField()->input(), QStringLiteral("bob@example.org"));
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(ComposeWindow, SaveDraftHandsTheDraftToTheStoreAndCloses)
{
    store.sendEngine().openCompose();
    open();
    typeInto(window->toField()->input(), QStringLiteral("bob@example.org"));
    click(named("saveDraft"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::savedDraft);
}

struct TitleBarCase {
    const char *name;
    QString typedRecipient;
    bool saved;
};

class TitleBarClose : public ComposeWindow, public testing::WithParamInterface<TitleBarCase> {};

TEST_P(TitleBarClose, SavesADraftOnlyWhenThereIsContentBeyondTheSignature)
{
    SignatureStore::addSignature(QStringLiteral("Work"), QStringLiteral("Ada Lovelace\nAnalyst"), adaAccount);
    store.sendEngine().openCompose();
    open();
    ASSERT_EQ(store.composeDraft().body, QStringLiteral("\n\nAda Lovelace\nAnalyst"));
    if (!GetParam().typedRecipient.isEmpty())
        typeInto(window->toField()->input(), GetParam().typedRecipient);
    window->close();
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::pending);
    // A save keeps a copy on this computer while its upload runs.
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    EXPECT_EQ(kept.has_value(), GetParam().saved);
    if (kept) {
        EXPECT_EQ(kept->draft.to, GetParam().typedRecipient);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TitleBarClose,
                         testing::Values(TitleBarCase{"onlySignature", QString(), false},
                                         TitleBarCase{"withRecipient", QStringLiteral("bob@example.org"), true}),
                         [](const testing::TestParamInfo<TitleBarCase> &info) { return std::string(info.param.name); });

TEST_F(ComposeWindow, SendDuringUndoClosesOnTheStoresAnswerAndSavesNothing)
{
    store.sendEngine().openCompose(original());
    open();
    typeInto(body(), QStringLiteral("Noon works."));
    click(window->footer()->sendButton());
    // The store writes the Outbox item's files on a worker before it answers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::sent);
    EXPECT_FALSE(KeptDraftStore::first().has_value());
    ASSERT_EQ(store.outbox().size(), 1);
    EXPECT_EQ(store.outbox().first().subject, QStringLiteral("Re: Lunch"));
    EXPECT_TRUE(store.sendEngine().pendingUndoSend().has_value());
}

TEST_F(ComposeWindow, RefusedSendLeavesTheWindowOpenWithTheStoresSentence)
{
    store.sendEngine().openCompose();
    open();
    QPushButton *send = window->footer()->sendButton();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(window->footer()->sendLaterButton()->isEnabled());
    // A word without an address counts as filled here; the store judges the addresses.
    typeInto(window->toField()->input(), QStringLiteral("bob"));
    typeInto(window->subjectInput(), QStringLiteral(" "));
    ASSERT_TRUE(send->isEnabled());
    EXPECT_TRUE(window->footer()->sendLaterButton()->isEnabled());
    click(send);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->sending(); }, 2000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::pending);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Add at least one recipient email address."));
    EXPECT_TRUE(send->text().endsWith(QStringLiteral("Send")));
    EXPECT_TRUE(window->footer()->errorLine()->isVisible());
    EXPECT_FALSE(store.composeSendCommitted());
}

TEST_F(ComposeWindow, ReturnOutsideTheEditorSends)
{
    store.sendEngine().openCompose(original());
    open();
    typeInto(window->subjectInput(), QStringLiteral("!"));
    QTest::keyClick(window->subjectInput(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::sent);
}

// --- Send later -----------------------------------------------------------------------------------

TEST_F(ComposeWindow, SendLaterOffersTheSuggestedTimeAndThePresets)
{
    store.sendEngine().openCompose(original());
    open();
    const QStringList texts = menuTexts(window->footer()->sendLaterButton());
    ASSERT_EQ(texts.size(), 7);
    EXPECT_TRUE(texts.at(0).contains(QStringLiteral("Best time \u00B7 ")));
    EXPECT_EQ(texts.at(1), QStringLiteral("---"));
    const QStringList presets{QStringLiteral("Later today \u00B7 "), QStringLiteral("This evening \u00B7 "),
                              QStringLiteral("Tomorrow \u00B7 "), QStringLiteral("This weekend \u00B7 "),
                              QStringLiteral("Next week \u00B7 ")};
    for (qsizetype i = 0; i < presets.size(); ++i)
        EXPECT_TRUE(texts.at(i + 2).contains(presets.at(i))) << texts.at(i + 2).toStdString();
}

TEST_F(ComposeWindow, ChosenPresetSchedulesFromTheMomentOfTheChoiceAndCloses)
{
    store.sendEngine().openCompose(original());
    open();
    choose(window->footer()->sendLaterButton(), QStringLiteral("Later today"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::sent);
    ASSERT_EQ(store.outbox().size(), 1);
    EXPECT_EQ(store.outbox().first().sendAt, now.addingSeconds(10800));
    EXPECT_EQ(store.outbox().first().state, OutboxState::scheduled);
}

TEST_F(ComposeWindow, FailedSchedulingLeavesTheWindowOpenWithTheError)
{
    store.sendEngine().openCompose();
    open();
    typeInto(window->toField()->input(), QStringLiteral("nobody"));
    typeInto(window->subjectInput(), QStringLiteral("Hi"));
    choose(window->footer()->sendLaterButton(), QStringLiteral("Tomorrow"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->scheduling(); }, 5000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->closeOutcome(), ComposeView::ComposeCloseOutcome::pending);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Add at least one recipient email address."));
    EXPECT_TRUE(store.outbox().isEmpty());
}

// --- Snippets, templates, signatures and the booking link -----------------------------------------

TEST_F(ComposeWindow, SnippetExpandsForTheRepliedSenderAndKeepsEarlierFormatting)
{
    SnippetStore::save({MailSnippet{QUuid::createUuid(), QStringLiteral("Thanks"),
                                    QStringLiteral("Thanks {{firstname}}, {{myname}} {{unknown}}")}});
    store.sendEngine().openCompose(original());
    open();
    typeInto(body(), QStringLiteral("Hi"));
    // Bold made in the editor, as the format bar makes it.
    QTextCursor cursor(body()->document());
    cursor.select(QTextCursor::Document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    choose(window->footer()->snippetsButton(), QStringLiteral("Thanks"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi\nThanks Bob, Ada Lovelace {{unknown}}"));
    QTextCursor first(body()->document());
    first.setPosition(1);
    EXPECT_EQ(first.charFormat().fontWeight(), QFont::Bold);
    EXPECT_NE(body()->document()->lastBlock().begin().fragment().charFormat().fontWeight(), QFont::Bold);
}

TEST_F(ComposeWindow, EmptyListsShowTheirSettingsHints)
{
    store.sendEngine().openCompose();
    open();
    EXPECT_EQ(menuTexts(window->footer()->snippetsButton()),
              QStringList{QStringLiteral("No snippets yet \u2014 add them in Settings")});
    EXPECT_EQ(menuTexts(window->footer()->templatesButton()),
              QStringList{QStringLiteral("No templates yet \u2014 add them in Settings")});
    EXPECT_EQ(menuTexts(window->footer()->signatureButton()),
              (QStringList{QStringLiteral("No signatures for this account yet"), QStringLiteral("---"),
                           QStringLiteral("Add a signature in Settings\u2026")}));
    choose(window->footer()->signatureButton(), QStringLiteral("Add a signature"));
    EXPECT_TRUE(store.showAppSettings());
}

TEST_F(ComposeWindow, TemplateReplacesTheSubjectOnlyWhenItHasOne)
{
    TemplateStore::save({MailTemplate{QUuid::createUuid(), QStringLiteral("Follow-up"), QStringLiteral("Following up"),
                                      QStringLiteral("Any news, {{firstname}}?")},
                         MailTemplate{QUuid::createUuid(), QStringLiteral("Plain"), QString(), QStringLiteral("Cheers")}});
    store.sendEngine().openCompose();
    open();
    typeInto(window->toField()->input(), QStringLiteral("Jane Doe <jane@example.org>"));
    typeInto(window->subjectInput(), QStringLiteral("Typed"));
    typeInto(body(), QStringLiteral("Hi"));
    choose(window->footer()->templatesButton(), QStringLiteral("Plain"));
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Typed"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi\n\nCheers"));
    choose(window->footer()->templatesButton(), QStringLiteral("Follow-up"));
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Following up"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi\n\nCheers\n\nAny news, Jane?"));
}

TEST_F(ComposeWindow, SignatureSwitchesInPlaceAndSwapsTheDrawnImage)
{
    SignatureStore::addSignature(QStringLiteral("Work"), QStringLiteral("Ada Lovelace\nAnalyst"), adaAccount);
    const NamedSignature personal =
        SignatureStore::addSignature(QStringLiteral("Personal"), QStringLiteral("Ada"), adaAccount);
    NamedSignature drawn = personal;
    drawn.imageData = QByteArray("png-bytes");
    SignatureStore::updateSignature(drawn, adaAccount);
    store.sendEngine().openCompose();
    open();
    QTest::keyClick(body(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(body(), QStringLiteral("Hello"));
    choose(window->footer()->signatureButton(), QStringLiteral("Personal"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello\n\nAda"));
    EXPECT_EQ(body()->toPlainText(), store.composeDraft().body);
    EXPECT_EQ(store.composeDraft().signatureImageData, QByteArray("png-bytes"));
    choose(window->footer()->signatureButton(), QStringLiteral("Personal"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello\n\nAda"));
    choose(window->footer()->signatureButton(), QStringLiteral("Work"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello\n\nAda Lovelace\nAnalyst"));
    EXPECT_EQ(body()->toPlainText(), store.composeDraft().body);
    EXPECT_FALSE(store.composeDraft().signatureImageData.has_value());
    // An edited signature is no longer the one inserted: the next one goes after it.
    QTest::keyClick(body(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(body(), Qt::Key_Backspace);
    QTest::keyClick(body(), Qt::Key_Backspace);
    QTest::keyClicks(body(), QStringLiteral("sis lead"));
    choose(window->footer()->signatureButton(), QStringLiteral("Personal"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello\n\nAda Lovelace\nAnalysis lead\n\nAda"));
}

TEST_F(ComposeWindow, BookingLinkOpensSettingsUntilOneIsSet)
{
    store.sendEngine().openCompose();
    open();
    typeInto(body(), QStringLiteral("Hi"));
    QToolButton *booking = window->footer()->bookingButton();
    EXPECT_EQ(booking->toolTip(), QStringLiteral("Set up a booking link in Settings"));
    click(booking);
    EXPECT_TRUE(store.showAppSettings());
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi"));
    store.setShowAppSettings(false);

    BookingSettings::setUrl(QStringLiteral(" https://cal.example.org/ada "));
    BookingSettings::setBlurb(QString());
    window->footer()->refresh();
    EXPECT_EQ(booking->toolTip(), QStringLiteral("Insert your booking link"));
    click(booking);
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi\n\nhttps://cal.example.org/ada"));
    EXPECT_FALSE(store.showAppSettings());
}

// A body of one very long line (an MCP client's 1 MB, say) wraps anywhere: at word boundaries its
// layout costs the square of the line's length. Words keep wrapping at their ends, and a run that
// a person types or pastes later switches the editor the same way.
TEST_F(ComposeWindow, ABodyWithAnOverlongWordWrapsAnywhereAndWordsAtTheirEnds)
{
    const struct {
        const char *description;
        QString body;
        QTextOption::WrapMode mode;
    } cases[] = {
        {"words", QStringLiteral("Dear Bob,\n") + QString(5000, QLatin1Char(' ')) + QStringLiteral("see you"),
         QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"a long address", QStringLiteral("https://example.org/") + QString(4000, QLatin1Char('p')),
         QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"one line of a megabyte", QString(1024 * 1024, QLatin1Char('a')), QTextOption::WrapAnywhere},
        {"after ordinary words", QStringLiteral("Hello ") + QString(4097, QLatin1Char('b')), QTextOption::WrapAnywhere},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        store.sendEngine().openCompose();
        ComposeDraft draft = store.composeDraft();
        draft.to = QStringLiteral("bob@example.org");
        draft.body = c.body;
        store.setComposeDraft(draft);
        open();
        auto *editor = named<QTextEdit>("composeBodyEditor");
        EXPECT_EQ(editor->wordWrapMode(), c.mode);
        EXPECT_EQ(store.composeDraft().body, c.body);
        window.reset();
    }

    store.sendEngine().openCompose();
    open();
    auto *editor = named<QTextEdit>("composeBodyEditor");
    EXPECT_EQ(editor->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setFocus();
    QApplication::clipboard()->setText(QString(5000, QLatin1Char('z')));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(store.composeDraft().body.size(), 5000);
    EXPECT_EQ(editor->wordWrapMode(), QTextOption::WrapAnywhere);
}

TEST_F(ComposeWindow, AITextIsAppendedOrReplacesTheBody)
{
    store.sendEngine().openCompose();
    open();
    window->applyAIText(QStringLiteral("First"), false);
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("First"));
    window->applyAIText(QStringLiteral("Second"), false);
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("First\n\nSecond"));
    window->applyAIText(QStringLiteral("Only"), true);
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Only"));
}

// --- Pictures -------------------------------------------------------------------------------------

// The link sheet opens over the compose window: its title and hint are read from its pixels in
// both appearances, whatever the application's own colours are.
TEST_F(ComposeWindow, TheLinkSheetsWordsAreReadableInBothAppearances)
{
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        SCOPED_TRACE(rawValue(appearance).toStdString());
        store.sendEngine().openCompose();
        open(ThemePalette::forAppearance(appearance));
        typeInto(body(), QStringLiteral("Agenda"));
        QTest::keyClick(body(), Qt::Key_A, Qt::ControlModifier);
        auto *bar = window->findChild<ComposeFormatBar *>();
        ASSERT_NE(bar, nullptr);
        click(bar->button(QStringLiteral("link")));
        QDialog *sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            sheet = window->findChild<QDialog *>(QStringLiteral("composeLinkDialog"));
            return sheet && sheet->isVisible();
        }, 5000));
        QTest::qWait(50);
        const QImage picture = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(tavix::test::textContrastHolds(*sheet, picture, 4.5,
                                                   [](const QWidget *w) { return qobject_cast<const QLabel *>(w); }));
        sheet->reject();
        window->close();
        store.sendEngine().closeComposeAfterQueue(false);
    }
}

namespace {

// Whether a page shows words: some of its pixels stand out from its ground as text does.
bool showsWords(QWidget *page)
{
    const QImage picture = page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (picture.width() < 8 || picture.height() < 8)
        return false;
    const QRgb ground = picture.pixel(2, picture.height() / 2);
    int ink = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            ink += tavix::test::contrastRatio(picture.pixel(x, y), ground) >= 3 ? 1 : 0;
    return ink >= 10;
}

} // namespace

TEST_F(ComposeWindow, Screenshots)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        for (const char *kind : {"new-message", "reply", "formatted"}) {
            const bool formatted = QLatin1String(kind) == QLatin1String("formatted");
            if (QLatin1String(kind) == QLatin1String("reply"))
                store.sendEngine().openCompose(original());
            else
                store.sendEngine().openCompose();
            open(ThemePalette::forAppearance(appearance));
            if (formatted) {
                // The format bar in use and the attachment strip under the body.
                typeInto(body(), QStringLiteral("Agenda for Friday"));
                QTest::keyClick(body(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(body(), Qt::Key_B, Qt::ControlModifier);
                QTest::keyClick(body(), Qt::Key_End, Qt::ControlModifier);
                QTest::keyClick(body(), Qt::Key_Return);
                auto *bar = window->findChild<ComposeFormatBar *>();
                ASSERT_NE(bar, nullptr);
                click(bar->button(QStringLiteral("list.bullet")));
                typeInto(body(), QStringLiteral("Budget"));
                ComposeDraft draft = store.composeDraft();
                draft.attachments.append({QUuid::createUuid(), QStringLiteral("agenda.pdf"), QStringLiteral("application/pdf"),
                                          QByteArray(18 * 1024, 'x')});
                store.setComposeDraft(std::move(draft));
            } else {
                typeInto(body(), QStringLiteral("Thanks for the note, see you at noon."));
            }
            QTest::qWait(100);
            if (QLatin1String(kind) == QLatin1String("reply")) {
                // The quoted message's page draws on the engine's time: the picture waits for its words.
                auto *quote = window->findChild<MessageBodyView *>();
                ASSERT_NE(quote, nullptr);
                EXPECT_TRUE(QTest::qWaitFor([&] { return showsWords(quote); }, 30000)) << rawValue(appearance).toStdString();
            }
            if (auto *quoteScroll = window->findChild<QScrollArea *>(QStringLiteral("quoteScroll"))) {
                // The quoted section scrolls with the kit's slim bar, not the base style's arrowed one.
                QScrollBar *bar = quoteScroll->verticalScrollBar();
                QStyleOptionSlider option;
                option.initFrom(bar);
                option.orientation = Qt::Vertical;
                option.minimum = 0;
                option.maximum = 100;
                option.pageStep = 10;
                EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty())
                    << kind;
            }
            const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/compose-") + QString::fromLatin1(kind) + u'-'
                + rawValue(appearance) + QStringLiteral(".png");
            EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*window, path, tavix::ViewEnvironment::palette(&*window)));
            window->close();
            store.sendEngine().closeComposeAfterQueue(false);
        }
    }
}

} // namespace compose_view_test
