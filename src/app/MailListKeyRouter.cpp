#include "app/MailListKeyRouter.h"

#include "views/reading/MailWebView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tavix {

namespace {

bool gives(MailListKeyAction action, int key)
{
    return MailListKeyRouter::keys(action).contains(QKeySequence(key));
}

bool isDeleteKey(int key)
{
    return gives(MailListKeyAction::deleteSelection, key);
}

bool isArrowKey(int key)
{
    return gives(MailListKeyAction::selectPrevious, key) || gives(MailListKeyAction::selectNext, key);
}

} // namespace

QList<QKeySequence> MailListKeyRouter::keys(MailListKeyAction action)
{
    switch (action) {
    case MailListKeyAction::deleteSelection:
        return {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)};
    case MailListKeyAction::selectPrevious:
        return {QKeySequence(Qt::Key_Up)};
    case MailListKeyAction::selectNext:
        return {QKeySequence(Qt::Key_Down)};
    case MailListKeyAction::selectAllVisible:
        return {QKeySequence(Qt::CTRL | Qt::Key_A)};
    }
    return {};
}

bool MailListKeyRouter::hasSignificantModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool MailListKeyRouter::isWebView(const QObject *object)
{
    // The keyboard lands on the engine's render widget inside the view, and the view is one of
    // our subclasses, so neither class name says "web view": ask for the base class up the tree.
    for (const QObject *o = object; o; o = o->parent())
        if (o->inherits("QWebEngineView"))
            return true;
    return false;
}

bool MailListKeyRouter::isTypingWebContent(const QObject *object)
{
    if (!isWebView(object))
        return false;
    for (const QObject *o = object; o; o = o->parent())
        if (o->property(MailWebView::readOnlyContentProperty).toBool())
            return false;
    return true;
}

bool MailListKeyRouter::isMenuTracking()
{
    return QApplication::activePopupWidget() != nullptr;
}

bool MailListKeyRouter::isTyping(const QWidget *focus)
{
    if (!focus)
        focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (isWebView(focus))
        return isTypingWebContent(focus);
    if (auto *line = qobject_cast<const QLineEdit *>(focus))
        return !line->isReadOnly();
    if (auto *text = qobject_cast<const QTextEdit *>(focus))
        return !text->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox *>(focus))
        return true;
    if (auto *combo = qobject_cast<const QComboBox *>(focus))
        return combo->isEditable();
    if (focus->testAttribute(Qt::WA_InputMethodEnabled))
        return true;
    const QString name = QString::fromLatin1(focus->metaObject()->className()).toLower();
    for (const char *word : {"text", "field", "input", "editor"})
        if (name.contains(QLatin1String(word)))
            return true;
    return false;
}

MailListKeyRouting MailListKeyRouter::route(int key, bool significantModifiers, bool isMailWindowKey, bool typing,
                                            bool overlaysBlockNavigation)
{
    if (!isMailWindowKey)
        return MailListKeyRouting::ignore();
    if (isDeleteKey(key)) {
        // Behind an overlay the list is hidden: a Delete there must not remove what nobody sees.
        if (typing || overlaysBlockNavigation)
            return MailListKeyRouting::ignore();
        return MailListKeyRouting::perform(MailListKeyAction::deleteSelection);
    }
    if (!isArrowKey(key) || significantModifiers || typing)
        return MailListKeyRouting::ignore();
    if (overlaysBlockNavigation)
        return MailListKeyRouting::swallow();
    return MailListKeyRouting::perform(gives(MailListKeyAction::selectPrevious, key) ? MailListKeyAction::selectPrevious
                                                                                     : MailListKeyAction::selectNext);
}

MailListKeyRouting MailListKeyRouter::routeSelectAll(Qt::KeyboardModifiers modifiers, bool isMailWindowKey,
                                                     const QWidget *focus, bool overlaysBlockNavigation)
{
    const Qt::KeyboardModifiers significant =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (significant != Qt::ControlModifier)
        return MailListKeyRouting::ignore();
    if (isTyping(focus) || (focus && isWebView(focus)))
        return MailListKeyRouting::ignore();
    if (!isMailWindowKey || overlaysBlockNavigation)
        return MailListKeyRouting::ignore();
    return MailListKeyRouting::perform(MailListKeyAction::selectAllVisible);
}

} // namespace tavix
