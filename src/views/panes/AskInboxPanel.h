#pragma once

// The Ask-inbox pane: a chat card over the dimmed window in which the user asks about their mail
// and opens the cited messages. Everything it shows lives in the controller, so the transcript and
// the typed text outlive the panel, which is built anew for each showing. The store answers.

#include "views/kit/InstantButton.h"

#include <QPlainTextEdit>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tavix {

class AskInboxController;
class MailStore;
struct AskTurn;

// The toolbar button that opens the pane; it looks the same whether the pane is shown or not.
class AskInboxHotButton : public InstantButton {
    Q_OBJECT
public:
    explicit AskInboxHotButton(AskInboxController &controller, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The question field: grows from one line to four, then scrolls; Return sends instead of breaking
// the line.
class AskQuestionField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit AskQuestionField(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitLines();
};

class AskInboxPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardMaxWidth = 720;
    static constexpr int cardSideMargin = 40;
    static constexpr int cardVerticalMargin = 28;
    static const QStringList &suggestions();

    AskInboxPanel(MailStore &store, AskInboxController &controller, QWidget *parent = nullptr);

    // Sends the text as a question unless it is blank or a question is being answered.
    void submit(const QString &text);
    bool canSend() const;

    QWidget *card() const { return m_card; }
    AskQuestionField *questionField() const { return m_field; }
    QAbstractButton *sendButton() const { return m_send; }
    QAbstractButton *clearButton() const { return m_clear; }
    QAbstractButton *closeButton() const { return m_close; }
    QScrollArea *transcriptArea() const { return m_scroll; }
    // The suggestions while the transcript is empty, in order.
    QList<QAbstractButton *> suggestionButtons() const;
    // The source chips under the turns, in transcript order.
    QList<QAbstractButton *> sourceChips() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildInputBar();
    QWidget *turnView(const AskTurn &turn, QWidget *parent);
    QWidget *citationChips(const AskTurn &turn, QWidget *parent);
    void rebuildTranscript();
    void refreshSendState();
    void place();

    MailStore &m_store;
    AskInboxController &m_controller;
    QWidget *m_card = nullptr;
    QAbstractButton *m_clear = nullptr;
    QAbstractButton *m_close = nullptr;
    QStackedWidget *m_transcriptStack = nullptr;
    QWidget *m_emptyState = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_turnsColumn = nullptr;
    AskQuestionField *m_field = nullptr;
    QAbstractButton *m_send = nullptr;
    qsizetype m_shownTurns = -1;
};

} // namespace tavix
