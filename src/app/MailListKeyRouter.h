#pragma once

// Which window-level keys walk and act on the message list, decided without stealing a key from a
// text field, web content that takes input, or an open menu.

#include <QKeySequence>
#include <QList>
#include <Qt>
#include <QtGlobal>

class QObject;
class QWidget;

namespace tavix {

enum class MailListKeyAction { deleteSelection, selectPrevious, selectNext, selectAllVisible };

struct MailListKeyRouting {
    enum class Kind { perform, ignore, swallow };
    Kind kind = Kind::ignore;
    MailListKeyAction action = MailListKeyAction::selectNext;
    static MailListKeyRouting perform(MailListKeyAction a) { return {Kind::perform, a}; }
    static MailListKeyRouting ignore() { return {}; }
    static MailListKeyRouting swallow() { return {Kind::swallow}; }
    friend bool operator==(const MailListKeyRouting &, const MailListKeyRouting &) = default;
};

namespace MailListKeyRouter {

// The keys that give each list action; the shortcuts reference lists the same ones.
QList<QKeySequence> keys(MailListKeyAction action);

// Shift, Control, Alt and Meta count; the keypad flag does not.
bool hasSignificantModifiers(Qt::KeyboardModifiers modifiers);
// Web content: a web view or the widget it types into.
bool isWebView(const QObject *object);
// Web content the user can type into; the reading pane marks its read-only body, whose keys still
// walk the list.
bool isTypingWebContent(const QObject *object);
// A menu or pop-up is open.
bool isMenuTracking();
// The focus (or the active window's focus) edits text.
bool isTyping(const QWidget *focus);
// The decision for one key that is not Ctrl+A.
MailListKeyRouting route(int key, bool hasSignificantModifiers, bool isMailWindowKey, bool isTyping,
                         bool overlaysBlockNavigation);
// Ctrl+A: select every visible row unless typing, web content has focus, or an overlay covers.
MailListKeyRouting routeSelectAll(Qt::KeyboardModifiers modifiers, bool isMailWindowKey, const QWidget *focus,
                                  bool overlaysBlockNavigation);

} // namespace MailListKeyRouter

} // namespace tavix
