#pragma once

// The tray icon that stands for the application in the desktop's panel, with the menu-bar panel
// dropping down from it. Present while the store's menu-bar switch is on; its icon shows whether
// unread inbox mail waits.

#include <QObject>
#include <QPointer>

#include <functional>

class QSystemTrayIcon;

namespace tavix {

class MailStore;
class MenuBarView;

class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    // `activate` brings the main window forward.
    MenuBarExtra(MailStore &store, std::function<void()> activate, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    // True while the switch is on; the icon then sits in the tray where the desktop has one.
    bool isPresent() const;
    // "envelope.badge.fill" while unread inbox mail waits, else "envelope".
    QString iconSymbol() const;
    // The symbol of the icon the tray shows now.
    QString shownSymbol() const { return m_shownSymbol; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // The panel, shown next to the pointer; null until first shown.
    MenuBarView *panel() const;
    void showPanel();

private:
    // The store announces its changes before it recounts the unread mail, so the icon follows
    // once the change is done; several announcements make one update.
    void scheduleFollow();
    void follow();

    MailStore &m_store;
    std::function<void()> m_activate;
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<MenuBarView> m_panel;
    QString m_shownLook;
    QString m_shownSymbol;
    bool m_followQueued = false;
};

} // namespace tavix
