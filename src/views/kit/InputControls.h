#pragma once

// Shared input controls: the debounced search box, the password field with a reveal button, the
// compose form's labelled row and its From picker over accounts and their aliases.

#include "core/model/MailAccount.h"
#include "views/kit/InstantButton.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;
class QToolButton;

namespace tavix {

// A search box that edits a local draft and publishes it 45 ms after the last keystroke, at once
// when emptied, and only when it differs from what was published.
// A caption of a symbol and a word, as wide as the caller fixes it: the label column of the
// compose window's rows.
QWidget *symbolCaption(const QString &symbol, const QString &text, const QColor &colour, QWidget *parent);

class TavixSearchField : public QWidget {
    Q_OBJECT
public:
    TavixSearchField(const QString &placeholder, bool compact, QWidget *parent = nullptr);

    QString text() const { return m_published; }
    // An outside change of the published text: replaces the draft and drops a pending publish.
    void setText(const QString &text);
    QString draft() const;
    QLineEdit *editor() const { return m_editor; }
    QToolButton *clearButton() const { return m_clear; }
    static constexpr int publishDelayMs = 45;

Q_SIGNALS:
    void textPublished(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void draftChanged(const QString &draft);
    void publish(const QString &text);

    QLineEdit *m_editor;
    QToolButton *m_clear;
    QTimer m_publish;
    QString m_published;
};

// A password box with a button that shows or hides what was typed; the text stays when toggled.
class PasswordRevealField : public QWidget {
    Q_OBJECT
public:
    PasswordRevealField(const QString &placeholder, bool roundedBorder, QWidget *parent = nullptr);
    QLineEdit *editor() const { return m_editor; }
    InstantButton *revealButton() const { return m_reveal; }
    bool isRevealed() const { return m_revealed; }

private:
    void applyRevealed();

    QLineEdit *m_editor;
    InstantButton *m_reveal;
    bool m_revealed = false;
};

// One labelled one-line row of the compose form ("Subject").
class ComposeFieldRow : public QWidget {
    Q_OBJECT
public:
    ComposeFieldRow(const QString &label, const QString &symbol, bool isSecure, QWidget *parent = nullptr);
    QLineEdit *editor() const { return m_editor; }

private:
    QLineEdit *m_editor;
};

// The From picker: each account followed by its aliases.
class ComposeFromRow : public QWidget {
    Q_OBJECT
public:
    struct FromChoice {
        QUuid accountId;
        std::optional<QString> address;
        friend bool operator==(const FromChoice &, const FromChoice &) = default;
    };
    struct Entry {
        QString title;
        FromChoice choice;
    };
    ComposeFromRow(const QList<MailAccount> &accounts, QWidget *parent = nullptr);

    static QList<Entry> entries(const QList<MailAccount> &accounts);
    // Shows the entry of the draft's account and override; an override no entry has stays as it is.
    void setSelection(const QUuid &accountId, const std::optional<QString> &fromOverride);
    QComboBox *picker() const { return m_picker; }

Q_SIGNALS:
    void chosen(const QUuid &accountId, const std::optional<QString> &fromOverride);

private:
    QComboBox *m_picker;
    QList<Entry> m_entries;
};

} // namespace tavix
