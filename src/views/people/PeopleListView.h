#pragma once

// The People folder's middle column: the user's contacts under the current account and search,
// each with its count, origin and last contact, and the way into the add-contact sheet. Rows are
// painted by a delegate, so thousands of people cost only the rows on screen.

#include "services/workspace/MailPerson.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QListView;
class QStackedWidget;
class QTimer;

namespace tavix {

class AddContactSheet;
class InstantButton;
class MailStore;
class PeopleListModel;

class PeopleListView : public QWidget {
    Q_OBJECT
public:
    explicit PeopleListView(MailStore &store, QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    // The open add-contact sheet, if any.
    AddContactSheet *addContactSheet() const;
    // The header's "N new" badge; hidden while nobody is new.
    QLabel *newBadge() const { return m_newBadge; }
    bool showsEmptyState() const;

    // Opens the add-contact sheet (the header's plus button and the empty state's button).
    void showAddContact();

private:
    QWidget *makeHeader();
    QWidget *makeEmptyState();
    void refresh();

    MailStore &m_store;
    PeopleListModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_newBadge = nullptr;
    QTimer *m_clock = nullptr;
    QPointer<AddContactSheet> m_sheet;
};

} // namespace tavix
