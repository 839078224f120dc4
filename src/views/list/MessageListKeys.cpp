/*
 * Turns a key press into a list command and a command into calls on the store or its engines.
 * command() depends on its arguments alone, testing the key code first and the typed text second.
 * perform() does the work; MessageListView::keyPressEvent runs the two in turn and passes on keys
 * that have no command.
 */
#include "views/list/MessageListKeys.h"

#include "services/actions/ActionEngine.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/MessageContextMenu.h"

#include <Qt>

namespace tavix {

std::optional<MessageListKeyCommand> MessageListKeys::command(int key, const QString &text)
{
    switch (key) {
    case Qt::Key_Up:
        return MessageListKeyCommand::selectPrevious;
    case Qt::Key_Down:
        return MessageListKeyCommand::selectNext;
    case Qt::Key_Backspace:
        return MessageListKeyCommand::deleteSelection;
    // The return, rather than a break, keeps the text tests below from taking that character for a
    // delete.
    case Qt::Key_Delete:
        // Forward Delete types U+007F on some keyboards; it is not a list key.
        return std::nullopt;
    default:
        break;
    }
    // Reached by key codes the switch does not name, so "#" works on whichever key a keyboard
    // layout puts it.
    if (text == QStringLiteral("\x7f") || text == QStringLiteral("\b") || text == QStringLiteral("#"))
        return MessageListKeyCommand::deleteSelection;
    if (text == QStringLiteral("j"))
        return MessageListKeyCommand::selectNext;
    if (text == QStringLiteral("k"))
        return MessageListKeyCommand::selectPrevious;
    if (text == QStringLiteral("e"))
        return MessageListKeyCommand::archive;
    if (text == QStringLiteral("s"))
        return MessageListKeyCommand::toggleStar;
    if (text == QStringLiteral("r"))
        return MessageListKeyCommand::reply;
    if (text == QStringLiteral("u"))
        return MessageListKeyCommand::toggleRead;
    return std::nullopt;
}

// The switch names every command and has no default, so a compiler can warn when a new command is
// left out.
void MessageListKeys::perform(MailStore &store, MessageListKeyCommand command)
{
    switch (command) {
    case MessageListKeyCommand::selectPrevious:
        store.selectPreviousMessage();
        return;
    case MessageListKeyCommand::selectNext:
        store.selectNextMessage();
        return;
    case MessageListKeyCommand::deleteSelection:
        // As the window's Delete does: mail already in Trash goes for good, so that is asked first.
        MessageContextMenu::deleteAsking(store, store.selectionTargetIds());
        return;
    case MessageListKeyCommand::archive:
        store.actionEngine().archiveSelectedOrMulti();
        return;
    case MessageListKeyCommand::toggleStar:
        // toggleStar() needs an id, so the missing selection is caught here; the other cases pass
        // no single id and leave the choice of target to the store or its engines.
        if (const std::optional<QString> selected = store.selectedMessageId())
            store.actionEngine().toggleStar(*selected);
        return;
    case MessageListKeyCommand::reply:
        store.sendEngine().replyToSelected();
        return;
    case MessageListKeyCommand::toggleRead:
        store.actionEngine().toggleReadSelected();
        return;
    }
}

} // namespace tavix
