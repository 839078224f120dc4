#pragma once

// The one cleaning routine for every header value and body or preview text that is shown,
// compared or cached: folded lines, encoded words, stray quoted-printable, entities, invisible
// characters, mojibake and interleaved bytes all come out as plain readable text. Pure; any thread.

#include <QString>

namespace tavix {

enum class DisplayTextRole {
    header, // one-line values: names, subjects, addresses, file names
    body,   // body and preview text whose kind is unknown: HTML is converted and spam padding removed
    // Text a message declares as plain (its text/plain part, a preview made from it): cleaned as a
    // body, but "<" and ">" are the writer's own characters, never tags.
    plainText,
};

} // namespace tavix

namespace tavix::DisplayText {

// Empty when nothing visible is left.
QString displayText(const QString &text, DisplayTextRole role);
// Every cleaning step run in turn, with none skipped for text found already clean; displayText
// gives the same result.
QString fullDisplayText(const QString &text, DisplayTextRole role);
// displayText with the header role.
QString decodeHeaderValue(const QString &text);

// Quotes around the whole value, layer by layer: double quotes, apostrophes, curly double and
// curly single quotes. A quote at only one end stays.
QString stripSurroundingQuotes(const QString &text);

// Spaces eaten into "0" by broken quoted-printable ("Hello 0World", "Paris,C 0France") given back.
QString repairPartialQuotedPrintableCorruption(const QString &text);

} // namespace tavix::DisplayText
