#pragma once

// The panel that drops down from the tray icon: the unread count, up to six of the newest unread
// inbox messages (VIP senders first) and New, Refresh and Open buttons. It reads the store on every
// rebuild and keeps no mail of its own; every control calls a store operation.

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tavix {

class MailStore;
struct MailMessage;

// One listed message: a click opens it in the main window; its check button marks it read.
class MenuBarMessageRow : public QWidget {
    Q_OBJECT
public:
    MenuBarMessageRow(const MailMessage &message, bool isVIP, std::function<void()> onOpen,
                      std::function<void()> onMarkRead, QWidget *parent = nullptr);

    QString messageId() const { return m_messageId; }
    bool isVIP() const { return m_isVIP; }
    bool isHovering() const { return m_hovering; }
    QString titleText() const;
    QString subjectText() const;
    QToolButton *markReadButton() const { return m_markRead; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovering(bool hovering);

    QString m_messageId;
    bool m_isVIP;
    std::function<void()> m_onOpen;
    bool m_hovering = false;
    QLabel *m_title = nullptr;
    QLabel *m_subject = nullptr;
    QToolButton *m_markRead = nullptr;
};

class MenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    // `activate` brings the main window forward.
    MenuBarView(MailStore &store, std::function<void()> activate, QWidget *parent = nullptr);

    // "Newest N unread", or a fixed caption when the rows are the whole unread inbox.
    static QString listCaption(qsizetype count, qint64 unreadCount);

    QList<MenuBarMessageRow *> rows() const;
    // Empty when a part is not shown.
    QString badgeText() const;
    QString captionText() const;
    QString noteText() const;
    bool showsAllCaughtUp() const;
    // "markAllRead", "new", "refresh" or "open".
    QToolButton *button(const QString &name) const;

    // Builds the content afresh from the store, dropping every row's hover state.
    void rebuild();

private:
    // The store announces a new revision before its counts are brought up to date, so the
    // rebuild waits for the change to finish; several announcements make one rebuild.
    void scheduleRebuild();
    QWidget *makeHeader();
    QWidget *makeList();
    QWidget *makeNote();
    QWidget *makeFooter();

    MailStore &m_store;
    std::function<void()> m_activate;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_content = nullptr;
    bool m_rebuildQueued = false;
};

} // namespace tavix
