// The Accounts page's Google OAuth card: its status for a build with and without a secret of its
// own, and a secret saved to and cleared from the secrets store by typing and clicks, never put
// back into the field.
#include "views/settings/GoogleOAuthSettingsForm.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "../../support/KeptSettings.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/settings/AppSettingsSheet.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QScrollArea>
#include <QTest>

namespace google_oauth_settings_form_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QString secretKey = QStringLiteral("google.oauth.clientSecret");
const QString idKey = QStringLiteral("google.oauth.clientID");

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

class GoogleOAuthCard : public testing::Test {
protected:
    void TearDown() override
    {
        sheet.reset();
        OAuthProviderSettings::clearTestOverrides();
    }
    // A build carrying these values, over a secrets store of the test's own.
    void build(const QString &clientID, const QString &embeddedSecret)
    {
        OAuthTestOverrides overrides;
        overrides.buildSettings = OAuthBuildSettings{clientID, embeddedSecret, QString()};
        overrides.readSecret = [this](const QString &name) -> std::optional<QString> {
            return secrets.contains(name) ? std::optional(secrets.value(name)) : std::nullopt;
        };
        overrides.saveSecret = [this](const QString &name, const QString &value) { secrets.insert(name, value); };
        overrides.deleteSecret = [this](const QString &name) { secrets.remove(name); };
        OAuthProviderSettings::setTestOverrides(std::move(overrides));
    }
    GoogleOAuthSettingsForm &open()
    {
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        click(sheet->pageButton(SettingsPage::accounts));
        form = sheet->findChild<GoogleOAuthSettingsForm *>();
        EXPECT_NE(form, nullptr);
        return *form;
    }
    QString symbol() const
    {
        return sheet->findChild<QLabel *>(QStringLiteral("googleOAuthStatusSymbol"))->property("symbol").toString();
    }
    QString note() const { return form->savedNote()->isVisible() ? form->savedNote()->text() : QString(); }

    const KeptSettings kept{appearanceSetting};
    QMap<QString, QString> secrets;
    MailStore store{nullptr};
    std::unique_ptr<AppSettingsSheet> sheet;
    GoogleOAuthSettingsForm *form = nullptr;
};

} // namespace

TEST_F(GoogleOAuthCard, ABuildWithItsOwnSecretShowsOnlyItsStatus)
{
    build(QStringLiteral("release-id"), QStringLiteral(" built-in \n"));
    open();
    EXPECT_EQ(form->statusText(), "Google sign-in is configured for release (built-in credentials).");
    EXPECT_EQ(symbol(), "checkmark.seal.fill");
    EXPECT_EQ(form->secretField(), nullptr);
    EXPECT_EQ(form->saveButton(), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("googleClientID")), nullptr);
}

TEST_F(GoogleOAuthCard, ASecretIsSavedTrimmedClearedAndNeverShownAgain)
{
    build(QStringLiteral("build-id.apps.example"), QString());
    // A blank stored identifier falls back to the build's.
    secrets.insert(idKey, QStringLiteral("  "));
    open();
    EXPECT_EQ(form->statusText(), "Google sign-in needs a Client Secret to work.");
    EXPECT_EQ(symbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("googleClientID"))->text(), "build-id.apps.example");
    ASSERT_NE(form->secretField(), nullptr);
    EXPECT_EQ(form->secretField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form->secretField()->text().isEmpty());
    EXPECT_FALSE(form->clearButton()->isVisible());

    click(form->secretField());
    QTest::keyClicks(form->secretField(), QStringLiteral("  s3cret  "));
    // Nothing is stored before Save.
    EXPECT_FALSE(secrets.contains(secretKey));
    click(form->saveButton());
    EXPECT_EQ(secrets.value(secretKey), "s3cret");
    EXPECT_EQ(note(), "Client secret saved.");
    EXPECT_EQ(form->secretField()->text(), "  s3cret  ");
    EXPECT_EQ(form->statusText(), "Google sign-in is configured (developer secret saved on this computer).");
    EXPECT_EQ(symbol(), "checkmark.seal.fill");
    EXPECT_TRUE(form->clearButton()->isVisible());

    // Opened again, the card says a secret exists without showing it.
    open();
    EXPECT_TRUE(form->secretField()->text().isEmpty());
    EXPECT_EQ(form->statusText(), "Google sign-in is configured (developer secret saved on this computer).");
    EXPECT_EQ(note(), QString());
    click(form->clearButton());
    EXPECT_FALSE(secrets.contains(secretKey));
    EXPECT_EQ(note(), "Client secret cleared.");
    EXPECT_FALSE(form->clearButton()->isVisible());
    EXPECT_EQ(form->statusText(), "Google sign-in needs a Client Secret to work.");

    // Saving a blank field removes a stored secret as well.
    secrets.insert(secretKey, QStringLiteral("old"));
    open();
    click(form->secretField());
    QTest::keyClicks(form->secretField(), QStringLiteral("   "));
    click(form->saveButton());
    EXPECT_FALSE(secrets.contains(secretKey));
    EXPECT_EQ(note(), "Client secret cleared.");
}

TEST_F(GoogleOAuthCard, SavesScreenshotsInBothAppearances)
{
    build(QStringLiteral("1234567890-example.apps.googleusercontent.com"), QString());
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        open();
        sheet->resize(620, 760);
        QTest::qWait(100);
        sheet->findChild<QScrollArea *>(QStringLiteral("settingsPageContent"))->ensureWidgetVisible(form, 0, 24);
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-google-oauth-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace google_oauth_settings_form_test
