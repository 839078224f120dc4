#pragma once

// The editor of one connected mail account: identity header, Profile, Sign-in and Send as cards,
// an error row and a footer with delete and save-and-refresh. Shown inside the settings window
// (no Close button) or as a sheet of its own over the main window.

#include "core/model/MailAccount.h"

#include <QDialog>
#include <QWidget>

namespace tavix {

class MailStore;

class AccountSettingsView : public QWidget {
    Q_OBJECT
public:
    AccountSettingsView(MailStore &store, const MailAccount &account, bool showsDismissButton = false,
                        QWidget *parent = nullptr);

Q_SIGNALS:
    // The editor is done (Close, a successful save, reconnect or delete): its host takes it away.
    void dismissRequested();

private:
    MailStore &m_store;
    MailAccount m_account;
    bool m_showsDismissButton;
};

// The editor as a sheet over the main window, with its Close button.
class AccountSettingsSheet : public QDialog {
    Q_OBJECT
public:
    AccountSettingsSheet(MailStore &store, const MailAccount &account, QWidget *parent = nullptr);
    AccountSettingsView *editor() const { return m_editor; }

private:
    AccountSettingsView *m_editor;
};

} // namespace tavix
