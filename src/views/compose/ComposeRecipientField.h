#pragma once

// One address row of the compose window (To, Cc or Bcc) over the store's compose draft: the
// entries of the draft's text as chips, then a borderless field for the entry being typed. Typed
// text becomes chips once it is complete (at a separator, at white space after whole addresses, on
// Return or Tab, or by picking a suggestion); the row writes its whole content back into the draft
// after every change, a half-typed entry included, and offers up to six ranked suggestions below
// itself while the user types. Up and Down walk the suggestions, Return or Tab picks the one
// walked to, and Backspace in an empty field takes the last chip back.

#include "services/mailviews/ContactSuggestions.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace tavix {

class FlowLayout;
class MailStore;

// One committed entry: its display text on a capsule, accent when it holds an address that can be
// sent to and the danger colour when not, with a button that removes it.
class RecipientChip : public QWidget {
    Q_OBJECT
public:
    RecipientChip(const QString &entry, QWidget *parent = nullptr);

    const QString &entry() const { return m_entry; }
    QToolButton *removeButton() const { return m_remove; }

    // Whether the entry holds one or more addresses the send path accepts, and nothing else.
    static bool isValid(const QString &entry);
    // The name of "Name <address>" without its quotes, the address when the name is empty, and
    // any other entry as it is.
    static QString displayText(const QString &entry);

Q_SIGNALS:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_entry;
    QToolButton *m_remove;
};

// One suggestion under the row: the name (or the address without one), then the address.
class RecipientSuggestionButton : public QAbstractButton {
    Q_OBJECT
public:
    RecipientSuggestionButton(const PersonSuggestion &suggestion, QWidget *parent = nullptr);

    const PersonSuggestion &suggestion() const { return m_suggestion; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title() const;
    QString detail() const;

    PersonSuggestion m_suggestion;
    bool m_highlighted = false;
};

class ComposeRecipientField : public QWidget {
    Q_OBJECT
public:
    enum class Row { To, Cc, Bcc };

    ComposeRecipientField(MailStore &store, Row row, QWidget *parent = nullptr);

    QLineEdit *input() const { return m_input; }
    Row row() const { return m_row; }
    const QStringList &committedEntries() const { return m_committed; }
    const QList<PersonSuggestion> &suggestions() const { return m_suggestions; }
    // The suggestion Up and Down walked to; -1 for none.
    int highlightedSuggestion() const { return m_highlighted; }
    QList<RecipientChip *> chips() const;
    QList<RecipientSuggestionButton *> suggestionButtons() const;

    static QString label(Row row);
    static QString symbol(Row row);
    // Entries of a draft text: pieces between separators, and a piece of whole addresses separated
    // by white space split into them.
    static QStringList entries(const QString &text);
    // Whether a typed word is one whole address.
    static bool isFullEmail(const QString &word);
    // The entry's address, trimmed and lower-cased, when it holds a usable one.
    static std::optional<QString> normalizedAddress(const QString &entry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString draftText() const;
    void writeDraft(const QString &text);
    QString composedText() const;
    QString decorate(const QString &entry) const;

    void syncFromText();
    void commitFragment();
    void handleFragmentChange(const QString &text);
    void applySuggestion(const PersonSuggestion &suggestion);
    void removeChip(qsizetype index);
    void refreshSuggestions(const QString &query);
    void setFragment(const QString &text);
    void setHighlighted(int index);
    bool suggestionsShown() const;

    void rebuildChips();
    void rebuildSuggestions();

    MailStore &m_store;
    Row m_row;
    QStringList m_committed;
    QList<PersonSuggestion> m_suggestions;
    int m_highlighted = -1;

    QWidget *m_caption = nullptr;
    QWidget *m_flowHost;
    FlowLayout *m_flow;
    QLineEdit *m_input;
    QList<RecipientChip *> m_chips;
    QScrollArea *m_suggestionScroller;
    QWidget *m_suggestionHost;
    QHBoxLayout *m_suggestionRow;
    QList<RecipientSuggestionButton *> m_suggestionButtons;
};

} // namespace tavix
