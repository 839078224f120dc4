// The account editor's Sign-in card, its footer, and what they start: saving and refreshing,
// signing in again with the provider, and removing the account after a confirmation.
#include "views/settings/AccountSettingsView.h"

#include "core/store/AccountStore.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "theme/ThemePalette.h"
#include "views/kit/InputControls.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/AccountSettingsParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

using namespace account_settings_parts;

namespace {

// Sign-in through the browser belongs to Google unless the account is Outlook's.
bool signsInWithMicrosoft(const MailAccount &account)
{
    // Both parts must hold. An Outlook account with an app password gives false, so
    // refreshSignIn() treats it as a password account and never words it as a Microsoft one.
    return account.provider == MailProvider::outlook && account.authMethod == MailAuthMethod::oauth;
}

// Gmail accounts may renew or switch to Google sign-in; Outlook accounts that already sign in
// through Microsoft may renew it.
bool offersReconnect(const MailAccount &account)
{
    // Gmail passes whatever its sign-in method, which is how an app-password account gets the
    // offer to switch. An Outlook account with an app password fails both tests and sees no
    // button.
    return account.provider == MailProvider::gmail || signsInWithMicrosoft(account);
}

} // namespace

// Only creates and wires the widgets. The status, the button's wording, the note and whether the
// password block shows are all set by refreshSignIn(), which the constructor reaches through
// seedFromStore() once every card and the footer exist.
QWidget *AccountSettingsView::buildSignIn()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *card = new CardFrame(QStringLiteral("Sign-in"), QStringLiteral("lock.circle"), this);
    m_signInStatus = new SignInStatus(card);
    card->content()->addWidget(m_signInStatus);

    m_reconnectButton = new BusyButton(BusyButton::Look::reconnect, card);
    m_reconnectButton->setObjectName(QStringLiteral("reconnectButton"));
    m_reconnectButton->setAction([this] { reconnect(); });
    card->content()->addWidget(m_reconnectButton);

    m_passwordBlock = new QWidget(card);
    auto *block = new QVBoxLayout(m_passwordBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    block->addWidget(textLabel(QStringLiteral("App password"), systemFont(11, QFont::DemiBold), palette.muted,
                               m_passwordBlock));
    // Never filled from the keychain: only a new password is ever typed here.
    m_passwordField = new PasswordRevealField(QStringLiteral("App password"), false, m_passwordBlock);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    colourField(m_passwordField->editor(), this);
    // The frame surrounds the whole reveal field but watches its inner editor, because that is the
    // widget that takes the keyboard focus.
    block->addWidget(new FieldChrome(m_passwordField, m_passwordField->editor(), m_passwordBlock));
    m_passwordNote = textLabel(QString(), systemFont(11, QFont::Normal), palette.muted, m_passwordBlock);
    m_passwordNote->setWordWrap(true);
    block->addWidget(m_passwordNote);
    card->content()->addWidget(m_passwordBlock);
    // A typed password changes only hasEdits() and saveBlocked(), so updating the footer is enough
    // and the header and status stay as they are.
    connect(m_passwordField->editor(), &QLineEdit::textChanged, this, &AccountSettingsView::refreshFooter);
    return card;
}

QWidget *AccountSettingsView::buildFooter()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *band = new Band(0.85, Band::Line::top, this);
    band->setObjectName(QStringLiteral("accountFooter"));
    auto *row = new QHBoxLayout(band);
    // The extra point at the top leaves room for the line the band draws along that edge.
    row->setContentsMargins(22, 14 + 1, 22, 14);
    row->setSpacing(12);

    auto *remove = new QToolButton(band);
    remove->setObjectName(QStringLiteral("deleteAccountButton"));
    remove->setAutoRaise(true);
    remove->setText(QStringLiteral("Delete Account"));
    remove->setFont(systemFont(12.5, QFont::Medium));
    remove->setCursor(Qt::PointingHandCursor);
    QPalette colours = remove->palette();
    // The colour is set for both text roles, so the label stays in the danger colour whichever of
    // them the style draws it with.
    colours.setColor(QPalette::ButtonText, palette.danger);
    colours.setColor(QPalette::WindowText, palette.danger);
    remove->setPalette(colours);
    connect(remove, &QToolButton::clicked, this, &AccountSettingsView::confirmDelete);
    m_deleteButton = remove;
    row->addWidget(remove);
    row->addStretch(1);

    m_saveButton = new BusyButton(BusyButton::Look::save, band);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setAction([this] { saveAndRefresh(); });
    row->addWidget(m_saveButton);
    return band;
}

QAbstractButton *AccountSettingsView::reconnectButton() const
{
    return m_reconnectButton;
}

QAbstractButton *AccountSettingsView::saveButton() const
{
    return m_saveButton;
}

QString AccountSettingsView::signInStatusTitle() const
{
    return m_signInStatus->title();
}

QString AccountSettingsView::signInStatusDetail() const
{
    return m_signInStatus->detail();
}

QString AccountSettingsView::passwordNote() const
{
    return m_passwordNote->text();
}

QString AccountSettingsView::saveButtonText() const
{
    return m_saveButton->text();
}

// Derives the whole card from the live account, m_hasSavedCredentials and m_reconnecting, so it
// can run at any time after construction. The app-password test comes first, then Microsoft, and
// what remains is worded as Google. For example, a Gmail account with an app password and no saved
// credentials gets "App password required", the button "Switch to Google sign-in" and a visible
// password block.
void AccountSettingsView::refreshSignIn()
{
    const MailAccount live = liveAccount();
    const bool appPassword = live.authMethod == MailAuthMethod::appPassword;
    const bool microsoft = signsInWithMicrosoft(live);
    QString title;
    QString detail;
    if (appPassword) {
        title = m_hasSavedCredentials ? QStringLiteral("App password saved") : QStringLiteral("App password required");
        detail = label(MailAuthMethod::appPassword);
    } else if (microsoft) {
        title = m_hasSavedCredentials ? QStringLiteral("Connected with Microsoft")
                                      : QStringLiteral("Microsoft sign-in needed");
        detail = m_hasSavedCredentials
            ? QStringLiteral("Microsoft tokens are saved on this computer. Reconnect if sync starts failing.")
            : QStringLiteral("No Microsoft tokens found. Reconnect with Microsoft.");
    } else {
        title = m_hasSavedCredentials ? QStringLiteral("Connected with Google") : QStringLiteral("Google sign-in needed");
        detail = m_hasSavedCredentials
            ? QStringLiteral("Google tokens are saved on this computer. Reconnect if sync starts failing.")
            : QStringLiteral("No Google tokens found. Reconnect with Google.");
    }
    m_signInStatus->setLook(m_hasSavedCredentials, title, detail);

    // When this hides the button, the wording chosen below is still set but not seen, as for an
    // Outlook account with an app password.
    m_reconnectButton->setVisible(offersReconnect(live));
    QString action;
    if (microsoft)
        action = QStringLiteral("Reconnect with Microsoft");
    else if (appPassword)
        action = QStringLiteral("Switch to Google sign-in");
    else
        action = QStringLiteral("Reconnect with Google");
    m_reconnectButton->setContent(QStringLiteral("arrow.triangle.2.circlepath"), action);
    // Both calls follow the flag and not the click, so a refresh caused by a store change in the
    // middle of a sign-in keeps the spinner turning and the button disabled.
    m_reconnectButton->setBusy(m_reconnecting);
    m_reconnectButton->setEnabled(!m_reconnecting);

    m_passwordBlock->setVisible(appPassword);
    m_passwordNote->setText(m_hasSavedCredentials
                                ? QStringLiteral("Credentials saved on this computer. Enter a new password only to change it.")
                                : QStringLiteral("Enter an app password \u2014 stored locally on this computer."));
}

// Sets the save button from three facts: a running save, unsaved edits and a missing password. A
// running save wins the title, then edits, then the plain refresh. The text fields call this on
// changes, so it must stay free of writes to the fields or the store.
void AccountSettingsView::refreshFooter()
{
    const bool edits = hasEdits();
    const bool blocked = saveBlocked();
    QString title;
    if (m_saving)
        title = QStringLiteral("Refreshing\u2026");
    else if (edits)
        title = QStringLiteral("Save & refresh");
    else
        title = QStringLiteral("Refresh mail");
    m_saveButton->setContent(QString(), title);
    m_saveButton->setBusy(m_saving);
    // A running save and a missing password both disable the button, but only the missing password
    // dims it, so a save in progress keeps its full look beside the spinner.
    m_saveButton->setEnabled(!m_saving && !blocked);
    m_saveButton->setDimmed(blocked);
    m_saveButton->setToolTip(
        edits ? QStringLiteral("Save the name and send-as addresses, then download this account\u2019s latest mail.")
              : QStringLiteral("Download this account\u2019s latest mail."));
}

void AccountSettingsView::dismiss()
{
    // The editor does not close itself; its host listens for this signal. Once the host hides it,
    // hideEvent() stores whatever the fields still hold.
    Q_EMIT dismissRequested();
}

// --- Save & refresh ----------------------------------------------------------------------------

void AccountSettingsView::saveAndRefresh()
{
    // Repeats the button's conditions here, so a second call during a save, or one without a
    // usable password, does nothing.
    if (m_saving || saveBlocked() || !m_store)
        return;
    m_saving = true;
    setLocalError(std::nullopt);
    // Cleared before any write, because the password step below reads this message to learn
    // whether the keychain refused. A message left from earlier would be taken for a refusal.
    m_store->setErrorMessage(std::nullopt);
    // A copy taken before the writes, so the steps below keep working with the same id, method and
    // provider even if the store's list changes underneath.
    const MailAccount live = liveAccount();
    const QString name = closingName();

    const QStringList refused = saveAliases();
    m_store->updateAccountDisplayName(live.id, editedDisplayName());
    const QString password = m_passwordField->editor()->text();
    // An empty field means "keep the saved password", so it is skipped and never written as an
    // empty one.
    if (live.authMethod == MailAuthMethod::appPassword && !password.isEmpty()) {
        m_store->updateAccountPassword(live.id, password);
        // A keychain that refused the password keeps it only until the app quits: not saved.
        if (const std::optional<QString> refusal = m_store->errorMessage(); refusal && !refusal->isEmpty()) {
            // The flag must drop before refresh(), or the footer would go on showing the spinner.
            // The name and the valid aliases are already written by now, and the typed password
            // stays in its field for another try.
            m_saving = false;
            setLocalError(*refusal);
            refresh();
            return;
        }
        // Set before the field is cleared: clearing it fires refreshFooter(), and with no
        // credentials noted and an empty field saveBlocked() would turn true.
        m_hasSavedCredentials = true;
        m_passwordField->editor()->clear();
    }
    if (!refused.isEmpty()) {
        // What was valid is stored; the rest waits for a correction before anything syncs.
        m_saving = false;
        setLocalError(refusedAliasesSentence(refused));
        refresh();
        return;
    }
    // Runs while m_saving is set, so the button shows its spinner before the sync begins.
    refresh();
    awaitSync(this, m_store, live.id, name, live.provider);
}

// Runs the sync and reports the result. The parameters are taken by value because the coroutine
// outlives the call that started it, and the view is a QPointer because the editor may be closed
// while the sync is still running.
QCoro::Task<void> AccountSettingsView::awaitSync(QPointer<AccountSettingsView> view, QPointer<MailStore> store, QUuid id,
                                                 QString name, MailProvider provider)
{
    if (!store)
        co_return;
    const std::optional<QString> problem = co_await store->syncEngine().syncAccount(id);
    // Checked again after the wait. The flag is cleared once here, ahead of both the failure and
    // the success branch, and the provider is read afresh in case the account changed meanwhile;
    // without a view the starting value stays.
    if (view) {
        view->m_saving = false;
        provider = view->liveAccount().provider;
    }
    // No value and an empty sentence both count as success. On a failure the editor stays open
    // with the sentence in its error row.
    if (problem && !problem->isEmpty()) {
        if (view) {
            view->setLocalError(accountCardWarning(*problem, provider));
            view->refresh();
        }
        co_return;
    }
    // Outside the view check on purpose of its own effect: the toast also appears when the editor
    // was closed before the sync ended.
    ToastCenter::shared().show(QStringLiteral("Refreshed ") + name, QStringLiteral("arrow.clockwise"), std::nullopt,
                               ToastCenter::ordinarySeconds, false);
    if (view) {
        // The refresh comes first because dismissing lets the host close the editor; nothing
        // touches the view after that.
        view->refresh();
        view->dismiss();
    }
}

// --- Signing in again --------------------------------------------------------------------------

void AccountSettingsView::reconnect()
{
    // One sign-in at a time: m_reconnecting stays set until awaitReconnect() clears it.
    if (m_reconnecting || !m_store)
        return;
    m_reconnecting = true;
    setLocalError(std::nullopt);
    // Emptied so that a message found after a failed attempt belongs to that attempt and not to
    // something earlier.
    m_store->setErrorMessage(std::nullopt);
    const MailAccount live = liveAccount();
    refresh();
    awaitReconnect(this, m_store, live.id, closingName(), live.provider);
}

// Waits for the provider's sign-in, then updates whatever is left of the editor. Outlook takes the
// Microsoft path and any other provider the Google one, which also serves a Gmail account that is
// switching from an app password.
QCoro::Task<void> AccountSettingsView::awaitReconnect(QPointer<AccountSettingsView> view, QPointer<MailStore> store,
                                                      QUuid id, QString name, MailProvider provider)
{
    if (!store)
        co_return;
    bool connected = false;
    if (provider == MailProvider::outlook)
        connected = co_await store->reconnectOutlookOAuth(id);
    else
        connected = co_await store->reconnectGmailOAuth(id);
    if (connected)
        ToastCenter::shared().show(QStringLiteral("Connected ") + name, QStringLiteral("checkmark.circle"),
                                   std::nullopt, ToastCenter::ordinarySeconds, false);
    // The toast above needs no editor, but everything from here on does, and it may have been
    // destroyed during the wait.
    if (!view)
        co_return;
    view->m_reconnecting = false;
    // Asked again after success and failure alike, since a failed attempt says nothing about
    // credentials saved earlier. The live account is used because its sign-in method may have
    // changed.
    view->m_hasSavedCredentials = AccountStore::hasCredentials(view->liveAccount());
    if (connected) {
        view->refresh();
        view->dismiss();
        co_return;
    }
    // A cancelled sign-in leaves no sentence and shows none.
    if (store && store->errorMessage() && !store->errorMessage()->isEmpty())
        view->setLocalError(*store->errorMessage());
    // Reached only when the sign-in did not succeed. It stops the spinner and enables the button
    // again, and the editor stays open.
    view->refresh();
}

// --- Deleting ----------------------------------------------------------------------------------

void AccountSettingsView::confirmDelete()
{
    // A second click brings the open question forward instead of stacking another one on it.
    if (m_deleteConfirmation) {
        m_deleteConfirmation->raise();
        return;
    }
    auto *question = new QMessageBox(window());
    question->setObjectName(QStringLiteral("deleteAccountConfirmation"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(QStringLiteral("Delete Account"));
    // The text contains the account's address, so it is shown literally and never interpreted as
    // markup.
    question->setTextFormat(Qt::PlainText);
    question->setText(QStringLiteral("Delete ") + liveAccount().email + QStringLiteral("?"));
    question->setInformativeText(
        QStringLiteral("This removes the account, cached messages, and saved credentials from Tavix Mail on this computer."));
    QPushButton *remove = question->addButton(QStringLiteral("Delete Account"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    QPushButton *cancel = question->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    // Return and Escape both land on Cancel, so neither key removes the account by habit.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    m_deleteConfirmation = question;
    // The editor is the connection's context, so the handler is dropped if the editor goes first.
    // The deletion comes before dismiss() because hiding the editor runs saveOnLeave(), which
    // writes nothing once the store no longer holds the account.
    connect(remove, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->deleteAccount(liveAccount().id);
        dismiss();
    });
    question->open();
}

} // namespace tavix
