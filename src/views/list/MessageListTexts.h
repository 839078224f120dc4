#pragma once

// What the message list pane derives from the store on every redraw: the header's subtitle, the
// empty state, whether the footer that loads older mail shows, and the identity of the list (a new
// identity starts the list again at the top). Read only; never stored.

#include <QString>

namespace tavix {

class MailStore;

namespace MessageListTexts {

struct EmptyState {
    QString symbol;
    QString title;
    QString message;

    friend bool operator==(const EmptyState &, const EmptyState &) = default;
};

// The Inbox with no special view, or the Focused view: the header shows the Inbox | Focused switch.
bool isInboxScope(const MailStore &store);
QString listSubtitle(MailStore &store);
// The state shown when the list has no rows; Davivov has its own whatever the search.
EmptyState emptyState(MailStore &store);
QString mailboxListIdentity(const MailStore &store);
bool showsFooter(const MailStore &store);

} // namespace MessageListTexts

} // namespace tavix
