#pragma once

// The People folder's right-hand column: the selected person, their twelve most recent cached
// messages, and the buttons that write to them or find their mail. The page is made once and its
// widgets are updated in place, only when the person or their messages changed, not on every
// change of the store.

#include "core/model/MailModels.h"
#include "services/workspace/MailPerson.h"
#include "theme/ThemePalette.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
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
    // Nothing while the person has no cached mail.
    QPushButton *showInMailButton() const;
    // The recent conversations' buttons, newest first.
    QList<QAbstractButton *> conversationButtons() const { return m_conversations.first(m_shownConversations); }

private:
    void refresh();
    void buildPage(const ThemePalette &palette);
    void fillPage(const MailPerson &person, const QList<MailMessage> &recent);

    MailStore &m_store;
    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    // The page's widgets, made once (and again after a change of palette).
    std::optional<ThemePalette> m_pagePalette;
    QWidget *m_avatar = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_address = nullptr;
    QLabel *m_source = nullptr;
    QPushButton *m_newMessage = nullptr;
    QPushButton *m_showInMail = nullptr;
    QLabel *m_noConversations = nullptr;
    QWidget *m_recentList = nullptr;
    // recentLimit buttons, of which the first m_shownConversations are shown.
    QList<QAbstractButton *> m_conversations;
    qsizetype m_shownConversations = 0;
    // The last look-up of the person's mail (at most recentLimit messages, newest first).
    QString m_lookedUpEmail;
    QList<MailMessage> m_recent;
    bool m_mailStale = true;
    // What the shown page was filled from.
    std::optional<MailPerson> m_shownPerson;
    QStringList m_shownMessageKeys;
};

} // namespace tavix
