#pragma once

// Where ready-made text goes in a compose body: what separates it from the text already there,
// and where a signature chosen from the menu lands. Pure functions over the plain body; the
// window applies the resulting edit through the editor's cursor, so formatting already made in
// the rest of the body survives.

#include <QString>

namespace tavix::ComposeInsertion {

enum class Kind { snippet, aiText, templateBody, bookingLink, signature };

// What goes between `body` and appended text of this kind: nothing into an empty body.
QString separator(Kind kind, const QString &body);

// One replacement of the body's text: `length` characters from `position` become `text`.
struct Edit {
    qsizetype position = 0;
    qsizetype length = 0;
    QString text;
    friend bool operator==(const Edit &, const Edit &) = default;
};

// Appends `text` after the separator of its kind.
Edit append(Kind kind, const QString &body, const QString &text);

// A signature switch: the last copy of the signature put in before (case-sensitive) becomes the
// new one; with none found, the new one is appended after the signature separator.
Edit switchSignature(const QString &body, const QString &previousSignature, const QString &signature);

QString applied(const QString &body, const Edit &edit);

} // namespace tavix::ComposeInsertion
