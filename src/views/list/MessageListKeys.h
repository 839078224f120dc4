#pragma once

// The single keys the focused message list answers, so mail can be triaged without the mouse.
// Letters and "#" are matched by the character they type, exactly (Shift-E types "E" and does
// nothing); the arrows and Delete by the key itself.

#include <QString>

#include <optional>

namespace tavix {

class MailStore;

enum class MessageListKeyCommand { selectPrevious, selectNext, deleteSelection, archive, toggleStar, reply, toggleRead };

namespace MessageListKeys {

// The command of a key press, from its key code and the text it types.
std::optional<MessageListKeyCommand> command(int key, const QString &text);
// Runs the command on the store; with nothing to act on (an empty list, no selection) it does nothing.
void perform(MailStore &store, MessageListKeyCommand command);

} // namespace MessageListKeys

} // namespace tavix
