#include "app/MailWindowKeyHandler.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tavix {

MailWindowKeyHandler::MailWindowKeyHandler(QWidget *host, Actions actions)
    : QObject(host), m_host(host), m_actions(std::move(actions))
{
    qApp->installEventFilter(this);
}

MailWindowKeyHandler::~MailWindowKeyHandler()
{
    qApp->removeEventFilter(this);
}

void MailWindowKeyHandler::setMailCommands(const QList<QAction *> &commands)
{
    m_mailCommands.clear();
    for (QAction *command : commands)
        m_mailCommands.append(command);
}

bool MailWindowKeyHandler::isMailCommandKey(const QKeyEvent &key) const
{
    const QKeySequence pressed(key.keyCombination());
    for (const QPointer<QAction> &command : m_mailCommands)
        if (command && command->shortcuts().contains(pressed))
            return true;
    return false;
}

bool MailWindowKeyHandler::eventFilter(QObject *watched, QEvent *event)
{
    const bool override = event->type() == QEvent::ShortcutOverride;
    if ((event->type() != QEvent::KeyPress && !override) || !m_host)
        return false;
    // The filter sees each press once per widget it travels through; only its first stop counts.
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target || (target != QApplication::focusWidget() && target != QApplication::activeWindow()))
        return false;
    if (MailListKeyRouter::isMenuTracking())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool mailWindowKey = m_host->window() == QApplication::activeWindow() && m_host->isVisible();
    const QWidget *focus = QApplication::focusWidget();
    if (override) {
        // Accepting the override hands the key to the field as an ordinary press, so Ctrl+Backspace
        // deletes a word there rather than the open message.
        if (mailWindowKey && MailListKeyRouter::isTyping(focus) && isMailCommandKey(*key)) {
            key->accept();
            return true;
        }
        return false;
    }
    const bool overlays = m_actions.overlaysBlockListNavigation && m_actions.overlaysBlockListNavigation();
    MailListKeyRouting routing;
    if (key->key() == Qt::Key_A)
        routing = MailListKeyRouter::routeSelectAll(key->modifiers(), mailWindowKey, focus, overlays);
    else
        routing = MailListKeyRouter::route(key->key(), MailListKeyRouter::hasSignificantModifiers(key->modifiers()),
                                           mailWindowKey, MailListKeyRouter::isTyping(focus), overlays);
    switch (routing.kind) {
    case MailListKeyRouting::Kind::ignore:
        return false;
    case MailListKeyRouting::Kind::swallow:
        return true;
    case MailListKeyRouting::Kind::perform:
        perform(routing.action);
        return true;
    }
    return false;
}

void MailWindowKeyHandler::perform(MailListKeyAction action)
{
    const auto run = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (action) {
    case MailListKeyAction::deleteSelection:
        run(m_actions.onDelete);
        break;
    case MailListKeyAction::selectPrevious:
        run(m_actions.onSelectPrevious);
        break;
    case MailListKeyAction::selectNext:
        run(m_actions.onSelectNext);
        break;
    case MailListKeyAction::selectAllVisible:
        run(m_actions.onSelectAllVisible);
        break;
    }
}

} // namespace tavix
