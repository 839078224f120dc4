#pragma once

// Watches every key press of the application and turns the main window's list keys into the four
// list actions, as MailListKeyRouter decides. While a text field or web content that takes typing
// has the keyboard, the keys of the window's mail commands go to it instead of the commands.

#include "app/MailListKeyRouter.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QKeyEvent;
class QWidget;

namespace tavix {

class MailWindowKeyHandler : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> overlaysBlockListNavigation;
        std::function<void()> onDelete;
        std::function<void()> onSelectPrevious;
        std::function<void()> onSelectNext;
        std::function<void()> onSelectAllVisible;
    };
    MailWindowKeyHandler(QWidget *host, Actions actions);
    ~MailWindowKeyHandler() override;

    // The window's commands that act on mail (reply, archive, delete, flags…).
    void setMailCommands(const QList<QAction *> &commands);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void perform(MailListKeyAction action);
    bool isMailCommandKey(const QKeyEvent &key) const;

    QPointer<QWidget> m_host;
    Actions m_actions;
    QList<QPointer<QAction>> m_mailCommands;
};

} // namespace tavix
