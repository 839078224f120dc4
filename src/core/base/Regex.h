#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tavix {

// An ICU regular expression, compiled once per (pattern, options) for the whole process and shared
// between threads. Offsets are UTF-16 offsets, the same as QString indexes. A pattern that does not
// compile gives an invalid Regex that matches nothing and replaces nothing; a match that runs past
// the engine's time limit counts as no match, so no pattern or text can hang the caller.
class Regex {
public:
    enum class Option {
        CaseInsensitive = 0x1,
        DotMatchesAll = 0x2, // "." also matches line breaks
        Multiline = 0x4,     // "^" and "$" also match at line breaks
    };
    Q_DECLARE_FLAGS(Options, Option)

    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;

        qsizetype length() const { return end - start; }
        // Number of capture groups in the pattern (group 0, the whole match, not counted).
        int groupCount() const { return static_cast<int>(groups.size()) - 1; }
        // False for a group that took no part in the match, or that does not exist.
        bool hasCaptured(int group) const;
        // Empty for a group that took no part in the match or does not exist.
        QString captured(int group = 0) const;
        // -1 for a group that took no part in the match or does not exist.
        qsizetype capturedStart(int group = 0) const;
        qsizetype capturedEnd(int group = 0) const;

        struct Group {
            qsizetype start = -1;
            qsizetype end = -1;
            QString text;
        };
        QList<Group> groups; // [0] is the whole match
    };

    using Replacer = std::function<QString(const Match &)>;

    Regex() = default; // invalid
    static Regex compile(QStringView pattern, Options options = {});

    bool isValid() const { return m_pattern != nullptr; }
    QString pattern() const { return m_source; }
    Options options() const { return m_options; }

    // True when the whole text matches.
    bool matches(QStringView text) const;
    // True when the pattern matches anywhere in the text.
    bool contains(QStringView text) const;
    // The first match starting at or after `from`; text before `from` is still seen by
    // look-behind and "\b".
    std::optional<Match> firstMatch(QStringView text, qsizetype from = 0) const;
    QList<Match> allMatches(QStringView text) const;

    // Templates: "$n" is the n-th group (the longest run of digits naming an existing group; a
    // group that took no part is empty), "\" takes the next character literally, a "$" not
    // followed by a digit is itself.
    QString replaceAll(QStringView text, QStringView replacementTemplate) const;
    QString replaceFirst(QStringView text, QStringView replacementTemplate) const;
    // Replacements computed in code, one call per match, left to right.
    QString replaceAll(QStringView text, const Replacer &replacer) const;

    // The template expanded for one match.
    static QString expandTemplate(const Match &match, QStringView replacementTemplate);

private:
    QString replace(QStringView text, const Replacer &replacer, bool all) const;

    std::shared_ptr<const icu::RegexPattern> m_pattern;
    QString m_source;
    Options m_options;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Regex::Options)

} // namespace tavix
