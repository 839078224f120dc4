// The "Signatures & Snippets" card of the settings window, driven by clicks and keys over the real
// signature and snippet stores: adding, naming, picking defaults per account, drawing, Done,
// deleting, snippets, what survives a restart, and stored values that cannot be read.
#include "views/settings/SignaturesSnippetsView.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "../../support/KeptSettings.h"
#include "platform/AppSupport.h"
#include "platform/UserDefaults.h"
#include "services/store/MailStore.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/SignatureDrawSheet.h"
#include "views/settings/SignaturesSnippetsParts.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace signatures_snippets_view_test {

using namespace tavix;
using signatures_snippets_parts::SignatureCard;
using signatures_snippets_parts::SnippetCard;
using testing::ElementsAre;

namespace {

const QString listsKey = QStringLiteral("tavixmail.signaturesV2");
const QString defaultsKey = QStringLiteral("tavixmail.signatureDefaults");
const QString snippetsKey = QStringLiteral("tavixmail.snippets");

void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void typeInto(QWidget *field, const QString &text)
{
    QWidget *target = field;
    if (auto *editor = qobject_cast<QPlainTextEdit *>(field))
        target = editor->viewport();
    // A sheet that just closed may have taken the window's activation with it.
    field->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(field->hasFocus()) << field->objectName().toStdString();
    QTest::keyClick(field, Qt::Key_End, qobject_cast<QPlainTextEdit *>(field) ? Qt::ControlModifier : Qt::NoModifier);
    // Line breaks are typed as the Return key.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, lines[i]);
    }
}

void selectAllAndDelete(QWidget *field)
{
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
}

MailAccount account(const char *email)
{
    return MailAccount::make({.id = QUuid::createUuid(), .email = QString::fromUtf8(email), .displayName = QStringLiteral("A")});
}

class SignaturesFixture : public testing::Test {
protected:
    void SetUp() override
    {
        for (const QString &key : {listsKey, defaultsKey, snippetsKey})
            UserDefaults::standard().remove(key);
    }
    void TearDown() override
    {
        sheet.reset();
        for (const QString &key : {listsKey, defaultsKey, snippetsKey})
            UserDefaults::standard().remove(key);
        QDir(AppSupport::filePath(QStringLiteral("signatures"))).removeRecursively();
    }

    SignaturesSnippetsView *open()
    {
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        click(sheet->pageButton(SettingsPage::composing));
        settle();
        return view();
    }
    // A new launch over the same settings: the sheet goes, and the settings file is read afresh.
    SignaturesSnippetsView *restart()
    {
        sheet.reset();
        settle();
        UserDefaults::standard().reloadForTests();
        return open();
    }
    SignaturesSnippetsView *view() const { return sheet->findChild<SignaturesSnippetsView *>(); }
    QList<SignatureCard *> cards() const
    {
        QList<SignatureCard *> shown;
        for (SignatureCard *card : sheet->findChildren<SignatureCard *>())
            if (card->isVisible())
                shown.append(card);
        return shown;
    }
    QList<SnippetCard *> snippetCards() const
    {
        QList<SnippetCard *> shown;
        for (SnippetCard *card : sheet->findChildren<SnippetCard *>())
            if (card->isVisible())
                shown.append(card);
        return shown;
    }
    QStringList cardNames() const
    {
        QStringList names;
        for (const SignatureCard *card : cards())
            names.append(card->nameField()->text() + QLatin1Char('/') + card->defaultButton()->text());
        return names;
    }
    template <typename T = QLabel>
    T *shown(const QString &name) const
    {
        for (T *found : sheet->findChildren<T *>(name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    void drawAndSave(SignatureCard *card)
    {
        click(card->drawButton());
        SignatureDrawSheet *draw = view()->drawSheet();
        ASSERT_NE(draw, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(draw));
        QWidget *canvas = draw->canvas();
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(60, 120));
        QTest::mouseMove(canvas, QPoint(160, 100));
        QTest::mouseMove(canvas, QPoint(260, 140));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(260, 140));
        click(draw->saveButton());
        settle();
    }

    const test::KeptSettings kept{test::appearanceSetting};
    MailStore store{nullptr};
    std::unique_ptr<AppSettingsSheet> sheet;
};

} // namespace

TEST_F(SignaturesFixture, WithoutAccountsOnlyTheHeaderAndTheEmptyTextShow)
{
    SignaturesSnippetsView *editor = open();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->addSignatureButton()->isEnabled());
    EXPECT_EQ(editor->accountPicker(), nullptr);
    EXPECT_EQ(shown(QStringLiteral("signatureAccount")), nullptr);
    ASSERT_NE(shown(QStringLiteral("noSignatures")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("noSignatures"))->text(),
              QStringLiteral("No signatures yet. Add one to append it to new messages, replies, and forwards. Pick a "
                             "default below, or switch signatures while composing."));
    EXPECT_TRUE(cards().isEmpty());
}

TEST_F(SignaturesFixture, SignaturesAreAddedNamedAndMadeDefaultPerAccountAndSurviveARestart)
{
    const MailAccount ada = account("ada@example.test");
    const MailAccount bob = account("bob@example.test");
    store.setAccounts({ada, bob});
    SignaturesSnippetsView *editor = open();
    ASSERT_NE(editor->accountPicker(), nullptr);
    EXPECT_EQ(editor->accountPicker()->currentText(), QStringLiteral("ada@example.test"));

    click(editor->addSignatureButton());
    settle();
    EXPECT_THAT(cardNames(), ElementsAre("Signature 1/Default"));
    ASSERT_NE(shown(QStringLiteral("signatureNote")), nullptr);
    click(editor->addSignatureButton());
    settle();
    EXPECT_THAT(cardNames(), ElementsAre("Signature 1/Default", "Signature 2/Set default"));

    // Typing is written a moment after it stops, without Done.
    SignatureCard *second = cards().at(1);
    selectAllAndDelete(second->nameField());
    typeInto(second->nameField(), QStringLiteral("Work"));
    typeInto(second->bodyEditor(), QStringLiteral("Ada\nEngine room"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return SignatureStore::list(ada.id).at(1).name == QStringLiteral("Work"); },
                                2000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return SignatureStore::list(ada.id).at(1).body == QStringLiteral("Ada\nEngine room"); }, 2000));
    click(second->defaultButton());
    EXPECT_EQ(SignatureStore::defaultSignature(ada.id)->name, QStringLiteral("Work"));
    EXPECT_THAT(cardNames(), ElementsAre("Signature 1/Set default", "Work/Default"));

    // The other account has its own list; what was typed last is written before the switch.
    typeInto(cards().at(0)->bodyEditor(), QStringLiteral("Cheers"));
    editor->accountPicker()->setFocus();
    QTest::keyClick(editor->accountPicker(), Qt::Key_Down);
    settle();
    EXPECT_EQ(editor->activeAccountId(), bob.id);
    EXPECT_EQ(SignatureStore::list(ada.id).at(0).body, QStringLiteral("Cheers"));
    EXPECT_TRUE(cards().isEmpty());
    click(editor->addSignatureButton());
    settle();
    typeInto(cards().at(0)->bodyEditor(), QStringLiteral("Bob"));
    // Closing the settings at once keeps the last keystrokes.
    editor = restart();
    EXPECT_EQ(SignatureStore::signature(bob.id), QStringLiteral("Bob"));
    EXPECT_EQ(editor->activeAccountId(), ada.id);
    EXPECT_THAT(cardNames(), ElementsAre("Signature 1/Set default", "Work/Default"));
    EXPECT_EQ(cards().at(1)->bodyEditor()->toPlainText(), QStringLiteral("Ada\nEngine room"));
    EXPECT_EQ(SignatureStore::draftBlock(ada.id), QStringLiteral("\n\nAda\nEngine room"));
}

TEST_F(SignaturesFixture, DeletingLeavesTheDefaultToTheStoreAndNamesCountTheCards)
{
    const MailAccount ada = account("ada@example.test");
    store.setAccounts({ada});
    SignaturesSnippetsView *editor = open();
    EXPECT_EQ(editor->accountPicker(), nullptr);
    ASSERT_NE(shown(QStringLiteral("signatureAccount")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("signatureAccount"))->text(), QStringLiteral("ada@example.test"));
    click(editor->addSignatureButton());
    click(editor->addSignatureButton());
    settle();
    click(cards().at(0)->deleteButton());
    settle();
    EXPECT_THAT(cardNames(), ElementsAre("Signature 2/Default"));
    click(editor->addSignatureButton());
    settle();
    EXPECT_THAT(cardNames(), ElementsAre("Signature 2/Default", "Signature 2/Set default"));
    click(cards().at(0)->deleteButton());
    settle();
    ASSERT_EQ(cards().size(), 1);
    click(cards().at(0)->deleteButton());
    settle();
    EXPECT_TRUE(cards().isEmpty());
    EXPECT_TRUE(SignatureStore::list(ada.id).isEmpty());
    EXPECT_NE(shown(QStringLiteral("noSignatures")), nullptr);
}

TEST_F(SignaturesFixture, ADrawnSignatureIsShownStoredOnceAndKeptUntilRemoved)
{
    const MailAccount ada = account("ada@example.test");
    store.setAccounts({ada});
    SignaturesSnippetsView *editor = open();
    click(editor->addSignatureButton());
    settle();
    SignatureCard *card = cards().at(0);
    EXPECT_EQ(card->drawButton()->text(), QStringLiteral("Draw signature"));
    EXPECT_EQ(shown<QWidget>(QStringLiteral("drawingRow")), nullptr);

    // Cancelling changes nothing.
    click(card->drawButton());
    ASSERT_NE(editor->drawSheet(), nullptr);
    QTest::keyClick(editor->drawSheet(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(editor->drawSheet(), nullptr);
    EXPECT_EQ(SignatureStore::drawing(ada.id), std::nullopt);

    drawAndSave(card);
    EXPECT_EQ(editor->drawSheet(), nullptr);
    EXPECT_EQ(card->drawButton()->text(), QStringLiteral("Redraw signature"));
    ASSERT_NE(shown<QWidget>(QStringLiteral("drawingRow")), nullptr);
    EXPECT_FALSE(card->drawingPreview()->pixmap().isNull());
    const std::optional<QByteArray> png = SignatureStore::drawing(ada.id);
    ASSERT_TRUE(png.has_value());
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png));
    EXPECT_EQ(image.size(), QSize(1560, 600));
    // Kept once, in its own file, and not carried in the settings file.
    const QString file = SignatureStore::drawingPath(SignatureStore::list(ada.id).at(0).id);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(UserDefaults::standard().dataValue(listsKey)->contains(png->toBase64().left(64)));

    // Typing the name afterwards leaves the image file alone.
    {
        QFile opened(file);
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        ASSERT_TRUE(opened.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    }
    const QDateTime before = QFileInfo(file).lastModified();
    typeInto(card->nameField(), QStringLiteral(" A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SignatureStore::list(ada.id).at(0).name == QStringLiteral("Signature 1 A"); },
                                2000));
    EXPECT_EQ(QFileInfo(file).lastModified(), before);

    editor = restart();
    card = cards().at(0);
    EXPECT_NE(shown<QWidget>(QStringLiteral("drawingRow")), nullptr);
    EXPECT_EQ(SignatureStore::drawing(ada.id), png);

    // Redrawing replaces it; removing it takes the row and the file away.
    drawAndSave(card);
    EXPECT_NE(SignatureStore::drawing(ada.id), std::nullopt);
    click(card->removeDrawingButton());
    settle();
    EXPECT_EQ(shown<QWidget>(QStringLiteral("drawingRow")), nullptr);
    EXPECT_EQ(card->drawButton()->text(), QStringLiteral("Draw signature"));
    EXPECT_EQ(SignatureStore::drawing(ada.id), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(SignaturesFixture, DoneShowsSavedOnOneCardAtATimeForAMoment)
{
    store.setAccounts({account("ada@example.test")});
    SignaturesSnippetsView *editor = open();
    click(editor->addSignatureButton());
    click(editor->addSignatureButton());
    settle();
    typeInto(cards().at(0)->bodyEditor(), QStringLiteral("x"));
    click(cards().at(0)->doneButton());
    EXPECT_FALSE(cards().at(0)->bodyEditor()->hasFocus());
    EXPECT_EQ(cards().at(0)->doneButton()->text(), QStringLiteral("Saved"));
    EXPECT_EQ(SignatureStore::signature(*editor->activeAccountId()), QStringLiteral("x"));
    QTest::qWait(800);
    click(cards().at(1)->doneButton());
    EXPECT_EQ(cards().at(0)->doneButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(cards().at(1)->doneButton()->text(), QStringLiteral("Saved"));
    // The second card's wait alone ends it, a full moment after its own press.
    QTest::qWait(1000);
    EXPECT_EQ(cards().at(1)->doneButton()->text(), QStringLiteral("Saved"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cards().at(1)->doneButton()->text() == QStringLiteral("Done"); }, 2000));
}

TEST_F(SignaturesFixture, SnippetsAreAddedEditedAndDeletedAndSurviveARestart)
{
    SignaturesSnippetsView *editor = open();
    ASSERT_NE(shown(QStringLiteral("snippetCount")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("snippetCount"))->text(), QStringLiteral("0"));
    EXPECT_NE(shown(QStringLiteral("noSnippets")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("snippetVariables"))->text(),
              QStringLiteral("Variables filled in on insert: {{firstName}} \u00B7 {{name}} \u00B7 {{myName}} \u00B7 "
                             "{{date}} \u00B7 {{time}} \u00B7 {{day}} \u00B7 {{greeting}}"));

    // Blank text adds nothing.
    typeInto(editor->newSnippetTitleField(), QStringLiteral("   "));
    typeInto(editor->newSnippetBodyField(), QStringLiteral(" \n "));
    EXPECT_FALSE(editor->addSnippetButton()->isEnabled());

    // No title: "Untitled", the body as typed.
    selectAllAndDelete(editor->newSnippetBodyField());
    typeInto(editor->newSnippetBodyField(), QStringLiteral("\nThanks {{firstName}}!\n"));
    click(editor->addSnippetButton());
    settle();
    ASSERT_EQ(SnippetStore::load().size(), 1);
    EXPECT_EQ(SnippetStore::load().at(0).title, QStringLiteral("Untitled"));
    EXPECT_EQ(SnippetStore::load().at(0).body, QStringLiteral("\nThanks {{firstName}}!\n"));
    EXPECT_EQ(editor->newSnippetTitleField()->text(), QString());
    EXPECT_EQ(editor->newSnippetBodyField()->toPlainText(), QString());

    typeInto(editor->newSnippetTitleField(), QStringLiteral("  Later "));
    typeInto(editor->newSnippetBodyField(), QStringLiteral("Back soon."));
    click(editor->addSnippetButton());
    settle();
    EXPECT_EQ(shown(QStringLiteral("snippetCount"))->text(), QStringLiteral("2"));
    EXPECT_EQ(shown(QStringLiteral("noSnippets")), nullptr);
    ASSERT_EQ(snippetCards().size(), 2);
    EXPECT_EQ(snippetCards().at(1)->titleField()->text(), QStringLiteral("Later"));

    // Edits are stored with every keystroke; an emptied title stays empty.
    typeInto(snippetCards().at(1)->bodyEditor(), QStringLiteral(" {{greeting}}"));
    EXPECT_EQ(SnippetStore::load().at(1).body, QStringLiteral("Back soon. {{greeting}}"));
    selectAllAndDelete(snippetCards().at(0)->titleField());
    EXPECT_EQ(SnippetStore::load().at(0).title, QString());

    editor = restart();
    ASSERT_EQ(snippetCards().size(), 2);
    EXPECT_EQ(snippetCards().at(1)->bodyEditor()->toPlainText(), QStringLiteral("Back soon. {{greeting}}"));
    click(snippetCards().at(0)->deleteButton());
    settle();
    ASSERT_EQ(SnippetStore::load().size(), 1);
    EXPECT_EQ(SnippetStore::load().at(0).title, QStringLiteral("Later"));
    click(snippetCards().at(0)->deleteButton());
    settle();
    EXPECT_TRUE(SnippetStore::load().isEmpty());
    EXPECT_EQ(shown(QStringLiteral("snippetCount"))->text(), QStringLiteral("0"));
    EXPECT_NE(shown(QStringLiteral("noSnippets")), nullptr);
}

TEST_F(SignaturesFixture, StoredValuesThatCannotBeReadAreNeverWrittenOver)
{
    store.setAccounts({account("ada@example.test")});
    const QByteArray brokenSignatures("{\"lists\": [");
    const QByteArray brokenSnippets("[{\"id\": 1}]");
    UserDefaults::standard().set(listsKey, brokenSignatures);
    UserDefaults::standard().set(snippetsKey, brokenSnippets);

    SignaturesSnippetsView *editor = open();
    ASSERT_NE(shown(QStringLiteral("signatureProblem")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("signatureProblem"))->text(),
              QStringLiteral("Couldn't read saved signatures. The saved signatures were left unchanged."));
    ASSERT_NE(shown(QStringLiteral("snippetProblem")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("snippetProblem"))->text(),
              QStringLiteral("Couldn't read saved snippets. The saved snippets were left unchanged."));
    EXPECT_FALSE(editor->addSignatureButton()->isEnabled());
    typeInto(editor->newSnippetTitleField(), QStringLiteral("Thanks"));
    EXPECT_FALSE(editor->addSnippetButton()->isEnabled());
    QTest::keyClick(editor->newSnippetTitleField(), Qt::Key_Return);

    restart();
    sheet.reset();
    EXPECT_EQ(UserDefaults::standard().dataValue(listsKey), brokenSignatures);
    EXPECT_EQ(UserDefaults::standard().dataValue(snippetsKey), brokenSnippets);
}

TEST_F(SignaturesFixture, SavesScreenshotsOfTheCardAndTheDrawingSheetInBothAppearances)
{
    const MailAccount ada = account("ada@example.test");
    store.setAccounts({ada, account("work@example.test")});
    NamedSignature drawn = SignatureStore::addSignature(QStringLiteral("Work"), QStringLiteral("Ada Lovelace\nAnalytical Engines Ltd."), ada.id);
    drawn.imageData = SignatureDrawSheet::renderPNG(
        {{QPointF(40, 140), QPointF(90, 60), QPointF(130, 150), QPointF(180, 70), QPointF(230, 140), QPointF(320, 110)}}, {});
    SignatureStore::updateSignature(drawn, ada.id);
    SignatureStore::addSignature(QStringLiteral("Short"), QStringLiteral("— Ada"), ada.id);
    SnippetStore::save({MailSnippet{QUuid::createUuid(), QStringLiteral("Thanks"), QStringLiteral("Thanks {{firstName}}!")}});

    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        SignaturesSnippetsView *editor = open();
        sheet->resize(700, 1500);
        QTest::qWait(100);
        const QString suffix = rawValue(appearance) + QStringLiteral(".png");
        const QString page = QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-signatures-snippets-") + suffix;
        // A drawn signature is ink on white paper in either appearance.
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, page, tavix::ViewEnvironment::palette(&*sheet),
                                                       {.lightOnPurpose = {sheet->findChild<QWidget *>(QStringLiteral("drawingPaper"))}}));

        click(cards().at(1)->drawButton());
        SignatureDrawSheet *draw = editor->drawSheet();
        ASSERT_NE(draw, nullptr);
        QTest::mousePress(draw->canvas(), Qt::LeftButton, {}, QPoint(50, 130));
        for (const QPoint point : {QPoint(100, 70), QPoint(140, 140), QPoint(200, 80), QPoint(260, 130)})
            QTest::mouseMove(draw->canvas(), point);
        QTest::mouseRelease(draw->canvas(), Qt::LeftButton, {}, QPoint(260, 130));
        QTest::qWait(50);
        const QString drawing = QStringLiteral(TAVIX_SCREENSHOT_DIR "/signature-draw-sheet-") + suffix;
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*draw, drawing, tavix::ViewEnvironment::palette(draw),
                                                       {.lightOnPurpose = {draw->findChild<SignatureStrokesView *>()}}));
        click(draw->cancelButton());
        settle();
    }
}

} // namespace signatures_snippets_view_test
