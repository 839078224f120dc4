#pragma once

// The People folder's right-hand column: the selected person, their twelve most recent cached
// messages, and the buttons that write to them or find their mail. Rebuilt only when the person or
// their messages changed, not on every change of the store.

#include "core/model/MailModels.h"
#include "services/workspace/MailPerson.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tavix {

class MailStore;

class PersonDetailView : public QWidget {
    Q_OBJECT
public:
    explicit PersonDetailView(MailStore &store, QWidget *parent = nullptr);

    static constexpr qsizetype recentLimit = 12;

    bool showsPlaceholder() const;
    QPushButton *newMessageButton() const { return m_newMessage; }
    QPushButton *showInMailButton() const { return m_showInMail; }
    // The recent conversations' buttons, newest first.
    QList<QAbstractButton *> conversationButtons() const { return m_conversations; }

private:
    void refresh();
    void rebuild(const MailPerson &person, const QList<MailMessage> &recent, bool anyMail);

    MailStore &m_store;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPushButton *m_newMessage = nullptr;
    QPushButton *m_showInMail = nullptr;
    QList<QAbstractButton *> m_conversations;
    // The last look-up of the person's mail (at most recentLimit messages, newest first).
    QString m_lookedUpEmail;
    QList<MailMessage> m_recent;
    bool m_mailStale = true;
    // What the shown page was built from.
    std::optional<MailPerson> m_shownPerson;
    QStringList m_shownMessageKeys;
};

} // namespace tavix
