#pragma once

// Where a caret or a selection may end in a text: on the edges of user-perceived characters, so an
// emoji, a flag or a letter with combining marks is never split. Offsets are UTF-16 code units.

#include <QString>

namespace tavix {

struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

namespace EmojiSelection {

// A caret goes to the nearer edge of the character it falls in; a selection grows to whole
// characters at both ends. An empty text or a negative location leaves the range as it is.
TextRange snap(TextRange range, const QString &text);

// The caret offset for `index`: from the middle code unit of a character on, its end, else its start.
qsizetype caretBoundary(const QString &text, qsizetype index);
// The start of the character holding `index`.
qsizetype clusterStart(const QString &text, qsizetype index);
// The end of the character holding the code unit before `index`.
qsizetype clusterEnd(const QString &text, qsizetype index);

} // namespace EmojiSelection

} // namespace tavix
