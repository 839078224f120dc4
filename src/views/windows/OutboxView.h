#pragma once

// The Outbox sheet: every message waiting to go out (scheduled, held in its undo window, or
// failed), with its recipients, subject, sending account and state, and Send now / Retry now and
// Cancel per message. It keeps no mail of its own: each rebuild reads the store's Outbox and
// accounts, and both buttons call the store's send engine.

#include <QDialog>
#include <QUuid>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tavix {

class MailStore;
struct OutboxItem;

class OutboxRow : public QWidget {
    Q_OBJECT
public:
    OutboxRow(MailStore &store, const OutboxItem &item, QWidget *parent = nullptr);

    const QUuid &itemId() const { return m_itemId; }
    QString subjectText() const;
    QString toText() const;
    QString fromText() const;
    QString stateText() const;
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QUuid m_itemId;
    QLabel *m_subject = nullptr;
    QLabel *m_to = nullptr;
    QLabel *m_from = nullptr;
    QLabel *m_state = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
};

class OutboxView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 640;
    static constexpr int sheetHeight = 520;

    explicit OutboxView(MailStore &store, QWidget *parent = nullptr);

    // The addresses found in a raw To text, joined with ", "; the trimmed text when none is found.
    static QString displayAddresses(const QString &to);

    QList<OutboxRow *> rows() const;
    bool showsEmptyState() const;
    QPushButton *doneButton() const { return m_done; }

private:
    void rebuild();
    QWidget *makeEmptyState();

    MailStore &m_store;
    QPushButton *m_done = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_empty = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
};

} // namespace tavix
