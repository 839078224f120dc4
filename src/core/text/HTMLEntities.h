#pragma once

// HTML character references (a short table of named ones, and numeric ones) and the invisible
// Unicode scalars that display text drops. Pure functions, safe on any thread.

#include <QHash>
#include <QSet>
#include <QString>

namespace tavix::HTMLEntities {

// Soft hyphen, zero-width and bidirectional controls, the byte-order mark and their kin; the
// zero-width joiner is left out so joined emoji stay whole.
const QSet<char32_t> &invisibleCharacterScalars();
bool isInvisibleCharacterScalar(char32_t scalar);

// Lower-case entity name to its replacement; other names stay as written unless they begin "zw".
const QHash<QString, QString> &namedHTMLEntityReplacements();

// Named references first, numeric ones second; each reference is decoded once.
QString decodeHTMLEntities(const QString &text);
QString decodeNamedHTMLEntities(const QString &text);
// "&#NNN;" and "&#xHHH;"; a value that names no scalar stays as written, an invisible one goes.
QString decodeNumericHTMLEntities(const QString &text);

QString stripInvisibleCharacters(const QString &text);

} // namespace tavix::HTMLEntities
