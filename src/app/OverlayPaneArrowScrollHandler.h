#pragma once

// Lets Up and Down scroll a window that reads rather than lists (the message window) by one
// line, from wherever the keyboard is in it, unless text is being edited there, a menu is open or
// a modifier is held. Installed for the life of its window.

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;
class QWidget;

namespace tavix {

class OverlayPaneArrowScrollHandler : public QObject {
    Q_OBJECT
public:
    explicit OverlayPaneArrowScrollHandler(QWidget *host);
    ~OverlayPaneArrowScrollHandler() override;

    // The scroll area the keys move: the one around the focus, else the window's largest.
    static QAbstractScrollArea *scrollTarget(QWidget *window, QWidget *focus);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace tavix
