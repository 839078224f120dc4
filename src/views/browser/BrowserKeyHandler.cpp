#include "views/browser/BrowserKeyHandler.h"

#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tavix {

BrowserKeyHandler::BrowserKeyHandler(InAppBrowserController &controller, QWidget *pane, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_pane(pane)
{
    qApp->installEventFilter(this);
}

BrowserKeyHandler::~BrowserKeyHandler()
{
    qApp->removeEventFilter(this);
}

bool BrowserKeyHandler::isTextField(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return !edit->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    return false;
}

bool BrowserKeyHandler::handle(int key, Qt::KeyboardModifiers modifiers, bool textFieldFocused, bool act)
{
    if (!m_controller.isPresented())
        return false;
    const auto onSelected = [this, act](void (BrowserTab::*step)()) {
        if (!act)
            return;
        if (BrowserTab *tab = m_controller.selectedTab())
            (tab->*step)();
    };
    if (modifiers & Qt::ControlModifier) {
        // Shift and the other modifiers do not change the match.
        switch (key) {
        case Qt::Key_L:
            if (act)
                m_controller.focusAddressBar();
            return true;
        case Qt::Key_T:
            if (act) {
                m_controller.newTab();
                m_controller.focusAddressBar();
            }
            return true;
        case Qt::Key_W:
            // Consumed even with no tab selected, so the key never closes the window.
            if (act) {
                if (const std::optional<QUuid> id = m_controller.selectedTabID())
                    m_controller.closeTab(*id);
            }
            return true;
        case Qt::Key_R:
            onSelected(&BrowserTab::reload);
            return true;
        case Qt::Key_BracketLeft:
            onSelected(&BrowserTab::goBack);
            return true;
        case Qt::Key_BracketRight:
            onSelected(&BrowserTab::goForward);
            return true;
        default:
            return false;
        }
    }
    if ((modifiers & Qt::AltModifier) && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        if (textFieldFocused)
            return false;
        onSelected(key == Qt::Key_Left ? &BrowserTab::goBack : &BrowserTab::goForward);
        return true;
    }
    return false;
}

bool BrowserKeyHandler::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType() || !m_pane)
        return false;
    const auto *target = static_cast<QWidget *>(watched);
    if (target->window() != m_pane->window() || !m_pane->isVisible())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool textField = isTextField(QApplication::focusWidget());
    if (type == QEvent::ShortcutOverride) {
        // Claims the key before any menu shortcut of the window can take it; it comes back as a
        // key press to act on.
        if (!handle(key->key(), key->modifiers(), textField, false))
            return false;
        event->accept();
        return true;
    }
    return handle(key->key(), key->modifiers(), textField, true);
}

} // namespace tavix
