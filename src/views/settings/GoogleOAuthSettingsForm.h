#pragma once

// The Accounts page's "Google OAuth" card: whether Google sign-in has a client secret and where it
// comes from, who may connect, and, in a build that carries no secret, a developer setup that
// saves one to the keychain or clears it. The stored secret is never shown or put back in the
// field: the status says only whether one exists.

#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace tavix {

class GoogleOAuthSettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit GoogleOAuthSettingsForm(QWidget *parent = nullptr);

    QString statusText() const;
    // The developer setup's parts; null in a build with a secret of its own.
    QLineEdit *secretField() const { return m_secret; }
    QAbstractButton *saveButton() const { return m_save; }
    QAbstractButton *clearButton() const { return m_clear; }
    QLabel *savedNote() const { return m_note; }

private:
    void showStatus();
    void save();
    void clear();

    QLabel *m_statusSymbol = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_secret = nullptr;
    QAbstractButton *m_save = nullptr;
    QAbstractButton *m_clear = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace tavix
