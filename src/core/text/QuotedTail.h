#pragma once

// Whether the text from a cut point on is only the quoted history of a reply: quoted lines, an
// attribution ("On … wrote:", "Ann wrote:", an em dash over "Ann wrote:", a "From:/Sent:" header
// block), a forwarded-message block, a signature or blank lines. Anything else there is the
// writer's own text (a bottom-posted answer, an answer between quotes), and a cut before it would
// hide it. Both the plain-text and the HTML quote cutting ask this. Pure; any thread.

#include <QString>
#include <QStringView>

namespace tavix::QuotedTail {

// `rest` is plain text with "\n" line ends, starting at the cut point.
bool isQuotedTail(QStringView rest);
// Where in `rest` the first line of the writer's own text starts, or -1 when `rest` is a quoted
// tail. A cut point before that line is no tail either, so a search may go on from there.
qsizetype writersTextAt(QStringView rest);

// The reading text of `html` from `from` on, for `isQuotedTail`: each quoted block (a blockquote,
// a Gmail quote) stands as one line "> ", a Gmail signature opens with "-- ", block ends are line
// breaks and entities are decoded. The nesting at `from` is read from the whole document, so text
// left inside a quote that began earlier still counts as quoted.
QString htmlReadingTextFrom(QStringView html, qsizetype from);

} // namespace tavix::QuotedTail
