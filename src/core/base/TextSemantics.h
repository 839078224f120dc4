#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>

#include <cstddef>

// Text operations with the meaning users expect rather than per-UTF-16-unit meaning: a
// "character" is a grapheme cluster, equality is canonical equivalence, case mapping is full
// Unicode mapping independent of the user's locale. All functions are thread-safe.
namespace tavix::text {

// Number of user-perceived characters (extended grapheme clusters): an emoji ZWJ sequence, a flag
// or a letter with combining marks counts as one.
qsizetype graphemeCount(QStringView text);
// UTF-16 length of the first `count` grapheme clusters (the whole length when there are fewer).
qsizetype graphemePrefixLength(QStringView text, qsizetype count);
// The first `count` grapheme clusters; never cuts a cluster or a surrogate pair in two.
QString graphemePrefix(QStringView text, qsizetype count);

// True when both strings are canonically equivalent ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(QStringView a, QStringView b);
// The canonical decomposition (NFD): canonically equal strings give the same key.
QString canonicalKey(QStringView text);
// A hash that agrees with canonicallyEqual.
size_t canonicalHash(QStringView text, size_t seed = 0);

// The Unicode White_Space property: spaces, tabs and every line break, including U+0085, U+00A0,
// U+2028, U+2029 and U+3000.
bool isWhitespaceOrNewline(char32_t codePoint);
bool isWhitespaceOrNewline(QChar character);
// The text without white space and line breaks at either end. For ASCII blanks on one line only,
// see trimmedSpacesAndTabs.
QString trimmedWhitespaceAndNewlines(QStringView text);
// The same as a view of the argument, for scans that need no copy; it must not outlive the text.
QStringView trimmedWhitespaceAndNewlinesView(QStringView text);

// Full, locale-independent case mapping: "ß" uppercases to "SS", "İ" lowercases to "i" + U+0307.
QString lowercased(QStringView text);
QString uppercased(QStringView text);
// Full case folding, for comparisons that ignore case.
QString caseFolded(QStringView text);

// True when `needle` occurs in `text` ignoring case and canonical differences, at grapheme
// boundaries ("e" is not found inside "é"). An empty needle is always contained.
bool caseInsensitiveContains(QStringView text, QStringView needle);
// Equality ignoring case and canonical differences.
bool caseInsensitiveEqual(QStringView a, QStringView b);

// The form caseInsensitiveContains compares: the canonical decomposition of the full case folding
// of the canonical decomposition. Texts whose keys hold one another, at grapheme boundaries, hold
// one another ignoring case.
QString caselessKey(QStringView text);
// True when every grapheme boundary of a caseless key follows from the two units either side of
// it, as for every key of a text below U+0300; false asks ICU's rules at each match.
bool hasPlainBreaks(QStringView key);

// A needle folded once for many caseInsensitiveContains tests. Texts below U+0300 (nearly all
// mail) are folded through a table rather than ICU, into a buffer reused by the thread.
class CaselessNeedle {
public:
    CaselessNeedle() = default;
    explicit CaselessNeedle(QStringView needle);
    // A needle that, when it reads as an address with its local part ("ann@x.com", not "@x.com"),
    // is found only where an address starts: "ann@x.com" is not inside "joann@x.com".
    static CaselessNeedle forSearchTerm(QStringView needle);

    const QString &key() const { return m_key; }
    bool isEmpty() const { return m_empty; }

    // The same answer as caseInsensitiveContains(text, needle).
    bool foundIn(QStringView text) const;
    // The same answer from the text's caseless key, made in advance. `plainBreaks` is what
    // hasPlainBreaks gave for the key (or for a text the key was cut from at control characters).
    bool foundInKey(QStringView key, bool plainBreaks) const;
    // The same from a key kept in UTF-8, of a text whose grapheme boundaries are all plain ones
    // (so it holds no surrogate).
    bool foundInUtf8Key(QByteArrayView key) const;

private:
    QString m_key{};
    QByteArray m_utf8Key{}; // m_key in UTF-8, when it holds no surrogate
    bool m_hasSurrogate = false;
    bool m_empty = true;
    bool m_startsAnAddress = false;
};

} // namespace tavix::text
