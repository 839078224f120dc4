#pragma once

// The editor of one connected mail account: identity header, Profile, Sign-in and Send as cards,
// an error row and a footer with delete and save-and-refresh. Shown inside the settings window
// (no Close button) or as a sheet of its own over the main window.
//
// Edits live in the editor until it goes away (hidden by its host: the sheet closes, the settings
// window navigates back or closes; or destroyed while shown), when they are handed to the store
// once, without a question, or until "Save & refresh" stores them and syncs the account.

#include "core/model/MailAccount.h"

#include <QCoroTask>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tavix {

class MailStore;
class PasswordRevealField;

namespace account_settings_parts {
class BusyButton;
class ErrorRow;
class HeaderAvatar;
class HeaderChip;
class SignInStatus;
} // namespace account_settings_parts

class AccountSettingsView : public QWidget {
    Q_OBJECT
public:
    // The three fields that take the keyboard focus and light their frame.
    enum class AccountField { displayName, password, aliases };

    AccountSettingsView(MailStore &store, const MailAccount &account, bool showsDismissButton = false,
                        QWidget *parent = nullptr);
    ~AccountSettingsView() override;

    // --- Rules of the editor, pure -----------------------------------------------------------
    // The avatar's letters: two words give their first letters, otherwise the first two letters
    // before an at sign; the address stands in for a blank name. Upper case.
    static QString initials(const QString &displayName, const QString &email);
    // The account colour for the index's magnitude.
    static QColor accountTint(qint64 colorIndex);
    // A sync failure turned into advice for the card: a Gmail account's refused sign-in asks for a
    // reconnect; every other sentence stays as it is.
    static QString accountCardWarning(const QString &sentence, MailProvider provider);
    // The alias text split at commas, trimmed, empties dropped; `refused` holds the entries that
    // are not one address each (no at sign, blanks, semicolons, line breaks), in typed order.
    struct AliasEntries {
        QStringList addresses;
        QStringList refused;
    };
    static AliasEntries parseAliases(const QString &text);
    // The sentence for entries that were not stored as aliases.
    static QString refusedAliasesSentence(const QStringList &refused);

    // --- State --------------------------------------------------------------------------------
    // The account as the store holds it now, or as given when the store no longer has it.
    MailAccount liveAccount() const;
    bool hasEdits() const;
    // An app-password account with nothing stored cannot be saved until a password is typed.
    bool saveBlocked() const;
    bool isSaving() const { return m_saving; }
    bool isReconnecting() const { return m_reconnecting; }
    bool hasSavedCredentials() const { return m_hasSavedCredentials; }
    const std::optional<QString> &localError() const { return m_localError; }
    bool showsDismissButton() const { return m_showsDismissButton; }

    // --- Controls, as a person finds them -------------------------------------------------------
    QLineEdit *displayNameField() const { return m_displayNameField; }
    QPlainTextEdit *aliasField() const { return m_aliasField; }
    // Visible only while the account signs in with an app password.
    PasswordRevealField *passwordField() const { return m_passwordField; }
    QWidget *passwordBlock() const { return m_passwordBlock; }
    QAbstractButton *reconnectButton() const;
    QAbstractButton *saveButton() const;
    QAbstractButton *deleteButton() const { return m_deleteButton; }
    // Only with showsDismissButton.
    QAbstractButton *closeButton() const { return m_closeButton; }
    QString headerName() const;
    QString headerAddress() const;
    QString headerInitials() const;
    QColor headerTint() const;
    QStringList headerChips() const;
    QString signInStatusTitle() const;
    QString signInStatusDetail() const;
    QString passwordNote() const;
    QString saveButtonText() const;
    // The error row, shown only while localError holds a sentence; the fourth item of the column.
    QWidget *errorRow() const;
    QVBoxLayout *cardColumn() const { return m_cardColumn; }
    // The open delete confirmation, if any.
    QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }

Q_SIGNALS:
    // The editor is done (Close, a successful save, reconnect or delete): its host takes it away.
    void dismissRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Profile, Send as, header and lifecycle (AccountSettingsView.cpp).
    QWidget *buildHeader();
    QWidget *buildProfile();
    QWidget *buildAliases();
    void seedFromStore();
    void saveOnLeave();
    // Stores the parsed aliases for the live account; the entries it refused.
    QStringList saveAliases();
    bool storeHoldsAccount() const;
    QString editedDisplayName() const;
    QString aliasText() const;
    QString storedAliasText() const;
    QString closingName() const;
    void refresh();

    // Sign-in card, footer, saving, reconnecting and deleting (AccountSettingsSignIn.cpp).
    QWidget *buildSignIn();
    QWidget *buildFooter();
    void refreshSignIn();
    void refreshFooter();
    void saveAndRefresh();
    void reconnect();
    void confirmDelete();
    void setLocalError(std::optional<QString> sentence);
    void dismiss();
    static QCoro::Task<void> awaitSync(QPointer<AccountSettingsView> view, QPointer<MailStore> store, QUuid id,
                                       QString name, MailProvider provider);
    static QCoro::Task<void> awaitReconnect(QPointer<AccountSettingsView> view, QPointer<MailStore> store, QUuid id,
                                            QString name, MailProvider provider);

    QPointer<MailStore> m_store;
    MailAccount m_account;
    bool m_showsDismissButton;

    bool m_hasSavedCredentials = false;
    bool m_reconnecting = false;
    bool m_saving = false;
    std::optional<QString> m_localError;
    // Shown and not yet left: the edits are still to be handed over when the editor goes away.
    bool m_pendingLeave = false;

    account_settings_parts::HeaderAvatar *m_avatar = nullptr;
    QLabel *m_headerName = nullptr;
    QLabel *m_headerAddress = nullptr;
    account_settings_parts::HeaderChip *m_providerChip = nullptr;
    account_settings_parts::HeaderChip *m_methodChip = nullptr;
    QAbstractButton *m_closeButton = nullptr;
    QLineEdit *m_displayNameField = nullptr;
    QPlainTextEdit *m_aliasField = nullptr;
    QVBoxLayout *m_cardColumn = nullptr;
    account_settings_parts::ErrorRow *m_errorRow = nullptr;

    account_settings_parts::SignInStatus *m_signInStatus = nullptr;
    account_settings_parts::BusyButton *m_reconnectButton = nullptr;
    QWidget *m_passwordBlock = nullptr;
    PasswordRevealField *m_passwordField = nullptr;
    QLabel *m_passwordNote = nullptr;
    QAbstractButton *m_deleteButton = nullptr;
    account_settings_parts::BusyButton *m_saveButton = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
};

// The editor as a sheet over the main window, with its Close button; Escape closes it too.
class AccountSettingsSheet : public QDialog {
    Q_OBJECT
public:
    AccountSettingsSheet(MailStore &store, const MailAccount &account, QWidget *parent = nullptr);
    AccountSettingsView *editor() const { return m_editor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AccountSettingsView *m_editor;
};

} // namespace tavix
