// The add-account sheet as a person walks it, without a server: which form each choice shows, how
// high the sheet is for it, and which buttons the typed values allow.
#include "views/settings/AddAccountSheet.h"
#include "ScreenshotCheck.h"

#include "core/oauth/OAuthProviderSettings.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/InputControls.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace add_account_sheet_test {

using namespace tavix;

namespace {

// The last line of a provider tile: what its sign-in needs, or how it signs in.
QString tileSubtitle(AddAccountSheet &shown, const QString &tile)
{
    // The label list follows child order, so the last label is the tile's bottom line. The tile
    // must exist under that name, since the found widget is used at once. A tile without labels
    // gives an empty string.
    const QList<QLabel *> lines = shown.findChild<QWidget *>(tile)->findChildren<QLabel *>();
    return lines.isEmpty() ? QString() : lines.last()->text();
}

// Each test gets its own store, secrets and opened sheet. SetUp installs the sign-in overrides,
// then builds and shows the sheet, and the helpers below find its widgets by object name, so
// renaming a widget in the sheet breaks tests here.
class AddAccountSheetTest : public testing::Test {
protected:
    void SetUp() override
    {
        OAuthTestOverrides overrides;
        // Both client identifiers are given and the middle value is left unset, which is why the
        // Gmail tile starts out asking for a Client Secret while Outlook's is ready.
        overrides.buildSettings = OAuthBuildSettings{QStringLiteral("google-client.apps.example"), QString(),
                                                     QStringLiteral("microsoft-client-id")};
        // An absent name gives nullopt, so a secret that was never stored differs from one stored
        // as an empty text. All three functions capture the fixture, so they must not stay
        // installed after it is gone.
        overrides.readSecret = [this](const QString &name) -> std::optional<QString> {
            return secrets.contains(name) ? std::optional(secrets.value(name)) : std::nullopt;
        };
        overrides.saveSecret = [this](const QString &name, const QString &value) { secrets.insert(name, value); };
        overrides.deleteSecret = [this](const QString &name) { secrets.remove(name); };
        // This has to come before the sheet is built; a sheet made earlier would have read other
        // settings.
        OAuthProviderSettings::setTestOverrides(std::move(overrides));
        made = std::make_unique<AddAccountSheet>(store);
        made->show();
    }
    void TearDown() override
    {
        // The sheet goes first, while the overrides it was opened with still stand. Clearing them
        // afterwards also removes any that a test put in place of the fixture's own, and keeps
        // later tests from calling into a destroyed fixture.
        made.reset();
        OAuthProviderSettings::clearTestOverrides();
    }

    // Finds hidden widgets as well as visible ones, which the isVisible checks depend on. A
    // missing name is reported with EXPECT, because gtest's ASSERT cannot be used in a function
    // that returns a value.
    template <typename T = QWidget>
    T *child(const QString &name)
    {
        T *found = sheet().findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void click(const QString &name) { QTest::mouseClick(child<QWidget>(name), Qt::LeftButton); }
    void type(const QString &name, const QString &text)
    {
        // Whatever the field holds is selected and deleted by key first, so the new text replaces
        // it instead of being added to it. Real key events also set off the field's editing
        // signals, which setText would do only in part.
        QLineEdit *field = child<QLineEdit>(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    QString text(const QString &name) { return child<QLabel>(name)->text(); }

    // Backs the three secret overrides in memory, so nothing a test saves reaches a real secret
    // store.
    QMap<QString, QString> secrets;
    // Declared before the sheet, which is built on it, so that the store is destroyed after the
    // sheet.
    MailStore store{nullptr};
    // Made once the sign-in settings are in place, as the sheet reads them when it opens.
    std::unique_ptr<AddAccountSheet> made;
    // Valid only between SetUp and TearDown, as it dereferences the pointer those two fill and
    // reset.
    AddAccountSheet &sheet() { return *made; }
};

} // namespace

// Goes from the grid into every form and back, and checks content, height and subtitle together,
// since one tile click has to change all three.
TEST_F(AddAccountSheetTest, EachChoiceShowsItsFormAtItsHeight)
{
    EXPECT_EQ(sheet().content(), AddAccountSheet::Content::providerGrid);
    EXPECT_EQ(text(QStringLiteral("sheetSubtitle")), QStringLiteral("Choose your provider"));
    EXPECT_EQ(sheet().size(), QSize(480, 440));

    struct Case {
        const char *tile;
        AddAccountSheet::Content content;
        int height;
        const char *subtitle;
    };
    // The height depends on the choice and not just on the kind of form: iCloud and Yahoo get 480,
    // but custom gets 540 with the same credentialsForm content.
    for (const Case &c : {Case{"tile:gmail", AddAccountSheet::Content::oauthForm, 500, "Connect Gmail"},
                          Case{"tile:outlook", AddAccountSheet::Content::oauthForm, 500, "Connect Outlook"},
                          Case{"tile:icloud", AddAccountSheet::Content::credentialsForm, 480, "Connect iCloud"},
                          Case{"tile:yahoo", AddAccountSheet::Content::credentialsForm, 480, "Connect Yahoo"},
                          Case{"tile:custom", AddAccountSheet::Content::credentialsForm, 540, "Connect Other IMAP"}}) {
        click(QString::fromUtf8(c.tile));
        EXPECT_EQ(sheet().content(), c.content) << c.tile;
        EXPECT_EQ(sheet().height(), c.height) << c.tile;
        EXPECT_EQ(text(QStringLiteral("sheetSubtitle")), QString::fromUtf8(c.subtitle));
        // Each kind of form has its own back button, so the name is picked by the content just
        // shown. The grid must be back before the next round can click its tile.
        click(c.content == AddAccountSheet::Content::oauthForm ? QStringLiteral("oauthBack")
                                                               : QStringLiteral("credentialsBack"));
        EXPECT_EQ(sheet().content(), AddAccountSheet::Content::providerGrid);
    }

    // The browser forms name their provider; the app-password switch keeps the subtitle.
    click(QStringLiteral("tile:gmail"));
    EXPECT_THAT(text(QStringLiteral("oauthNote")).toStdString(), testing::StartsWith("Sign in with Google"));
    // Only the end of the button's text is compared, so whatever stands in front of the words is
    // left open.
    EXPECT_THAT(child<QPushButton>(QStringLiteral("continueButton"))->text().toStdString(),
                testing::EndsWith("Continue with Google"));
    // The Outlook address field exists while Gmail is shown and is merely hidden, so it is looked
    // up and then tested for visibility.
    EXPECT_FALSE(child<QWidget>(QStringLiteral("outlookEmail"))->isVisible());
    click(QStringLiteral("useAppPassword"));
    EXPECT_EQ(sheet().content(), AddAccountSheet::Content::credentialsForm);
    // The switch takes the sheet from 500 to 480, the same height as the forms reached straight
    // from a credentials tile.
    EXPECT_EQ(sheet().height(), 480);
    EXPECT_EQ(text(QStringLiteral("sheetSubtitle")), QStringLiteral("Connect Gmail"));
    EXPECT_EQ(child<QPushButton>(QStringLiteral("preferBrowser"))->text(), QStringLiteral("Prefer Google sign-in"));
    click(QStringLiteral("preferBrowser"));
    EXPECT_EQ(sheet().content(), AddAccountSheet::Content::oauthForm);
}

TEST_F(AddAccountSheetTest, OutlookNeedsItsExactMailboxBeforeContinuing)
{
    click(QStringLiteral("tile:outlook"));
    // The pointer is kept for the whole test, so the form has to enable and disable this one
    // button and not replace it while the address changes.
    auto *go = child<QPushButton>(QStringLiteral("continueButton"));
    EXPECT_THAT(go->text().toStdString(), testing::EndsWith("Continue with Microsoft"));
    EXPECT_THAT(text(QStringLiteral("oauthNote")).toStdString(), testing::StartsWith("Sign in with Microsoft"));
    EXPECT_FALSE(go->isEnabled());
    EXPECT_EQ(text(QStringLiteral("outlookHint")),
              QStringLiteral("Required — enter your exact Outlook mailbox address before continuing."));
    // Two spaces before and one after the address do not count against it, and the hint loses its
    // \"Required\" wording once the address passes.
    type(QStringLiteral("outlookEmail"), QStringLiteral("  ada@outlook.com "));
    EXPECT_TRUE(go->isEnabled());
    EXPECT_EQ(text(QStringLiteral("outlookHint")), QStringLiteral("Enter your exact mailbox address (required for Outlook)."));
    // Without a dot after the @ the address fails again, which shows that the button follows every
    // edit and does not stay enabled after one valid value.
    type(QStringLiteral("outlookEmail"), QStringLiteral("ada@outlookcom"));
    EXPECT_FALSE(go->isEnabled());

    struct Case {
        const char *address;
        bool valid;
    };
    // These cases fix how far the check goes. It wants text before the @ and a dot later on with
    // something between them: \"ada@.com\" fails, \"ada@outlook.\" passes with nothing after the
    // dot, and a second @ is accepted. Tabs and newlines around the address are ignored.
    for (const Case &c : {Case{"", false}, Case{"ada", false}, Case{"@outlook.com", false}, Case{"ada@.com", false},
                          Case{"ada@com", false}, Case{"ada@outlook.", true}, Case{"ada@b@c.d", true},
                          Case{"\tada@outlook.com\n", true}})
        EXPECT_EQ(AddAccountSheet::outlookEmailValid(QString::fromUtf8(c.address)), c.valid) << c.address;
}

TEST_F(AddAccountSheetTest, ThePasswordFormFollowsProviderAndProtocol)
{
    click(QStringLiteral("tile:icloud"));
    // Fetched once and read again after changing to the custom tile, so both providers must share
    // this field and differ only in its placeholder.
    auto *password = child<PasswordRevealField>(QStringLiteral("password"));
    EXPECT_EQ(password->editor()->placeholderText(), QStringLiteral("App-specific password"));
    // iCloud is reached without a browser form, so there is none to go back to and the link stays
    // hidden.
    EXPECT_FALSE(child<QWidget>(QStringLiteral("preferBrowser"))->isVisible());
    EXPECT_FALSE(child<QWidget>(QStringLiteral("incomingHost"))->isVisible());
    click(QStringLiteral("credentialsBack"));

    click(QStringLiteral("tile:custom"));
    EXPECT_EQ(password->editor()->placeholderText(), QStringLiteral("App password"));
    auto *host = child<QLineEdit>(QStringLiteral("incomingHost"));
    EXPECT_EQ(host->placeholderText(), QStringLiteral("IMAP host"));
    EXPECT_FALSE(child<QWidget>(QStringLiteral("pop3Note"))->isVisible());
    // Goes to POP3 and back again, so that the host placeholder and the note are shown to follow
    // the protocol in both directions.
    click(QStringLiteral("protocol:pop3"));
    EXPECT_EQ(host->placeholderText(), QStringLiteral("POP3 host"));
    EXPECT_TRUE(child<QWidget>(QStringLiteral("pop3Note"))->isVisible());
    click(QStringLiteral("protocol:imap"));
    EXPECT_EQ(host->placeholderText(), QStringLiteral("IMAP host"));
    EXPECT_FALSE(child<QWidget>(QStringLiteral("pop3Note"))->isVisible());

    // Test and Add wait for an address and a password; spaces count as typed.
    auto *test = child<QPushButton>(QStringLiteral("testButton"));
    auto *add = child<QPushButton>(QStringLiteral("addButton"));
    EXPECT_FALSE(test->isEnabled());
    EXPECT_FALSE(add->isEnabled());
    type(QStringLiteral("email"), QStringLiteral("ada@example.test"));
    EXPECT_FALSE(add->isEnabled());
    // Three spaces are enough to enable both buttons: the password is not trimmed, unlike the
    // Outlook address, where surrounding spaces are dropped.
    type(QStringLiteral("passwordEditor"), QStringLiteral("   "));
    EXPECT_TRUE(test->isEnabled());
    EXPECT_TRUE(add->isEnabled());

    // Back keeps what was typed; the display name is the same in both forms.
    type(QStringLiteral("displayName"), QStringLiteral("Ada"));
    // The values typed for the custom account must survive the way back to the grid and show up
    // under Gmail: the name in the browser form, the address in the password form.
    click(QStringLiteral("credentialsBack"));
    click(QStringLiteral("tile:gmail"));
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("oauthDisplayName"))->text(), QStringLiteral("Ada"));
    click(QStringLiteral("useAppPassword"));
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("email"))->text(), QStringLiteral("ada@example.test"));
}

TEST_F(AddAccountSheetTest, AMissingSignInSettingIsNamedOnItsTile)
{
    // A public client: identifiers and no secret.
    EXPECT_EQ(tileSubtitle(sheet(), QStringLiteral("tile:gmail")), QStringLiteral("Google sign-in needs a Client Secret to work."));
    EXPECT_EQ(tileSubtitle(sheet(), QStringLiteral("tile:outlook")), QStringLiteral("Microsoft sign-in"));

    // The developer field is masked and empty; a stored secret fills it and readies the tile.
    click(QStringLiteral("tile:gmail"));
    auto *secret = child<QLineEdit>(QStringLiteral("googleClientSecret"));
    ASSERT_TRUE(secret->isVisible());
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(secret->text().isEmpty());
    // A missing secret is announced on the tile but does not block Continue, whereas a missing
    // Client ID further down does.
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("continueButton"))->isEnabled());
    GoogleOAuth::setClientSecret(QStringLiteral("s3cret"));
    // A second sheet is needed because the first one read its settings before the secret was
    // saved. It is only read and never clicked, so it need not be shown.
    AddAccountSheet withSecret(store);
    EXPECT_EQ(withSecret.findChild<QLineEdit *>(QStringLiteral("googleClientSecret"))->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(tileSubtitle(withSecret, QStringLiteral("tile:gmail")), QStringLiteral("Google sign-in"));

    // Without identifiers neither browser sign-in can start.
    OAuthTestOverrides none;
    // Replaces the fixture's overrides as a whole: no identifiers, and a reader that finds
    // nothing, so the secret saved above is out of reach too. It must be in place before the next
    // sheet is built.
    none.buildSettings = OAuthBuildSettings{};
    none.readSecret = [](const QString &) { return std::optional<QString>(); };
    OAuthProviderSettings::setTestOverrides(std::move(none));
    AddAccountSheet bare(store);
    bare.show();
    for (const auto &[tile, sentence] :
         {std::pair{QStringLiteral("tile:gmail"), QStringLiteral("Google sign-in needs a Client ID to work.")},
          std::pair{QStringLiteral("tile:outlook"), QStringLiteral("Microsoft sign-in needs a Client ID to work.")}}) {
        EXPECT_EQ(tileSubtitle(bare, tile), sentence);
        QTest::mouseClick(bare.findChild<QWidget *>(tile), Qt::LeftButton);
        // The form repeats the tile's sentence word for word, so both places have to change
        // together.
        EXPECT_EQ(bare.findChild<QLabel *>(QStringLiteral("missingSetting"))->text(), sentence);
        EXPECT_FALSE(bare.findChild<QPushButton *>(QStringLiteral("continueButton"))->isEnabled());
        QTest::mouseClick(bare.findChild<QWidget *>(QStringLiteral("oauthBack")), Qt::LeftButton);
    }
}

TEST_F(AddAccountSheetTest, SavesScreenshotsOfEachStepInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // The palette is set on the parent before the sheet is made. The parent is also declared
        // first, so the sheet is destroyed before it; the other way round, the parent would delete
        // a child that lives on the stack.
        QWidget host;
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        AddAccountSheet shown(store, &host);
        shown.show();
        const auto save = [&](const QString &step) {
            // Runs the event loop for 50 ms, so that pending layout and painting are done before
            // the picture is taken.
            QTest::qWait(50);
            const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR "/add-account-") + step + QLatin1Char('-')
                + rawValue(appearance) + QStringLiteral(".png");
            EXPECT_TRUE(tavix::test::saveCheckedScreenshot(shown, path, tavix::ViewEnvironment::palette(&shown)));
        };
        // The fixture's click helper works on its own sheet, so this local one is needed to reach
        // the sheet of the current appearance.
        const auto press = [&](const QString &name) { QTest::mouseClick(shown.findChild<QWidget *>(name), Qt::LeftButton); };
        save(QStringLiteral("providers"));
        press(QStringLiteral("tile:gmail"));
        save(QStringLiteral("gmail"));
        press(QStringLiteral("oauthBack"));
        press(QStringLiteral("tile:outlook"));
        save(QStringLiteral("outlook"));
        press(QStringLiteral("useAppPassword"));
        save(QStringLiteral("outlook-password"));
        // Back from the password form leads to the provider grid even when it was entered from
        // Outlook's browser form, so the custom tile can be pressed next.
        press(QStringLiteral("credentialsBack"));
        press(QStringLiteral("tile:custom"));
        save(QStringLiteral("other-imap"));
    }
}

} // namespace add_account_sheet_test
