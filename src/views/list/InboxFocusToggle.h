#pragma once

// The Inbox | Focused switch of the message list's header: two capsule segments on a capsule,
// exactly one of them active. A click on the inactive one shows the other list; a click on the
// active one changes nothing. Holds no state: it redraws from the store's special view.

#include "views/kit/InstantButton.h"

#include <QWidget>

namespace tavix {

class MailStore;

class InboxFocusSegment : public InstantButton {
    Q_OBJECT
public:
    InboxFocusSegment(QString title, QString symbol, QWidget *parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    QString title() const { return m_title; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_symbol;
    bool m_active = false;
};

class InboxFocusToggle : public QWidget {
    Q_OBJECT
public:
    explicit InboxFocusToggle(MailStore &store, QWidget *parent = nullptr);

    bool isFocused() const;
    InboxFocusSegment *inboxSegment() const { return m_inbox; }
    InboxFocusSegment *focusedSegment() const { return m_focused; }
    // Reads the special view again.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MailStore &m_store;
    InboxFocusSegment *m_inbox;
    InboxFocusSegment *m_focused;
};

} // namespace tavix
