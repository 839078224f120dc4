#pragma once

// The small sheet in which a person adds a contact by name and address. While a name is typed it
// offers up to six correspondents from the cached mail who are not contacts yet; picking one fills
// both fields. Add checks the address, asks the store to add the contact (which selects it) and
// closes; a refusal keeps the sheet open with a sentence.

#include "services/mailviews/ContactSuggestions.h"

#include <QDialog>
#include <QList>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavix {

class MailStore;

class AddContactSheet : public QDialog {
    Q_OBJECT
public:
    explicit AddContactSheet(MailStore &store, QWidget *parent = nullptr);

    static constexpr qsizetype suggestionLimit = 6;

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *emailField() const { return m_email; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The sentence under the fields; hidden while there is none.
    QLabel *errorLabel() const { return m_error; }
    const QList<PersonSuggestion> &suggestions() const { return m_suggestions; }
    // The suggestion rows, in order.
    QList<QAbstractButton *> suggestionButtons() const { return m_suggestionButtons; }

    void apply(const PersonSuggestion &suggestion);
    void saveContact();
    static QString initials(const PersonSuggestion &suggestion);

private:
    void nameEdited(const QString &text);
    void showSuggestions(QList<PersonSuggestion> suggestions);
    void setError(std::optional<QString> message);

    MailStore &m_store;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_email = nullptr;
    QWidget *m_suggestionList = nullptr;
    QVBoxLayout *m_suggestionRows = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_cancel = nullptr;
    QList<PersonSuggestion> m_suggestions;
    QList<QAbstractButton *> m_suggestionButtons;
};

} // namespace tavix
