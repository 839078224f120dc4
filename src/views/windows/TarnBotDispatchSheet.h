#pragma once

// The sheet that mails a piece of a message, with the user's note, to the inbox address of a bot
// of the separate Tarn Bot application. It edits the bot roster in place (the chosen bot's address
// and app id, a new bot) and stores every edit at once; the note lives only as long as the sheet.
// Sending is the store's: the sheet waits for its answer and shows a failure under the note. A
// send that ends after the sheet was closed touches only the draft it was started for.

#include "services/workspace/TarnBotRosterStore.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace tavix {

class MailStore;
class SheetCloseButton;
class TarnBotMark;

class TarnBotDispatchSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    static constexpr int sheetHeight = 560;

    TarnBotDispatchSheet(MailStore &store, TarnBotDispatchDraft draft, QWidget *parent = nullptr);

    const TarnBotDispatchDraft &draft() const { return m_draft; }
    const QList<TarnBotTarget> &bots() const { return m_bots; }
    std::optional<TarnBotTarget> selectedBot() const;
    bool canSend() const;
    bool isSending() const { return m_sending; }
    std::optional<QString> errorText() const;

    QComboBox *botPicker() const { return m_picker; }
    QLineEdit *agentEmailField() const { return m_agentEmail; }
    QLineEdit *appIdField() const { return m_appId; }
    QLabel *missingEmailHint() const { return m_hint; }
    QToolButton *addBotToggle() const { return m_addToggle; }
    QWidget *addBotForm() const { return m_addForm; }
    QLineEdit *newBotNameField() const { return m_newName; }
    QLineEdit *newBotEmailField() const { return m_newEmail; }
    QPushButton *saveBotButton() const { return m_saveBot; }
    QPlainTextEdit *noteField() const { return m_note; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }
    SheetCloseButton *closeButton() const { return m_close; }
    TarnBotMark *mark() const { return m_mark; }
    QLabel *snippetLabel() const { return m_snippet; }

    // The subject line and sender line of the source card.
    QString sourceTitle() const;
    QString sourceSender() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void send();
    void saveNewBot();
    void toggleAddBot();
    void updateSelectedBotEmail(const QString &text);
    void updateSelectedBotAppId(const QString &text);
    void showSelectedBot();
    void refreshSendState();
    void setError(const std::optional<QString> &text);
    static QCoro::Task<void> runSend(QPointer<TarnBotDispatchSheet> sheet, QPointer<MailStore> store,
                                     TarnBotDispatchDraft draft, TarnBotTarget bot, QString note);

    MailStore &m_store;
    TarnBotDispatchDraft m_draft;
    QList<TarnBotTarget> m_bots;
    QUuid m_selectedBotId;
    bool m_sending = false;
    bool m_addingBot = false;
    TarnBotMark *m_mark = nullptr;
    SheetCloseButton *m_close = nullptr;
    QLabel *m_sourceTitle = nullptr;
    QLabel *m_sourceSender = nullptr;
    QLabel *m_snippet = nullptr;
    QComboBox *m_picker = nullptr;
    QWidget *m_selectedFields = nullptr;
    QLineEdit *m_agentEmail = nullptr;
    QLineEdit *m_appId = nullptr;
    QLabel *m_hint = nullptr;
    QToolButton *m_addToggle = nullptr;
    QWidget *m_addForm = nullptr;
    QLineEdit *m_newName = nullptr;
    QLineEdit *m_newEmail = nullptr;
    QPushButton *m_saveBot = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_send = nullptr;
};

} // namespace tavix
