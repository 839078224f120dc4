#pragma once

// The Inbox Digest sheet: the AI briefing of the unread inbox the store made last, when it was
// made, and a way to make it again. It keeps nothing of its own: every state it shows (working,
// the text, the failure, nothing yet) follows the store's digest fields, and only the store's
// openDigest() and the sheet's buttons start a digest.

#include <QDialog>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tavix {

class MailStore;

class DigestView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    static constexpr int sheetHeight = 520;
    enum class State { loading, text, error, empty };

    explicit DigestView(MailStore &store, QWidget *parent = nullptr);

    State state() const;
    QString updatedText() const;   // "Updated " and the time; empty while there is none
    QString digestText() const;    // the shown briefing
    QString errorText() const;
    QToolButton *regenerateButton() const { return m_regenerate; }
    QToolButton *closeButton() const { return m_close; }
    QPushButton *openSettingsButton() const { return m_openSettings; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    QPushButton *generateButton() const { return m_generate; }
    QLabel *briefingLabel() const { return m_text; }

private:
    void refresh();
    void startDigest();

    MailStore &m_store;
    QLabel *m_updated = nullptr;
    QToolButton *m_regenerate = nullptr;
    QToolButton *m_close = nullptr;
    QStackedWidget *m_states = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_text = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_openSettings = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QWidget *m_empty = nullptr;
    QPushButton *m_generate = nullptr;
};

} // namespace tavix
