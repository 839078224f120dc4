#pragma once

// The browser's keys while its pane is shown in a window: Control-L focuses the address field,
// Control-T opens a tab, Control-W closes the selected one, Control-R reloads, Control-[ and
// Control-] and Alt-Left and Alt-Right go back and forward. Keys pressed in other windows, and every
// key while the browser is hidden, pass untouched; so do the arrows while a text field has focus,
// where they move the caret. A key acted on reaches no page, field or menu shortcut. Escape is the
// overlay host's, which closes the browser when its pane is the topmost. Main thread.

#include <QObject>
#include <QPointer>

class QWidget;

namespace tavix {

class InAppBrowserController;

class BrowserKeyHandler : public QObject {
    Q_OBJECT
public:
    // Watches the keys of the window that shows `pane`, while it is shown, for as long as the
    // handler lives.
    BrowserKeyHandler(InAppBrowserController &controller, QWidget *pane, QObject *parent = nullptr);
    ~BrowserKeyHandler() override;

    // Whether the key was acted on (and is to be consumed). `act` false only asks.
    bool handle(int key, Qt::KeyboardModifiers modifiers, bool textFieldFocused, bool act);

    static bool isTextField(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    InAppBrowserController &m_controller;
    QPointer<QWidget> m_pane;
};

} // namespace tavix
