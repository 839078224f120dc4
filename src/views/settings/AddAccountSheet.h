#pragma once

// The sheet through which a person connects a new mail account: a grid of providers, then either
// the browser sign-in form (Gmail, Outlook) or the password form, which tests the settings against
// the server before anything is stored. Every add goes through the store; the sheet only keeps
// what is typed, and loses it when it closes.

#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <stop_token>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace tavix {

class MailStore;
struct ThemePalette;

// The prominent button of the sheet's forms: a flat face filled with the accent, white words.
void makeProminentFormButton(QPushButton *button, const ThemePalette &palette);
class PasswordRevealField;

class AddAccountSheet : public QDialog {
    Q_OBJECT
public:
    enum class SignInMode { oauth, appPassword };
    enum class Content { providerGrid, oauthForm, credentialsForm };

    explicit AddAccountSheet(MailStore &store, QWidget *parent = nullptr);
    ~AddAccountSheet() override;

    // What the sheet shows now, and how high it is for it.
    Content content() const;
    int addSheetHeight() const;
    int step() const { return m_step; }
    MailProvider provider() const { return m_provider; }
    SignInMode signInMode() const { return m_signInMode; }
    bool saving() const { return m_saving; }
    bool testing() const { return m_testing; }
    bool testPassed() const { return m_testPassed; }
    const std::optional<QString> &testError() const { return m_testError; }
    QString subtitle() const;

    static bool supportsOAuth(MailProvider provider);
    // Text before the first "@", and a dot in what follows that is not its first character.
    static bool outlookEmailValid(const QString &outlookEmail);
    // What a provider's browser sign-in lacks in this build and on this machine, as the sheet says
    // it; nothing when it can start.
    static std::optional<QString> missingSignInSetting(MailProvider provider);

Q_SIGNALS:
    // An add began: the store now waits on the servers, and the window may use the wait.
    void addStarted();

protected:
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    QWidget *buildHeader();
    QWidget *buildProviderGrid();
    QWidget *buildOAuthForm();
    QWidget *buildCredentialsForm();
    // Brings every shown text, enabled state and the height in line with the state.
    void refresh();

    void chooseProvider(MailProvider provider);
    void chooseOtherIMAP();
    void backToGrid();
    void switchSignInMode(SignInMode mode);
    void startBrowserSignIn();
    void cancelBrowserSignIn();
    void startTest();
    void startAdd();
    // The protocol a test or an add uses: the picker's only for Other IMAP.
    MailIncomingProtocol effectiveProtocol() const;
    // A running browser sign-in is let go: its wait for the browser ends and it adds nothing.
    void abandonSignIn();
    void setDisplayNameText(const QString &text);

    static QCoro::Task<void> runBrowserSignIn(QPointer<AddAccountSheet> sheet, QPointer<MailStore> store,
                                              quint64 generation, bool outlook, QString displayName,
                                              QString outlookEmail, std::stop_token stop);
    static QCoro::Task<void> runTest(QPointer<AddAccountSheet> sheet, QPointer<MailStore> store, QString email, QString displayName, QString password, MailProvider provider,
                                     QString imapHost, QString smtpHost, MailIncomingProtocol protocol);
    static QCoro::Task<void> runAdd(QPointer<AddAccountSheet> sheet, QPointer<MailStore> store, QString email,
                                    QString displayName, QString password, MailProvider provider, QString imapHost,
                                    QString smtpHost, MailIncomingProtocol protocol);

    MailStore &m_store;

    // What the person chose and typed; it lives as long as the sheet.
    int m_step = 1;
    MailProvider m_provider = MailProvider::gmail;
    SignInMode m_signInMode = SignInMode::oauth;
    MailIncomingProtocol m_incomingProtocol = MailIncomingProtocol::imap;
    bool m_testing = false;
    std::optional<QString> m_testError;
    bool m_testPassed = false;
    bool m_saving = false;
    // The running browser sign-in: its stop, and the number that tells it from a later one, so a
    // sign-in that ends late never clears the state of the one that replaced it.
    std::optional<std::stop_source> m_signInStop;
    quint64 m_signInGeneration = 0;
    // Typed in either form, shown in both.
    QString m_displayNameText;

    QLabel *m_subtitle = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_grid = nullptr;
    QWidget *m_oauthForm = nullptr;
    QWidget *m_credentialsForm = nullptr;

    // Grid.
    QLabel *m_gmailTileSubtitle = nullptr;
    QLabel *m_outlookTileSubtitle = nullptr;

    // Browser form.
    QLabel *m_oauthTitle = nullptr;
    QLabel *m_oauthNote = nullptr;
    QLineEdit *m_oauthDisplayName = nullptr;
    QWidget *m_outlookBlock = nullptr;
    QLineEdit *m_outlookEmail = nullptr;
    QLabel *m_outlookHint = nullptr;
    QWidget *m_secretBlock = nullptr;
    QLineEdit *m_googleClientSecret = nullptr;
    QLabel *m_missingSetting = nullptr;
    QLabel *m_oauthError = nullptr;
    QPushButton *m_continue = nullptr;
    QPushButton *m_useAppPassword = nullptr;
    QPushButton *m_cancelSignIn = nullptr;

    // Password form.
    QLabel *m_formTitle = nullptr;
    QLabel *m_setupNote = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_displayName = nullptr;
    PasswordRevealField *m_password = nullptr;
    QWidget *m_customBlock = nullptr;
    QButtonGroup *m_protocol = nullptr;
    QLineEdit *m_imapHost = nullptr;
    QLineEdit *m_smtpHost = nullptr;
    QLabel *m_pop3Note = nullptr;
    QPushButton *m_preferBrowser = nullptr;
    QLabel *m_result = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_add = nullptr;
};

} // namespace tavix
