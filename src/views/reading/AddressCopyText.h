#pragma once

// The plain-text forms in which the reading pane copies addresses, and the copy itself.

#include <QString>

namespace tavix::AddressCopyText {

// Puts the text, trimmed, on the clipboard as plain text; an empty text leaves it alone.
void copy(const QString &text);
// The addresses of one header text in order, joined with ", "; capitals and repeats stay.
QString bareList(const QString &raw);
// The addresses of From, To and Cc in that order, each once whatever its capitals (the first
// spelling wins), joined with ", ".
QString messageList(const QString &from, const QString &to, const QString &cc);

} // namespace tavix::AddressCopyText
