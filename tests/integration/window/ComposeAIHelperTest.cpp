// The compose window's writing helper and its settings sheet as a person uses them, over the real
// store, the test session's keyring and a stand-in AI service on loopback: keys saved, replaced and
// removed without ever being shown, refusals of a locked keyring told in a sentence, and the
// helper's text reaching the body only where and when it was asked for.
#include "../../services/ai/FakeAIProvider.h"
#include "KeptSettings.h"
#include "LockedKeyring.h"

#include "core/store/SettingsStore.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "views/compose/ComposeAIHelperView.h"
#include "views/compose/ComposeView.h"
#include "views/compose/RichComposeTextView.h"

#include <gmock/gmock.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

namespace compose_ai_helper_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;

namespace {

// Put before every key name used here and handed to EmailAIClient in SetUp, so the tests and the
// code under test look at the same keychain entries while keys stored under other names stay out
// of reach.
const QString keyPrefix = QStringLiteral("tavix-test-compose-ai.");

QString baseURLSetting(EmailAIProvider provider)
{
    return QStringLiteral("tavixmail.aiBaseURL.") + rawValue(provider);
}

QString pathFor(EmailAIProvider provider)
{
    return QStringLiteral("/") + rawValue(provider);
}

// Reads the keychain directly instead of asking the form, so an expectation tells what is really
// stored. No stored key gives nullopt, not an empty string.
std::optional<QString> storedKey(EmailAIProvider provider)
{
    return KeychainHelper::secret(keyPrefix + rawValue(provider));
}

// Puts a key in place without the sheet, for tests that start with one already saved.
void storeKey(EmailAIProvider provider, const QString &key)
{
    KeychainHelper::saveSecret(key, keyPrefix + rawValue(provider));
}

// Members are destroyed in reverse order of declaration: window, store, fake, then kept. A view
// therefore never outlives the store it was built on, and the settings are dealt with last.
class ComposeAIHelper : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // service to answer it.
        ASSERT_TRUE(fake.isListening());
        EmailAIClient::setKeyNamePrefixForTests(keyPrefix);
        // Saving and deleting a throwaway entry shows that the keyring accepts writes before any
        // test relies on it. A KeychainError here means the machine lacks a usable keyring, which
        // is a reason to skip and not a failure.
        try {
            KeychainHelper::saveSecret(QStringLiteral("probe"), keyPrefix + QStringLiteral("probe"));
            KeychainHelper::deleteSecret(keyPrefix + QStringLiteral("probe"));
        } catch (const KeychainError &error) {
            GTEST_SKIP() << "needs the test session's keyring: " << error.sentence().toStdString();
        }
        // Clears keys that an interrupted earlier run may have left. All providers are redirected,
        // not just the one a test starts with, because tests switch providers in the middle.
        for (const EmailAIProvider provider : allCases<EmailAIProvider>()) {
            KeychainHelper::deleteSecret(keyPrefix + rawValue(provider));
            UserDefaults::standard().set(baseURLSetting(provider), fake.url(pathFor(provider)).toString());
        }
        // Without these two values each test starts from the defaults, not from what an earlier
        // test or the user's own settings chose.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.aiProvider"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.aiOnDeviceURL"));
    }
    void TearDown() override
    {
        // The window goes first, while the store, the service and the test keys still exist.
        // Resetting is harmless when a test has already closed it or never opened one.
        window.reset();
        for (const EmailAIProvider provider : allCases<EmailAIProvider>())
            KeychainHelper::deleteSecret(keyPrefix + rawValue(provider));
        // The prefix is static state of the client and would otherwise carry over to the next test
        // in this process.
        EmailAIClient::setKeyNamePrefixForTests(QString());
    }

    // Builds a new window on the fixture's store, so the draft held by that store carries over
    // from one window to the next. Must be called before panel(), openSheet() or typeInBody(),
    // which all use the window unchecked.
    ComposeView &open(AppAppearance appearance = AppAppearance::light)
    {
        store.setShowCompose(false);
        window = std::make_unique<ComposeView>(store, ThemePalette::forAppearance(appearance));
        window->resize(860, 720);
        window->show();
        window->activateWindow();
        // Clicks and keys sent before the window is active could miss the focus they need. EXPECT
        // is used because ASSERT macros return without a value and so cannot stand in a function
        // that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    ComposeAIHelperPanel &panel() const { return *window->aiHelper(); }
    // The returned form lives only as long as this sheet. Once the sheet has closed, a test has to
    // call this again and use the new form.
    AISettingsFormView &openSheet()
    {
        click(panel().settingsButton());
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel().settingsSheet() && panel().settingsSheet()->isVisible(); }, 2000));
        return *panel().settingsSheet()->form();
    }
    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    // Nothing is cleared first: the text goes in where the click leaves the cursor, so callers use
    // this on empty fields.
    static void typeInto(QLineEdit *field, const QString &text)
    {
        // The field may sit in the compose window or in the sheet, so the window to activate is
        // taken from the field itself.
        field->window()->activateWindow();
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
        QTest::keyClicks(field, text);
    }
    // Appends to the body wherever the click lands, because Ctrl+End then moves the cursor to the
    // end: with "First words" present, typing " and more" gives "First words and more".
    void typeInBody(const QString &text)
    {
        QTextEdit *edit = window->editor()->textEdit();
        window->activateWindow();
        // A text edit receives its mouse events through its viewport, so the click goes there,
        // while the keys go to the edit.
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }
    // Moves a picker's choice with the arrow keys, as a person does with the keyboard.
    static void stepPicker(QComboBox *picker, int steps)
    {
        // A positive count moves down, a negative one up, and zero sends no key. Each press is a
        // separate change of choice, so the picker also passes through the entries in between.
        picker->setFocus();
        for (int i = 0; i < std::abs(steps); ++i)
            QTest::keyClick(picker, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    }
    // Turns the distance between two rows into key presses: from row 0 to row 2 is two presses
    // down. A provider missing from the list gives row -1, which moves to the top and then fails
    // the check. That failure leaves only this helper; the calling test runs on.
    static void choose(QComboBox *picker, EmailAIProvider provider)
    {
        stepPicker(picker, picker->findData(rawValue(provider)) - picker->currentIndex());
        ASSERT_EQ(picker->currentData().toString(), rawValue(provider));
    }
    // Generate pressed, and its answer (or failure) awaited.
    void generateAndWait()
    {
        // Relies on the panel being marked as generating by the time the click returns. When the
        // request is refused at once, as for a missing key, the wait ends immediately. Success and
        // failure look alike here, so the caller checks which it was.
        click(panel().generateButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().isGenerating(); }, 10000));
    }

    // Declared first, so it is constructed before SetUp changes these settings and destroyed after
    // everything that might still write them. A test that changes another setting, or a new
    // provider with its own base URL, needs an entry here.
    KeptSettings kept{baseURLSetting(EmailAIProvider::grok),
                      baseURLSetting(EmailAIProvider::claude),
                      baseURLSetting(EmailAIProvider::chatgpt),
                      baseURLSetting(EmailAIProvider::cursor),
                      QStringLiteral("tavixmail.aiProvider"),
                      QStringLiteral("tavixmail.aiOnDeviceURL"),
                      QStringLiteral("tavixmail.aiQuickRepliesEnabled"),
                      QStringLiteral("tavixmail.aiSummariesEnabled"),
                      QStringLiteral("tavixmail.aiAutoBucket"),
                      QStringLiteral("tavixmail.aiOnDevice")};
    FakeAIProvider fake;
    MailStore store;
    // Null until open() is called and again after reset(), which tests use to close the window
    // early.
    std::unique_ptr<ComposeView> window;
};

} // namespace

TEST_F(ComposeAIHelper, AKeyIsSavedReplacedAndRemovedAndNeverPutBackIntoTheForm)
{
    storeKey(EmailAIProvider::claude, QStringLiteral("sk-old"));
    // A second provider's key, there to show later that removing one key leaves the others alone.
    storeKey(EmailAIProvider::cursor, QStringLiteral("cur-1"));
    SettingsStore::saveAIProvider(EmailAIProvider::claude);
    open();

    // A pointer, because each reopening of the sheet brings another form and the variable is set
    // anew.
    AISettingsFormView *form = &openSheet();
    EXPECT_EQ(form->provider(), EmailAIProvider::claude);
    // The stored key stays in the keychain: the field is empty, and only Remove Key tells of it.
    EXPECT_TRUE(form->keyField()->text().isEmpty());
    EXPECT_EQ(form->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->keyField()->placeholderText(), QStringLiteral("Claude API key"));
    EXPECT_TRUE(form->removeButton()->isVisible());

    // Replaced: typed with spaces around it, stored trimmed, the sheet closes.
    typeInto(form->keyField(), QStringLiteral("  sk-new  "));
    click(form->saveButton());
    // A sheet that has gone is the sign that Save was accepted; a refused Save leaves it open, as
    // the next part checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().settingsSheet(); }, 2000));
    EXPECT_EQ(storedKey(EmailAIProvider::claude), QStringLiteral("sk-new"));
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::claude);

    // Another provider without a key: an empty Save is refused and the sheet stays.
    form = &openSheet();
    EXPECT_TRUE(form->keyField()->text().isEmpty());
    choose(form->providerPicker(), EmailAIProvider::grok);
    EXPECT_FALSE(form->removeButton()->isVisible());
    EXPECT_EQ(form->keyField()->placeholderText(), QStringLiteral("Grok API key"));
    // Three spaces trim down to nothing and must count as an empty key, so this also shows that
    // trimming comes before the check.
    typeInto(form->keyField(), QStringLiteral("   "));
    click(form->saveButton());
    EXPECT_EQ(form->errorLabel()->text(), QStringLiteral("Enter an API key or tap Remove Key."));
    EXPECT_TRUE(form->errorLabel()->isVisible());
    EXPECT_TRUE(panel().settingsSheet()->isVisible());
    EXPECT_EQ(storedKey(EmailAIProvider::grok), std::nullopt);
    // Moving the picker inside the sheet is not a choice yet: the saved provider stays Claude
    // until a Save succeeds.
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::claude);

    // Back to the provider with a key: the error goes, the key is still not shown.
    choose(form->providerPicker(), EmailAIProvider::claude);
    EXPECT_FALSE(form->errorLabel()->isVisible());
    EXPECT_TRUE(form->keyField()->text().isEmpty());
    ASSERT_TRUE(form->removeButton()->isVisible());
    // Remove Key acts at once, without Save, and the sheet stays open. The saved provider remains
    // Claude even though it now has no key.
    click(form->removeButton());
    EXPECT_EQ(storedKey(EmailAIProvider::claude), std::nullopt);
    EXPECT_FALSE(form->removeButton()->isVisible());
    EXPECT_EQ(storedKey(EmailAIProvider::cursor), QStringLiteral("cur-1"));
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::claude);

    // Cancel stores nothing, also what was typed.
    typeInto(form->keyField(), QStringLiteral("sk-typed"));
    click(form->cancelButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().settingsSheet(); }, 2000));
    EXPECT_EQ(storedKey(EmailAIProvider::claude), std::nullopt);

    // Saving a provider's unchanged key again still makes it the application's provider.
    form = &openSheet();
    // The saved provider is still Claude and Cursor's stored key is already "cur-1", so the
    // provider is the only thing this Save can change.
    choose(form->providerPicker(), EmailAIProvider::cursor);
    typeInto(form->keyField(), QStringLiteral("cur-1"));
    click(form->saveButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().settingsSheet(); }, 2000));
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::cursor);
}

// The help is put together from the feature switches at the time of the call, so no window is
// opened and the saved provider plays no part.
TEST_F(ComposeAIHelper, TheHelpNamesEveryFeatureThatSendsMailWithTheKey)
{
    // The four switches to set, then the phrases the help must contain and those it must not.
    struct Case {
        bool quickReplies, summaries, buckets, onDevice;
        std::vector<std::string> named, unnamed;
    };
    // The writing helper, subject suggestions and translation are expected in the first case
    // although only quick replies is on. The second case turns every switch around, and the help
    // must mention the local model server while still saying that mail is sent to Claude.
    const std::vector<Case> cases{
        {true, false, false, false, {"quick replies", "the writing helper", "subject suggestions", "translation"},
         {"message summaries", "bucket suggestions", "local model server"}},
        {false, true, true, true, {"message summaries", "bucket suggestions", "local model server", "the inbox review"},
         {"quick replies"}},
    };
    for (const Case &c : cases) {
        FeatureSettings::setAiQuickRepliesEnabled(c.quickReplies);
        FeatureSettings::setAiSummariesEnabled(c.summaries);
        FeatureSettings::setAiAutoBucket(c.buckets);
        FeatureSettings::setAiOnDevice(c.onDevice);
        const std::string help = AISettingsFormView::providerHelp(EmailAIProvider::claude).toStdString();
        EXPECT_THAT(help, testing::StartsWith("Get a key at https://console.anthropic.com."));
        EXPECT_THAT(help, HasSubstr("sent to Claude"));
        for (const std::string &name : c.named)
            EXPECT_THAT(help, HasSubstr(name));
        for (const std::string &name : c.unnamed)
            EXPECT_THAT(help, testing::Not(HasSubstr(name)));
    }
    // Runs with the switches left by the last case; only the opening sentence depends on the
    // provider here.
    EXPECT_THAT(AISettingsFormView::providerHelp(EmailAIProvider::cursor).toStdString(),
                testing::StartsWith("Get your API key at https://cursor.com/settings."));
}

TEST_F(ComposeAIHelper, AKeyTheLockedKeyringStillHoldsIsNeverReportedRemoved)
{
    // A copy of the key sits in a keyring that is locked: removing it would need the user to
    // unlock that keyring, so nothing is removed and the sheet says why.
    LockedKeyring keyring;
    keyring.addItem(keyPrefix + rawValue(EmailAIProvider::chatgpt), "sk-chat");
    keyring.lock();
    // Saved only after the other keyring is locked, so there are two copies under one name: one
    // that can be read and one that cannot be removed.
    storeKey(EmailAIProvider::chatgpt, QStringLiteral("sk-chat"));
    SettingsStore::saveAIProvider(EmailAIProvider::chatgpt);
    open();
    AISettingsFormView &form = openSheet();
    ASSERT_TRUE(form.removeButton()->isVisible());
    click(form.removeButton());
    EXPECT_EQ(form.errorLabel()->text(), QStringLiteral("Couldn't remove the secret: the system keychain is locked."));
    EXPECT_TRUE(form.removeButton()->isVisible());
    // The readable copy must survive too. Deleting just that one would make the key look removed
    // while the locked keyring still held it.
    EXPECT_EQ(storedKey(EmailAIProvider::chatgpt), QStringLiteral("sk-chat"));
    EXPECT_TRUE(panel().settingsSheet()->isVisible());
    // Another provider clears the sentence.
    choose(form.providerPicker(), EmailAIProvider::claude);
    EXPECT_FALSE(form.errorLabel()->isVisible());
    click(form.cancelButton());
}

// The session bus is chosen once per process, at its first use, and the other tests of this
// program use it: the test runs again in a child process of its own that has none.
TEST(ComposeAIHelperWithoutKeyring, ASaveIsRefusedWithASentenceAndNothingChanges)
{
    // The variable tells the two processes apart. The parent finds it unset, starts the child,
    // judges its result and returns; the child finds it set and runs the actual test below.
    if (qEnvironmentVariableIsEmpty("TAVIX_TEST_WITHOUT_SESSION_BUS")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No socket exists at this address, so the child's attempt to connect to a session bus
        // fails.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/tavix-no-session-bus"));
        environment.insert(QStringLiteral("TAVIX_TEST_WITHOUT_SESSION_BUS"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter limits the child to this suite, since the other tests need the bus it lacks.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ComposeAIHelperWithoutKeyring.*")});
        // Also false when the child could not be started at all.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code alone is not enough: a run whose filter matches nothing, or whose test is
        // skipped, also ends with 0. The count must be raised if this suite gains a second test.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    // Without this check a bus that was reachable after all would make the expectations below
    // meaningless.
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    // The fixture cannot be used here, as its SetUp skips when the keyring refuses a save. The
    // test therefore keeps its setting, sets the prefix and builds its window itself.
    KeptSettings kept{QStringLiteral("tavixmail.aiProvider")};
    EmailAIClient::setKeyNamePrefixForTests(keyPrefix);
    SettingsStore::saveAIProvider(EmailAIProvider::grok);
    MailStore store;
    ComposeView window(store, ThemePalette::forAppearance(AppAppearance::light));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ComposeAIHelperPanel &panel = *window.aiHelper();
    QTest::mouseClick(panel.settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.settingsSheet() && panel.settingsSheet()->isVisible(); }, 2000));
    AISettingsFormView &form = *panel.settingsSheet()->form();
    // With no keychain to ask, the sheet still opens and behaves as if no key were stored.
    EXPECT_FALSE(form.removeButton()->isVisible());
    QTest::mouseClick(form.keyField(), Qt::LeftButton);
    QTest::keyClicks(form.keyField(), QStringLiteral("xai-123"));
    QTest::mouseClick(form.saveButton(), Qt::LeftButton);
    EXPECT_EQ(form.errorLabel()->text(), QStringLiteral("Couldn't save the secret: no system keychain is running."));
    EXPECT_TRUE(panel.settingsSheet()->isVisible());
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::grok);
    EmailAIClient::setKeyNamePrefixForTests(QString());
}

TEST_F(ComposeAIHelper, GeneratesWithTheChosenServiceAndInsertsOrReplaces)
{
    // The saved provider deliberately has no key while ChatGPT has one, so the first attempt is
    // refused and switching the picker is what makes the next succeed.
    SettingsStore::saveAIProvider(EmailAIProvider::grok);
    storeKey(EmailAIProvider::chatgpt, QStringLiteral("sk-chat"));
    open();
    typeInBody(QStringLiteral("Hello there"));

    // Without a key for the chosen service nothing is sent.
    generateAndWait();
    EXPECT_EQ(panel().errorLabel()->text(),
              QStringLiteral("Add your Grok API key in AI settings to use the writing helper."));
    EXPECT_TRUE(fake.requests().isEmpty());

    choose(panel().providerPicker(), EmailAIProvider::chatgpt);
    // A chip only chooses the action.
    click(panel().actionChip(EmailAIAction::shorten));
    EXPECT_EQ(panel().selectedAction(), EmailAIAction::shorten);
    EXPECT_TRUE(fake.requests().isEmpty());
    typeInto(panel().instructionField(), QStringLiteral("keep it warm"));
    // The spaces around the answer are there to show that the preview gets it trimmed.
    fake.queue(pathFor(EmailAIProvider::chatgpt), AIReply::chat(QStringLiteral("  Hi, short and warm.  ")));
    generateAndWait();
    // Fatal, because taking the first element of an empty list on the next line would be invalid.
    ASSERT_EQ(fake.requests(pathFor(EmailAIProvider::chatgpt)).size(), 1);
    const AIRequest request = fake.requests(pathFor(EmailAIProvider::chatgpt)).first();
    EXPECT_EQ(request.headers.value("authorization"), QByteArray("Bearer sk-chat"));
    EXPECT_THAT(request.body.toStdString(), HasSubstr("Hello there"));
    EXPECT_THAT(request.body.toStdString(), HasSubstr("keep it warm"));
    EXPECT_FALSE(panel().errorLabel()->isVisible());
    EXPECT_TRUE(panel().previewBox()->isVisible());
    EXPECT_EQ(panel().preview()->toPlainText(), QStringLiteral("Hi, short and warm."));
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::chatgpt);
    // Generating alone leaves the draft untouched; only Insert or Replace may write to it.
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello there"));

    // Insert appends after a blank line, so "Hello there" becomes "Hello there\n\nHi, short and
    // warm.". The preview stays usable, which lets Replace follow without generating again and
    // swap the whole body for the same text.
    click(panel().insertButton());
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello there\n\nHi, short and warm."));
    click(panel().replaceButton());
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi, short and warm."));
    // The editor and the stored draft have to agree, since the text typed next goes through the
    // editor.
    EXPECT_EQ(window->editor()->textEdit()->toPlainText(), QStringLiteral("Hi, short and warm."));

    // A failure keeps the earlier preview, shows its sentence, and leaves the body alone.
    typeInBody(QStringLiteral(" Thanks!"));
    // A reply with status 429 and a message containing tags covers two things at once: a failed
    // request and foreign text that a label could take for rich text.
    fake.queue(pathFor(EmailAIProvider::chatgpt),
               AIReply::json(QJsonObject{{QStringLiteral("error"),
                                          QJsonObject{{QStringLiteral("message"), QStringLiteral("quota <b>exceeded</b>")}}}},
                             429));
    generateAndWait();
    // The service's words are shown as they came, markup and all, never drawn as markup.
    EXPECT_THAT(panel().errorLabel()->text().toStdString(), HasSubstr("quota <b>exceeded</b>"));
    EXPECT_EQ(panel().errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel().preview()->toPlainText(), QStringLiteral("Hi, short and warm."));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hi, short and warm. Thanks!"));

    // Collapsed, the header's controls are the same state and generate the same way.
    click(panel().collapseButton());
    EXPECT_TRUE(panel().isCollapsed());
    EXPECT_FALSE(panel().instructionField()->isVisible());
    EXPECT_TRUE(panel().compactGenerateButton()->isVisible());
    EXPECT_EQ(panel().compactInstructionField()->text(), QStringLiteral("keep it warm"));
    EXPECT_EQ(panel().compactActionPicker()->currentText(), QStringLiteral("Shorten"));
    fake.queue(pathFor(EmailAIProvider::chatgpt), AIReply::chat(QStringLiteral("Short.")));
    click(panel().compactGenerateButton());
    // Waits for the new text itself. The preview still holds the earlier answer until this one
    // arrives, so the condition cannot be met too soon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel().generatedText() == QStringLiteral("Short."); }, 10000));
    // A successful answer also takes away the sentence left by the failure before it.
    EXPECT_FALSE(panel().errorLabel()->isVisible());
    // Collapsed, the preview may be at most 92 pixels high, however long its text.
    EXPECT_LE(panel().preview()->height(), 72 + 20);
}

TEST_F(ComposeAIHelper, ALateAnswerWritesNothingIntoTheBodyOrAnotherDraft)
{
    SettingsStore::saveAIProvider(EmailAIProvider::claude);
    storeKey(EmailAIProvider::claude, QStringLiteral("sk-claude"));
    open();
    typeInBody(QStringLiteral("First words"));

    // The user keeps typing while the answer is on its way: it lands in the preview only.
    fake.queue(pathFor(EmailAIProvider::claude), AIReply::messages(QStringLiteral("Polished words")));
    // A bare click instead of generateAndWait(), because the state while the request is running is
    // what gets checked next.
    click(panel().generateButton());
    EXPECT_TRUE(panel().isGenerating());
    EXPECT_FALSE(panel().generateButton()->isEnabled());
    EXPECT_EQ(panel().generateButton()->text(), QStringLiteral("Generating\u2026"));
    typeInBody(QStringLiteral(" and more"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().isGenerating(); }, 10000));
    EXPECT_EQ(panel().generatedText(), QStringLiteral("Polished words"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("First words and more"));

    // Another draft takes this one's place before the answer comes: it is not offered for it.
    fake.queue(pathFor(EmailAIProvider::claude), AIReply::messages(QStringLiteral("For the old draft")));
    click(panel().generateButton());
    // The draft is exchanged in the store under the open window, and it differs from the old one
    // in kind, reference message and body.
    ComposeDraft other;
    other.kind = ComposeKind::reply;
    other.referenceMessage = MailMessage{.id = QStringLiteral("other"), .subject = QStringLiteral("Other")};
    other.body = QStringLiteral("Someone else's reply");
    store.setComposeDraft(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().isGenerating(); }, 10000));
    // The request still has to end, but its answer is dropped: the preview keeps the text from the
    // first request.
    EXPECT_EQ(panel().generatedText(), QStringLiteral("Polished words"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Someone else's reply"));

    // The window closes while a request runs: the answer changes nothing, its provider is kept.
    SettingsStore::saveAIProvider(EmailAIProvider::grok);
    choose(panel().providerPicker(), EmailAIProvider::claude);
    fake.queue(pathFor(EmailAIProvider::claude), AIReply::messages(QStringLiteral("Too late")));
    click(panel().generateButton());
    // A copy taken before closing, to compare with the draft after the answer has come.
    const ComposeDraft before = store.composeDraft();
    // Destroys the view with its request still running. From here on panel() must not be called.
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return SettingsStore::loadAIProvider() == EmailAIProvider::claude; }, 10000));
    EXPECT_EQ(store.composeDraft().body, before.body);
}

TEST_F(ComposeAIHelper, Screenshots)
{
    const QString folder = qEnvironmentVariable("TAVIX_SCREENSHOTS");
    // An unset variable and an empty one both skip, so ordinary runs write no images. The folder
    // must already exist, as saving an image does not create it.
    if (folder.isEmpty())
        GTEST_SKIP() << "set TAVIX_SCREENSHOTS to a folder to write them";
    storeKey(EmailAIProvider::claude, QStringLiteral("sk-claude"));
    SettingsStore::saveAIProvider(EmailAIProvider::claude);
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        const QString name = rawValue(appearance);
        open(appearance);
        typeInBody(QStringLiteral("Could we move Friday's review to Monday?"));
        click(panel().actionChip(EmailAIAction::professional));
        fake.queue(pathFor(EmailAIProvider::claude),
                   AIReply::messages(QStringLiteral("Dear team,\n\nWould it be possible to move Friday's review to "
                                                    "Monday? Please let me know if that suits everyone.\n\nBest regards")));
        generateAndWait();
        // Gives pending layout and painting time to finish before the picture is taken.
        QTest::qWait(100);
        window->grab().save(folder + QStringLiteral("/ai-helper-panel-") + name + QStringLiteral(".png"));
        AISettingsFormView &form = openSheet();
        typeInto(form.keyField(), QStringLiteral("sk-ant"));
        QTest::qWait(100);
        panel().settingsSheet()->grab().save(folder + QStringLiteral("/ai-settings-sheet-") + name + QStringLiteral(".png"));
        // Cancelled, so "sk-ant" is only shown in the picture and the second pass still generates
        // with the key stored above.
        click(form.cancelButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().settingsSheet(); }, 2000));
        window.reset();
        // The store serves both passes. Without an empty draft the second window would open with
        // the first one's text and the sentence would be typed after it.
        store.setComposeDraft({});
    }
}

} // namespace compose_ai_helper_test
