#pragma once

// The compose editor's formatted body as the HTML fragment the message's HTML part is built from,
// and back. Lists are plain-text markers at the start of a line ("• ", or "1. ", "2. " …), so the
// plain body shows them too; bold, italic, underline and links are character formats and an indent
// is a paragraph's left margin in steps of 24.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class QTextCharFormat;
class QTextDocument;

namespace tavix {

namespace ComposeRichHTML {

inline constexpr QStringView bulletMarker = u"\u2022 ";

// The fragment: one block element per paragraph or one list element per run of list lines; "" for
// an empty text. Numbered items keep the numbers their lines show.
QString fragment(const QTextDocument &document);

// Bold as the editor writes it: a weight of semibold or more.
bool isBold(const QTextCharFormat &format);

// The document's text as the draft's plain body holds it: lines joined by "\n".
QString plainText(const QTextDocument &document);

// Every non-empty line gets the requested marker (numbers counted from 1 over the non-empty
// lines) unless every non-empty line already has that kind, in which case all markers go.
QStringList linesByTogglingList(const QStringList &lines, bool ordered);

// "• ", the digits, period and space at the line's start, or "".
QStringView markerPrefix(QStringView line);

// One run of a line read back from a fragment, in UTF-16 offsets of the line.
struct FormattedSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QString link{};
    friend bool operator==(const FormattedSpan &, const FormattedSpan &) = default;
};

struct FormattedLine {
    QString text{};
    int indent = 0; // pixels, a multiple of 24
    QList<FormattedSpan> spans{};
    friend bool operator==(const FormattedLine &, const FormattedLine &) = default;
};

// The lines of `body` with the formatting a fragment gives them, when the fragment is one this
// editor writes and its text lines up with the body line for line; nothing otherwise.
std::optional<QList<FormattedLine>> read(const QString &fragment, const QString &body);

} // namespace ComposeRichHTML

} // namespace tavix
