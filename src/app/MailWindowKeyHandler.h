#pragma once

// Watches every key press of the application and turns the main window's list keys into the four
// list actions, as MailListKeyRouter decides.

#include "app/MailListKeyRouter.h"

#include <QObject>
#include <QPointer>

#include <functional>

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void perform(MailListKeyAction action);

    QPointer<QWidget> m_host;
    Actions m_actions;
};

} // namespace tavix
