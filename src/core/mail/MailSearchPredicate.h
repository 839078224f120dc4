#pragma once

// The search language of every search box, saved search and the MCP search tool: tokens split at
// spaces, no quoting; from:, to:, subject:, is:unread, is:starred, has:attach…, before:/older:,
// after:/newer: with dates as 30d, 2w, 6m, 1y (back from now) or yyyy-MM-dd, yyyy/MM/dd,
// MM/dd/yyyy; every other token is a free-text term. A term (or from:/to: value) that is an address
// with its local part matches only where an address starts, so "ann@x.com" never finds
// "joann@x.com"; "@x.com" and "ann" stay plain substrings. Parsing never fails: a qualifier whose value
// does not qualify is dropped. All functions are pure and thread-safe.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/base/TextSemantics.h"
#include "core/model/MailModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stop_token>

namespace tavix {

// The plain texts of one message, copied on the main thread for the corpus build.
struct MailSearchSource {
    QString id{};
    QString fromName{};
    QString fromEmail{};
    QString to{};
    QString subject{};
    QString preview{};
    MailBody bodyText{}; // the message's own, shared, not a copy
    QString cc{};

    static MailSearchSource of(const MailMessage &message);
};

// A caseless text as the corpus keeps it: in UTF-8 when all its grapheme boundaries are plain
// ones (text::hasPlainBreaks), as in nearly all mail, else as it is. The corpus holds the texts of
// every message, so this halves it.
class CompactCaselessText {
public:
    CompactCaselessText() = default;
    explicit CompactCaselessText(const QString &key);
    // The UTF-8 form is taken only when `plainBreaks` is what text::hasPlainBreaks says of the key.
    CompactCaselessText(const QString &key, bool plainBreaks);

    bool isUtf8() const { return m_isUtf8; }
    // In units of its form: bytes for UTF-8, else UTF-16 units.
    qsizetype size() const { return m_isUtf8 ? m_utf8.size() : m_wide.size(); }
    const void *data() const { return m_isUtf8 ? static_cast<const void *>(m_utf8.constData()) : m_wide.constData(); }
    QString toString() const { return m_isUtf8 ? QString::fromUtf8(m_utf8) : m_wide; }
    QString toString(qsizetype start, qsizetype end) const;
    // Whether the needle is found in the units from `start` to `end`, searched as a key of its
    // own as CaselessNeedle::foundInKey searches one.
    bool holds(const text::CaselessNeedle &needle, qsizetype start, qsizetype end, bool plainBreaks) const;
    bool holds(const text::CaselessNeedle &needle, bool plainBreaks) const { return holds(needle, 0, size(), plainBreaks); }

    friend bool operator==(const CompactCaselessText &, const CompactCaselessText &) = default;

private:
    QByteArray m_utf8{};
    QString m_wide{};
    bool m_isUtf8 = false;
};

// The caseless texts of one message (see text::caselessKey), made once so that matching is a
// plain substring search with a look at grapheme boundaries where something is found.
struct MailSearchDocument {
    // The texts of `free`, in this order.
    enum Field : quint8 { subjectField, fromNameField, fromEmailField, previewField, bodyField, toField, ccField };
    static constexpr qsizetype fieldCount = 7;

    CompactCaselessText from{}; // sender name, a space, sender address
    CompactCaselessText free{}; // every field, each closed by a NUL
    std::array<qint32, fieldCount> fieldEnds{}; // where each field's NUL is in `free`, in its units
    bool plainBreaks = true; // what text::hasPlainBreaks says of every text here

    static MailSearchDocument make(const MailSearchSource &source);

    // Whether the needle is found in one of the fields from `first` to `last`, each searched on
    // its own as caseInsensitiveContains searches a text.
    bool holds(const text::CaselessNeedle &needle, Field first, Field last) const;
    // Where the field starts in `free`, and its caseless text.
    qsizetype fieldStart(Field field) const;
    QString fieldText(Field field) const;

    friend bool operator==(const MailSearchDocument &, const MailSearchDocument &) = default;
};

namespace MailSearchCorpus {
// One document per source under its id; of two sources with one id the later wins.
QHash<QString, MailSearchDocument> build(const QList<MailSearchSource> &sources);
// The same, given up as soon as a stop is requested: a build overtaken by a later one frees what
// it made instead of finishing a whole corpus nobody will use. Nothing when stopped.
std::optional<QHash<QString, MailSearchDocument>> build(const QList<MailSearchSource> &sources, std::stop_token stop);
} // namespace MailSearchCorpus

struct MailSearchPredicate;

// A predicate with its texts folded once, for testing many messages: what the predicate's own
// matches functions use, and what a caller testing many messages keeps.
class MailSearchMatcher {
public:
    explicit MailSearchMatcher(const MailSearchPredicate &predicate);

    bool matches(const MailMessage &message) const;
    bool matches(const MailMessage &message, const MailSearchDocument &document) const;
    bool matches(const MailSearchDocument &document, bool unread, bool starred, bool hasAttachments, Date date) const;

private:
    bool flagsAndDatesMatch(bool unread, bool starred, bool hasAttachments, Date date) const;

    std::optional<text::CaselessNeedle> m_from;
    std::optional<text::CaselessNeedle> m_to;
    std::optional<text::CaselessNeedle> m_subject;
    QList<text::CaselessNeedle> m_freeText;
    bool m_requireUnread = false;
    bool m_requireStarred = false;
    bool m_requireAttachment = false;
    std::optional<Date> m_before;
    std::optional<Date> m_after;
};

struct MailSearchPredicate {
    std::optional<QString> from{};    // lower-cased; the sender must contain it
    std::optional<QString> to{};      // lower-cased; the To text must contain it (Cc is not tested)
    std::optional<QString> subject{}; // lower-cased
    QStringList freeText{};           // lower-cased terms, each found in some field
    bool requireUnread = false;
    bool requireStarred = false;
    bool requireAttachment = false;
    std::optional<Date> before{}; // messages dated strictly earlier
    std::optional<Date> after{};  // messages dated strictly later

    // Relative dates count back from now in the user's calendar and time zone.
    static MailSearchPredicate parse(const QString &query);
    static MailSearchPredicate parse(const QString &query, Date now, const Calendar &calendar);
    // "30d", "2w", "6m", "1y" (a negative count goes forward) or a day as yyyy-MM-dd, yyyy/MM/dd
    // or MM/dd/yyyy, meaning the start of that day; nothing for anything else.
    static std::optional<Date> parseDate(const QString &value, Date now, const Calendar &calendar);

    // True when nothing is asked: every message matches and callers skip the test.
    bool isEmpty() const;

    // Case-insensitive tests against the message itself (no corpus yet).
    bool matches(const MailMessage &message) const;
    // The same answer from the message's prepared document.
    bool matches(const MailMessage &message, const MailSearchDocument &document) const;
    bool matches(const MailSearchDocument &document, bool unread, bool starred, bool hasAttachments, Date date) const;

    // An excerpt around the first free-text term found in the subject, sender name, preview,
    // body or To text, `radius` characters either side, cleaned for display, with "…" where it
    // was cut; nothing without free-text terms or when no text gives one.
    std::optional<QString> matchSnippet(const MailMessage &message, qsizetype radius) const;

    friend bool operator==(const MailSearchPredicate &, const MailSearchPredicate &) = default;
};

} // namespace tavix
