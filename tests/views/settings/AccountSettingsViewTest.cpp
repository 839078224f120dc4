// The account editor as a person uses it: what its header, cards and footer show for each kind of
// account, what typing changes, and what reaches the store when the editor goes away.
#include "views/settings/AccountSettingsView.h"
#include "ScreenshotCheck.h"

#include "FakeAccountSecrets.h"
#include "KeptSettings.h"

#include "core/store/AccountStore.h"
#include "platform/AppSupport.h"
#include "platform/UserDefaults.h"
#include "services/store/MailStore.h"
#include "services/workspace/AliasStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/InputControls.h"
#include "views/kit/InstantButton.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace account_settings_view_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

// The defaults entry that holds the aliases of all accounts, one dictionary key per account id.
// The fixture hands it to KeptSettings, and one test reads it directly.
const QString aliasesKey = QStringLiteral("tavixmail.aliases");

// Holds a store, a fake keychain and a steady click clock for tests that drive the editor with
// real mouse and key events. Editors are locals of the test body, so they are gone before
// TearDown, and whatever they save on the way out still reaches the fake.
class AccountEditor : public testing::Test {
protected:
    void SetUp() override
    {
        // The secret store is process-wide, so the fake has to be in place before addAccount saves
        // anything.
        AccountStore::resetForTests(&secrets);
        // Every reading is one greater than the last, 1001, 1002 and so on, so clicks never share
        // a time however fast the test runs.
        InstantButton::uptime() = [this] { return clicks += 1; };
    }
    void TearDown() override
    {
        // The replacement clock captures this fixture, so it must not stay installed once the
        // fixture is destroyed. The same holds for the pointer to the fake secrets dropped next.
        InstantButton::uptime() = savedUptime;
        AccountStore::resetForTests();
        // Deletes the whole support directory with its contents, so no stored file carries over
        // into the next test.
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }

    MailAccount addAccount(MailProvider provider, MailAuthMethod method, bool withSecret = true,
                           const QString &name = QStringLiteral("Ada Lovelace"), qint64 colorIndex = 0)
    {
        MailAccount account = MailAccount::make({.id = QUuid::createUuid(),
                                                 .email = QStringLiteral("ada%1@example.test").arg(accounts.size()),
                                                 .displayName = name,
                                                 .provider = provider,
                                                 .colorIndex = colorIndex,
                                                 .authMethod = method});
        accounts.append(account);
        // setAccounts replaces the store's list, so the whole list is passed to keep earlier
        // accounts. The new account is appended first because saving a secret takes the same list.
        store.setAccounts(accounts);
        if (withSecret && method == MailAuthMethod::appPassword) {
            // An empty result means the secret was saved; a failure would come back as a value.
            EXPECT_EQ(AccountStore::setPassword(QStringLiteral("stored-secret"), account, accounts), std::nullopt);
        }
        if (withSecret && method == MailAuthMethod::oauth) {
            EXPECT_EQ(AccountStore::setOAuthTokens({.accessToken = QStringLiteral("token"), .email = account.email},
                                                   account, accounts),
                      std::nullopt);
        }
        return account;
    }

    std::unique_ptr<AccountSettingsView> open(const MailAccount &account)
    {
        auto view = std::make_unique<AccountSettingsView>(store, account, false);
        view->resize(500, 720);
        view->show();
        view->activateWindow();
        // Typing needs keyboard focus, and that needs an active window. It is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }

    // Clicks into the field, then types there as a person would.
    static void typeInto(QWidget *field, const QString &text)
    {
        // A QPlainTextEdit receives mouse clicks on its viewport, so that is the click target,
        // while focus is still checked on the field. It also needs Ctrl+End to reach the end of
        // the text, since End alone stops at the end of the line.
        QWidget *target = field;
        if (auto *multi = qobject_cast<QPlainTextEdit *>(field))
            target = multi->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, target->height() / 2));
        // A failure here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(field->hasFocus());
        // After what is already there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End,
                        qobject_cast<QPlainTextEdit *>(field) ? Qt::ControlModifier : Qt::NoModifier);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    static void clear(QWidget *field)
    {
        // Emptied by clicking in, selecting everything and pressing Backspace, so the editor sees
        // the same events as from a person and not a programmatic change.
        QWidget *target = field;
        if (auto *multi = qobject_cast<QPlainTextEdit *>(field))
            target = multi->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, target->height() / 2));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    }
    static void press(QAbstractButton *button)
    {
        // Goes through the mouse and not click(), and a disabled button ignores it, which the test
        // of the blocked save depends on.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2));
    }

    FakeAccountSecrets secrets;
    KeptSettings kept{aliasesKey};
    MailStore store{nullptr};
    // The fixture's own list of what addAccount made. Changes made through the store, such as a
    // new name or a removal, do not show up here.
    QList<MailAccount> accounts;
    double clicks = 1000;
    // Initialised while the fixture is constructed, before SetUp swaps the clock, so this holds
    // the one to put back.
    std::function<double()> savedUptime = InstantButton::uptime();
};

// --- Pure rules ----------------------------------------------------------------------------------

TEST(AccountEditorRules, InitialsComeFromTwoWordsOrTheStartOfTheNameOrAddress)
{
    struct Case {
        const char *name;
        const char *email;
        const char *initials;
    };
    // Two or more words give the first letters of the first two, so "Mary Jane Watson" is MJ. A
    // single word gives its first two characters, and a one-letter name is not topped up from the
    // address. Only blanks separate words: "Ada\tLovelace" counts as one word and gives AD. A
    // blank name falls back to the part before the @, and if that is empty to what follows it, so
    // "@example.test" gives EX.
    for (const Case &c : {Case{"Ada Lovelace", "ada@example.test", "AL"},
                          Case{"   Ada    Lovelace  ", "ada@example.test", "AL"},
                          Case{"Mary Jane Watson", "mj@example.test", "MJ"},
                          Case{"Ada", "x@example.test", "AD"},
                          Case{"x", "y@example.test", "X"},
                          Case{"Ada\tLovelace", "ada@example.test", "AD"},
                          Case{"", "bob.smith@example.test", "BO"},
                          Case{" \n ", "bob.smith@example.test", "BO"},
                          Case{"", "nobody", "NO"},
                          Case{"", "", ""},
                          Case{"", "@example.test", "EX"},
                          Case{"\u00e9lise \u00fcber", "e@example.test", "\u00c9\u00dc"}}) {
        // The strings hold accented letters, so they are decoded as UTF-8; these rows also show
        // that upper-casing works beyond ASCII.
        EXPECT_EQ(AccountSettingsView::initials(QString::fromUtf8(c.name), QString::fromUtf8(c.email)),
                  QString::fromUtf8(c.initials))
            << c.name << " / " << c.email;
    }
    // An emoji's two halves stay together.
    EXPECT_EQ(AccountSettingsView::initials(QStringLiteral("\U0001F600x"), QString()), QStringLiteral("\U0001F600X"));
}

TEST(AccountEditorRules, TheTintIsTheAccountColourAtTheIndexMagnitude)
{
    const QList<QColor> &colours = ThemePalette::accountColors();
    // With six colours, index 7 wraps to 1. A negative index counts by its magnitude, so -3 picks
    // colour 3 and does not wrap round from the end.
    EXPECT_EQ(AccountSettingsView::accountTint(7), colours[1]);
    EXPECT_EQ(AccountSettingsView::accountTint(-3), colours[3]);
    EXPECT_EQ(AccountSettingsView::accountTint(0), colours[0]);
    EXPECT_EQ(AccountSettingsView::accountTint(-1), colours[1]);
    // The magnitude of the smallest qint64 is 2^63, which does not fit in a qint64, so the
    // expected index is worked out unsigned: 2^63 modulo 6 is 2.
    EXPECT_EQ(AccountSettingsView::accountTint(std::numeric_limits<qint64>::min()),
              colours[qsizetype((quint64(1) << 63) % 6)]);
}

TEST(AccountEditorRules, OnlyAGmailSignInFailureTurnsIntoReconnectAdvice)
{
    const QString advice =
        QStringLiteral("Google didn\u2019t accept the saved sign-in. Click Reconnect with Google, then try again.");
    struct Case {
        const char *sentence;
        MailProvider provider;
        bool advised;
    };
    // Either "sign-in failed" or "reconnect" is enough, in any letter case, but only for a Gmail
    // account. For other providers, and for other Gmail errors, the sentence has to come back
    // unchanged.
    for (const Case &c : {Case{"IMAP Sign-in failed for the account.", MailProvider::gmail, true},
                          Case{"Please RECONNECT your account.", MailProvider::gmail, true},
                          Case{"Please reconnect your account.", MailProvider::custom, false},
                          Case{"Sign-in failed.", MailProvider::outlook, false},
                          Case{"The server did not answer.", MailProvider::gmail, false}}) {
        const QString sentence = QString::fromUtf8(c.sentence);
        EXPECT_EQ(AccountSettingsView::accountCardWarning(sentence, c.provider), c.advised ? advice : sentence)
            << c.sentence;
    }
}

TEST(AccountEditorRules, AliasesAreSplitAtCommasOnlyAndEntriesThatAreNotOneAddressAreRefused)
{
    struct Case {
        const char *text;
        QStringList addresses;
        QStringList refused;
    };
    const QList<Case> cases{
        {" ada@x.test , , bob@y.test,bob ", {QStringLiteral("ada@x.test"), QStringLiteral("bob@y.test")},
         {QStringLiteral("bob")}},
        {"a@x.test; b@x.test", {}, {QStringLiteral("a@x.test; b@x.test")}},
        {"a@x.test\nb@x.test", {}, {QStringLiteral("a@x.test\nb@x.test")}},
        {"Ada <a@x.test>", {}, {QStringLiteral("Ada <a@x.test>")}},
        {"@x.test, a@", {}, {QStringLiteral("@x.test"), QStringLiteral("a@")}},
        {"A@X.test, a@x.test, a@x.test",
         {QStringLiteral("A@X.test"), QStringLiteral("a@x.test"), QStringLiteral("a@x.test")},
         {}},
        {" , ,, ", {}, {}},
        {"", {}, {}},
    };
    for (const Case &c : cases) {
        const AccountSettingsView::AliasEntries entries = AccountSettingsView::parseAliases(QString::fromUtf8(c.text));
        EXPECT_EQ(entries.addresses, c.addresses) << c.text;
        EXPECT_EQ(entries.refused, c.refused) << c.text;
    }
}

// --- The header ----------------------------------------------------------------------------------

TEST_F(AccountEditor, TheHeaderFollowsTheTypedNameAndTheStoredAccount)
{
    // Colour index 7 lies outside the palette on purpose; the header must show colour 1 for it.
    const MailAccount account = addAccount(MailProvider::icloud, MailAuthMethod::appPassword, true,
                                           QStringLiteral("Ada Lovelace"), 7);
    auto view = open(account);
    EXPECT_EQ(view->headerName(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(view->headerAddress(), account.email);
    EXPECT_EQ(view->headerInitials(), QStringLiteral("AL"));
    EXPECT_EQ(view->headerTint(), ThemePalette::accountColors()[1]);
    EXPECT_THAT(view->headerChips(), ElementsAre(QStringLiteral("iCloud"), QStringLiteral("App password")));
    EXPECT_EQ(view->closeButton(), nullptr);

    // The field now reads "Ada Lovelace and Mary Jane". The name follows the typing, while the
    // initials stay AL because they use the first two words.
    typeInto(view->displayNameField(), QStringLiteral(" and Mary Jane"));
    EXPECT_EQ(view->headerName(), QStringLiteral("Ada Lovelace and Mary Jane"));
    EXPECT_EQ(view->headerInitials(), QStringLiteral("AL"));

    // An emptied field shows the stored name, and the letters come from the address at once.
    clear(view->displayNameField());
    EXPECT_EQ(view->headerName(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(view->headerInitials(), QStringLiteral("AD"));

    // A change made elsewhere shows at once.
    store.setAccountColor(account.id, 3);
    // The colour was changed in the store and not in the editor, so the header has to read the
    // store's account and not the copy it was opened with.
    EXPECT_EQ(view->headerTint(), ThemePalette::accountColors()[3]);
}

TEST_F(AccountEditor, ChipsAndTheSignInCardNameTheAccountsOwnSignIn)
{
    struct Case {
        MailProvider provider;
        MailAuthMethod method;
        bool withSecret;
        const char *chip;
        const char *title;
        const char *detail;
        const char *reconnect; // empty: no button
        bool passwordBlock;
    };
    // For the token accounts, title and detail depend on whether tokens are stored, while the
    // button stays the same. With an app password, Gmail still offers a switch to Google sign-in,
    // but Outlook and Yahoo show no button.
    const QList<Case> cases{
        {MailProvider::gmail, MailAuthMethod::oauth, true, "Google sign-in", "Connected with Google",
         "Google tokens are saved on this computer. Reconnect if sync starts failing.", "Reconnect with Google", false},
        {MailProvider::gmail, MailAuthMethod::oauth, false, "Google sign-in", "Google sign-in needed",
         "No Google tokens found. Reconnect with Google.", "Reconnect with Google", false},
        {MailProvider::gmail, MailAuthMethod::appPassword, true, "App password", "App password saved", "App password",
         "Switch to Google sign-in", true},
        {MailProvider::outlook, MailAuthMethod::oauth, true, "Microsoft sign-in", "Connected with Microsoft",
         "Microsoft tokens are saved on this computer. Reconnect if sync starts failing.", "Reconnect with Microsoft", false},
        {MailProvider::outlook, MailAuthMethod::oauth, false, "Microsoft sign-in", "Microsoft sign-in needed",
         "No Microsoft tokens found. Reconnect with Microsoft.", "Reconnect with Microsoft", false},
        {MailProvider::outlook, MailAuthMethod::appPassword, false, "App password", "App password required",
         "App password", "", true},
        {MailProvider::yahoo, MailAuthMethod::appPassword, true, "App password", "App password saved", "App password",
         "", true},
    };
    for (const Case &c : cases) {
        // The accounts pile up in the store from one pass to the next, while each editor is
        // destroyed at the end of its own pass.
        const MailAccount account = addAccount(c.provider, c.method, c.withSecret);
        auto view = open(account);
        const std::string name = rawValue(c.provider).toStdString() + (c.withSecret ? " stored" : " missing");
        EXPECT_EQ(view->headerChips().value(1), QString::fromUtf8(c.chip)) << name;
        EXPECT_EQ(view->signInStatusTitle(), QString::fromUtf8(c.title)) << name;
        EXPECT_EQ(view->signInStatusDetail(), QString::fromUtf8(c.detail)) << name;
        const QString reconnect = QString::fromUtf8(c.reconnect);
        // isVisible is true only when the parents are shown as well, so this check needs the
        // editor that open() has already put on screen.
        EXPECT_EQ(view->reconnectButton()->isVisible(), !reconnect.isEmpty()) << name;
        if (!reconnect.isEmpty()) {
            EXPECT_EQ(view->reconnectButton()->text(), reconnect) << name;
        }
        EXPECT_EQ(view->passwordBlock()->isVisible(), c.passwordBlock) << name;
        // Never filled from the keychain.
        EXPECT_EQ(view->passwordField()->editor()->text(), QString()) << name;
    }
}

// --- Edits and the save button -------------------------------------------------------------------

TEST_F(AccountEditor, TheSaveButtonSaysWhetherThereIsAnythingToSave)
{
    const QString refresh = QStringLiteral("Refresh mail");
    const QString save = QStringLiteral("Save & refresh");
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    // Stored before the editor opens, because the alias field is expected to be filled from the
    // store at that point.
    AliasStore::setAliases({QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}, account.id);
    auto view = open(account);
    EXPECT_EQ(view->aliasField()->toPlainText(), QStringLiteral("a@x.test, b@x.test"));
    EXPECT_FALSE(view->hasEdits());
    EXPECT_EQ(view->saveButtonText(), refresh);
    EXPECT_EQ(view->saveButton()->toolTip(), QStringLiteral("Download this account\u2019s latest mail."));
    EXPECT_TRUE(view->saveButton()->isEnabled());

    // Trailing blanks on the name are no edit.
    typeInto(view->displayNameField(), QStringLiteral("   "));
    EXPECT_EQ(view->saveButtonText(), refresh);
    typeInto(view->displayNameField(), QStringLiteral("x"));
    EXPECT_EQ(view->saveButtonText(), save);
    EXPECT_EQ(view->saveButton()->toolTip(),
              QStringLiteral("Save the name and send-as addresses, then download this account\u2019s latest mail."));
    // This removes the "x" and leaves the three trailing blanks, and the button goes back to
    // refreshing. Whether there is an edit is therefore a comparison with the stored name, not a
    // flag that stays set after the first key.
    QTest::keyClick(view->displayNameField(), Qt::Key_Backspace);
    EXPECT_EQ(view->saveButtonText(), refresh);

    // The alias text counts exactly as typed: dropping the blank after the comma is an edit.
    clear(view->aliasField());
    typeInto(view->aliasField(), QStringLiteral("a@x.test,b@x.test"));
    // Both spellings parse to the same two addresses, so this comparison works on the raw text and
    // not on the parsed list.
    EXPECT_EQ(view->saveButtonText(), save);
    clear(view->aliasField());
    typeInto(view->aliasField(), QStringLiteral("a@x.test, b@x.test"));
    EXPECT_EQ(view->saveButtonText(), refresh);

    // A typed password is an edit, untrimmed.
    typeInto(view->passwordField()->editor(), QStringLiteral(" "));
    // A single blank already counts here, although the blanks around a password are removed when
    // it is stored on leaving.
    EXPECT_EQ(view->saveButtonText(), save);
}

TEST_F(AccountEditor, AnAppPasswordAccountWithoutASecretCannotBeSavedUntilOneIsTyped)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword, false);
    auto view = open(account);
    EXPECT_TRUE(view->saveBlocked());
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_EQ(view->signInStatusTitle(), QStringLiteral("App password required"));
    EXPECT_EQ(view->passwordNote(), QStringLiteral("Enter an app password \u2014 stored locally on this computer."));
    // The press lands on a disabled button, so no save may start.
    press(view->saveButton());
    EXPECT_FALSE(view->isSaving());

    typeInto(view->passwordField()->editor(), QStringLiteral("new"));
    // Typing alone lifts the block; nothing has been stored at this point.
    EXPECT_FALSE(view->saveBlocked());
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_EQ(view->saveButtonText(), QStringLiteral("Save & refresh"));

    // An OAuth account is never blocked, tokens or not.
    auto oauth = open(addAccount(MailProvider::gmail, MailAuthMethod::oauth, false));
    EXPECT_FALSE(oauth->saveBlocked());
    EXPECT_TRUE(oauth->saveButton()->isEnabled());
}

TEST_F(AccountEditor, APasswordTheKeychainRefusesIsReportedAndNotCalledSaved)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword, false);
    auto view = open(account);
    // Switched on after the account was set up without a secret, so the refusal hits only the save
    // started below.
    secrets.refuseAll = true;
    typeInto(view->passwordField()->editor(), QStringLiteral("new-secret"));
    press(view->saveButton());

    // Checked straight after the press without waiting, so the refusal has to be handled within
    // the click itself.
    EXPECT_FALSE(view->isSaving());
    ASSERT_TRUE(view->errorRow()->isVisible());
    EXPECT_EQ(view->localError(), QStringLiteral("Couldn't save the secret: the system keychain is locked."));
    EXPECT_EQ(view->signInStatusTitle(), QStringLiteral("App password required"));
    // The typed password stays in the field, so it still counts as an edit and can be saved again
    // without retyping.
    EXPECT_EQ(view->passwordField()->editor()->text(), QStringLiteral("new-secret"));
    EXPECT_EQ(view->saveButtonText(), QStringLiteral("Save & refresh"));
    // A refused password must also stop the refresh that would otherwise follow the save.
    EXPECT_FALSE(store.isSyncing());
}

// --- Going away ----------------------------------------------------------------------------------

TEST_F(AccountEditor, LeavingSavesTheNameAndAliasesOnce)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    auto view = open(account);
    clear(view->displayNameField());
    typeInto(view->displayNameField(), QStringLiteral("  Countess  "));
    typeInto(view->aliasField(), QStringLiteral(" ada@x.test , , bob@y.test,Ada@X.test,ada@x.test"));
    typeInto(view->passwordField()->editor(), QStringLiteral(" next-secret "));
    EXPECT_EQ(store.accounts().first().displayName, QStringLiteral("Ada Lovelace")) << "nothing is written while typing";
    // Creating the account has already saved one secret, so the checks below compare against this
    // count and not against zero.
    const int savesBefore = secrets.saves;

    // Hiding the editor is what saves; the results are read right after it, so the writing has to
    // be done by the time hide() returns.
    view->hide();
    EXPECT_EQ(store.accounts().first().displayName, QStringLiteral("Countess"));
    EXPECT_THAT(AliasStore::aliases(account.id), ElementsAre(QStringLiteral("ada@x.test"), QStringLiteral("bob@y.test"),
                                                             QStringLiteral("Ada@X.test"), QStringLiteral("ada@x.test")));
    // The password was typed with a blank on each side and is stored without them.
    EXPECT_EQ(AccountStore::password(store.accounts().first()), QStringLiteral("next-secret"));
    EXPECT_EQ(secrets.saves, savesBefore + 1);
    EXPECT_EQ(store.errorMessage(), std::nullopt);

    // Destroying the hidden editor saves nothing a second time.
    view.reset();
    EXPECT_EQ(secrets.saves, savesBefore + 1);

    // Opened again, it shows what was stored, joined by a comma and a blank.
    auto again = open(store.accounts().first());
    EXPECT_EQ(again->aliasField()->toPlainText(), QStringLiteral("ada@x.test, bob@y.test, Ada@X.test, ada@x.test"));
    EXPECT_EQ(again->displayNameField()->text(), QStringLiteral("Countess"));
    EXPECT_EQ(again->passwordField()->editor()->text(), QString());
}

TEST_F(AccountEditor, LeavingWithAnEmptiedNameOrAliasFieldKeepsTheNameAndDropsTheAliases)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    AliasStore::setAliases({QStringLiteral("a@x.test")}, account.id);
    auto view = open(account);
    clear(view->displayNameField());
    clear(view->aliasField());
    // The field holds text but no address, so leaving stores an empty list without reporting a
    // refused entry.
    typeInto(view->aliasField(), QStringLiteral(" , ,"));
    view->hide();
    EXPECT_EQ(store.accounts().first().displayName, QStringLiteral("Ada Lovelace"));
    EXPECT_THAT(AliasStore::aliases(account.id), IsEmpty());
    // The account's key must be gone from the dictionary, not left with an empty list. Keys are
    // account ids in upper case without braces, and value_or covers the case where the whole entry
    // is missing.
    EXPECT_FALSE(UserDefaults::standard()
                     .dictionaryValue(aliasesKey)
                     .value_or(QVariantMap())
                     .contains(account.id.toString(QUuid::WithoutBraces).toUpper()));
}

TEST_F(AccountEditor, RefusedAliasesAreNamedInsteadOfStored)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    auto view = open(account);
    // Split at the commas, this gives one good address and two refused entries, since the
    // semicolon does not separate bob from carl.
    typeInto(view->aliasField(), QStringLiteral("ada@x.test, bob@x.test; carl@x.test, dora"));
    press(view->saveButton());
    EXPECT_FALSE(view->isSaving()) << "nothing syncs before the entries are corrected";
    EXPECT_EQ(view->localError(),
              QStringLiteral("Each alias must be one email address, without spaces, semicolons or line breaks. Not "
                             "saved: \u201Cbob@x.test; carl@x.test\u201D, \u201Cdora\u201D."));
    // The refusal stops the refresh but not the good entry, which is stored by the same press.
    EXPECT_THAT(AliasStore::aliases(account.id), ElementsAre(QStringLiteral("ada@x.test")));

    // Leaving reports them in the banner, since the editor's own row goes with it.
    view->hide();
    EXPECT_EQ(store.errorMessage(), view->localError());
}

TEST_F(AccountEditor, APasswordIsStoredOnLeaveOnlyForAnAppPasswordAccount)
{
    const MailAccount account = addAccount(MailProvider::gmail, MailAuthMethod::oauth);
    auto view = open(account);
    // Confirms that the password block is hidden. Key events could not reach the field then, so
    // the text below is set directly.
    ASSERT_FALSE(view->passwordBlock()->isVisible());
    // Typed while the account still used an app password, then switched elsewhere.
    view->passwordField()->editor()->setText(QStringLiteral("typed"));
    view->hide();
    EXPECT_EQ(store.accounts().first().authMethod, MailAuthMethod::oauth);
    // The sign-in method at the time of leaving decides, so the leftover text is dropped without
    // being stored.
    EXPECT_EQ(AccountStore::password(store.accounts().first()), std::nullopt);
}

TEST_F(AccountEditor, AnAccountRemovedWhileOpenGetsNothingBack)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    auto view = open(account);
    typeInto(view->aliasField(), QStringLiteral("ada@x.test"));
    // Removes the account behind the editor's back while there is an unsaved alias in the field.
    store.setAccounts({});
    // With no account left in the store, the header falls back to the one the editor was opened
    // with.
    EXPECT_EQ(view->headerAddress(), account.email);
    view->hide();
    // Saving on leaving has to check that the account still exists; otherwise the typed alias
    // would be stored under an id that nobody owns, or the account itself would come back.
    EXPECT_THAT(AliasStore::aliases(account.id), IsEmpty());
    EXPECT_THAT(store.accounts(), IsEmpty());
}

// --- Error row, sheet, delete ----------------------------------------------------------------

TEST_F(AccountEditor, TheErrorRowIsTheFourthItemAndHiddenWithoutASentence)
{
    auto view = open(addAccount(MailProvider::custom, MailAuthMethod::appPassword));
    EXPECT_FALSE(view->errorRow()->isVisible());
    // Index 3 counts from zero. The row keeps its place in the layout while hidden, so showing an
    // error does not reorder the cards.
    EXPECT_EQ(view->cardColumn()->indexOf(view->errorRow()), 3);
}

TEST_F(AccountEditor, TheSheetClosesWithItsButtonOrEscapeAndSavesOnClosing)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    // Each pass builds a new sheet from the same account copy. The second one therefore starts
    // with an outdated name in that copy, because the first pass has stored "Closed" by then.
    for (const bool byEscape : {false, true}) {
        AccountSettingsSheet sheet(store, account);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        // The editor belongs to the sheet, so this pointer is good only for the current pass.
        AccountSettingsView *editor = sheet.editor();
        ASSERT_NE(editor->closeButton(), nullptr);
        EXPECT_EQ(editor->closeButton()->toolTip(), QStringLiteral("Close"));
        EXPECT_GE(sheet.width(), 460);
        EXPECT_LE(sheet.width(), 540);
        const QString name = byEscape ? QStringLiteral("Escaped") : QStringLiteral("Closed");
        clear(editor->displayNameField());
        typeInto(editor->displayNameField(), name);
        // Connected before the sheet is closed. Exactly one signal is expected, so closing must
        // not finish the dialog twice by either way out.
        QSignalSpy finished(&sheet, &QDialog::finished);
        if (byEscape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            press(editor->closeButton());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(store.accounts().first().displayName, name);
    }
}

TEST_F(AccountEditor, DeletingAsksFirstAndCancelKeepsEverything)
{
    const MailAccount account = addAccount(MailProvider::custom, MailAuthMethod::appPassword);
    auto view = open(account);
    QSignalSpy dismissed(view.get(), &AccountSettingsView::dismissRequested);
    press(view->deleteButton());
    // The press has returned while the question is still open, so the box must not run a blocking
    // event loop of its own; the test could not go on to click Cancel otherwise.
    QMessageBox *question = view->deleteConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Delete ") + account.email + QStringLiteral("?"));
    EXPECT_EQ(question->informativeText(),
              QStringLiteral("This removes the account, cached messages, and saved credentials from Tavix Mail on this computer."));
    // Found by object name, so the lookup works whatever the caption says, and the caption is then
    // checked on its own.
    auto *cancel = question->findChild<QPushButton *>(QStringLiteral("cancelDeleteButton"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The box goes away through the event loop after the click, so its disappearance has to be
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->deleteConfirmation() == nullptr; }, 2000));
    EXPECT_THAT(store.accounts(), ElementsAre(account));
    EXPECT_TRUE(AccountStore::hasCredentials(account));
    // Cancelling must not ask the surrounding view to close the editor either.
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(AccountEditor, SavesScreenshotsOfTheSheetInBothAppearances)
{
    const MailAccount account = addAccount(MailProvider::gmail, MailAuthMethod::appPassword, true,
                                           QStringLiteral("Ada Lovelace"), 1);
    AliasStore::setAliases({QStringLiteral("ada@analytical.test"), QStringLiteral("countess@analytical.test")},
                           account.id);
    // The directory comes from a build definition and is created when missing, since saving an
    // image does not create its folders.
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const auto &[name, palette] : {std::pair{QStringLiteral("light"), &ThemePalette::light()},
                                        std::pair{QStringLiteral("dark"), &ThemePalette::dark()}}) {
        // Never shown itself; it only carries the palette that the sheet takes over from its
        // parent. It is declared before the sheet, so the sheet is destroyed first and is not
        // deleted a second time by its parent.
        QWidget host;
        ViewEnvironment::setPalette(&host, *palette);
        AccountSettingsSheet sheet(store, account, &host);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // Layouts answer each other through posted events, a scroll area's bars a round after its content.
        QTest::qWait(100);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/account-settings-") + name + QStringLiteral(".png");
        // The check gets the palette as the sheet itself resolves it, so it compares against the
        // colours in effect there.
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(sheet, path, tavix::ViewEnvironment::palette(&sheet)));
        sheet.hide();
    }
}

} // namespace account_settings_view_test
