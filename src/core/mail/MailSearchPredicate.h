#pragma once

// The search language of every search box, saved search and the MCP search tool: tokens split at
// spaces, no quoting; from:, to:, subject:, is:unread, is:starred, has:attach…, before:/older:,
// after:/newer: with dates as 30d, 2w, 6m, 1y (back from now) or yyyy-MM-dd, yyyy/MM/dd,
// MM/dd/yyyy; every other token is a free-text term. Parsing never fails: a qualifier whose value
// does not qualify is dropped. All functions are pure and thread-safe.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/model/MailModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavix {

// The plain texts of one message, copied on the main thread for the corpus build.
struct MailSearchSource {
    QString id{};
    QString fromName{};
    QString fromEmail{};
    QString to{};
    QString subject{};
    QString preview{};
    QString bodyText{}; // empty when the message has no plain body

    static MailSearchSource of(const MailMessage &message);
};

// The lower-cased search texts of one message, made once so matching is plain substring tests.
struct MailSearchDocument {
    QString from{};    // sender name, a space, sender address
    QString to{};
    QString subject{};
    QString free{};    // subject, sender, preview, body and To, one per line

    static MailSearchDocument make(const MailSearchSource &source);

    friend bool operator==(const MailSearchDocument &, const MailSearchDocument &) = default;
};

namespace MailSearchCorpus {
// One document per source under its id; of two sources with one id the later wins.
QHash<QString, MailSearchDocument> build(const QList<MailSearchSource> &sources);
} // namespace MailSearchCorpus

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
