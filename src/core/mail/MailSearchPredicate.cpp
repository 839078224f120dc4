#include "core/mail/MailSearchPredicate.h"

#include "core/base/DecimalInteger.h"
#include "core/base/TextScan.h"
#include "core/text/DisplayText.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <limits>

namespace tavix {

namespace {

std::optional<Calendar::Unit> relativeUnit(QChar letter)
{
    switch (letter.toLower().unicode()) {
    case u'd':
        return Calendar::Unit::day;
    case u'w':
        return Calendar::Unit::week;
    case u'm':
        return Calendar::Unit::month;
    case u'y':
        return Calendar::Unit::year;
    default:
        return std::nullopt;
    }
}

// The day a whole text names in one of the three forms. The fields are read in GMT, which has no
// gaps, and the day is then placed in the calendar's zone, so a day whose midnight a
// daylight-saving change skips still starts at its first moment.
std::optional<Date> parseDay(const QString &text, const Calendar &calendar)
{
    static constexpr const char16_t *patterns[] = {u"yyyy-MM-dd", u"yyyy/MM/dd", u"MM/dd/yyyy"};
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    for (const char16_t *pattern : patterns) {
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status))
            continue;
        format.setTimeZone(*icu::TimeZone::getGMT());
        format.setLenient(false);
        icu::ParsePosition position(0);
        const UDate parsed = format.parse(source, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
            continue;
        const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(parsed), Qt::UTC).date();
        if (!day.isValid())
            continue;
        if (auto start = calendar.date(day.year(), day.month(), day.day()))
            return start;
    }
    return std::nullopt;
}

bool containsIgnoringCase(QStringView text, const QString &needle)
{
    return text::caseInsensitiveContains(text, needle);
}

qsizetype graphemesBack(const QString &text, qsizetype from, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(from);
    for (qsizetype i = 0; i < count; ++i) {
        if (finder.toPreviousBoundary() < 0)
            return 0;
    }
    return finder.position();
}

qsizetype graphemesForward(const QString &text, qsizetype from, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(from);
    for (qsizetype i = 0; i < count; ++i) {
        if (finder.toNextBoundary() < 0)
            return text.size();
    }
    return finder.position();
}

} // namespace

MailSearchSource MailSearchSource::of(const MailMessage &message)
{
    return MailSearchSource{.id = message.id,
                            .fromName = message.fromName,
                            .fromEmail = message.fromEmail,
                            .to = message.to,
                            .subject = message.subject,
                            .preview = message.preview,
                            .bodyText = message.bodyText.value_or(QString())};
}

MailSearchDocument MailSearchDocument::make(const MailSearchSource &source)
{
    MailSearchDocument document;
    document.from = text::lowercased(QString(source.fromName + QLatin1Char(' ') + source.fromEmail));
    document.to = text::lowercased(source.to);
    document.subject = text::lowercased(source.subject);
    document.free = document.subject + QLatin1Char('\n') + document.from + QLatin1Char('\n')
                    + text::lowercased(source.preview) + QLatin1Char('\n') + text::lowercased(source.bodyText)
                    + QLatin1Char('\n') + document.to;
    return document;
}

QHash<QString, MailSearchDocument> MailSearchCorpus::build(const QList<MailSearchSource> &sources)
{
    QHash<QString, MailSearchDocument> corpus;
    corpus.reserve(sources.size());
    for (const MailSearchSource &source : sources)
        corpus.insert(source.id, MailSearchDocument::make(source));
    return corpus;
}

MailSearchPredicate MailSearchPredicate::parse(const QString &query)
{
    return parse(query, Date::now(), Calendar::current());
}

MailSearchPredicate MailSearchPredicate::parse(const QString &query, Date now, const Calendar &calendar)
{
    MailSearchPredicate predicate;
    // Only U+0020 separates tokens; a tab stays inside its token.
    for (const QString &token : query.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype colon = token.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            predicate.freeText.append(text::lowercased(token));
            continue;
        }
        const QString key = text::lowercased(QStringView(token).first(colon));
        const QString value = token.sliced(colon + 1);
        const QString lowered = text::lowercased(value);
        if (key == u"from" || key == u"to" || key == u"subject") {
            if (value.isEmpty())
                continue;
            (key == u"from" ? predicate.from : key == u"to" ? predicate.to : predicate.subject) = lowered;
        } else if (key == u"is") {
            if (lowered == u"unread")
                predicate.requireUnread = true;
            else if (lowered == u"starred")
                predicate.requireStarred = true;
        } else if (key == u"has") {
            if (lowered.startsWith(u"attach"))
                predicate.requireAttachment = true;
        } else if (key == u"before" || key == u"older") {
            if (auto date = parseDate(value, now, calendar))
                predicate.before = date;
        } else if (key == u"after" || key == u"newer") {
            if (auto date = parseDate(value, now, calendar))
                predicate.after = date;
        } else {
            predicate.freeText.append(text::lowercased(token));
        }
    }
    return predicate;
}

std::optional<Date> MailSearchPredicate::parseDate(const QString &value, Date now, const Calendar &calendar)
{
    const QString text = trimmedSpacesAndTabs(value).toString();
    if (text.isEmpty())
        return std::nullopt;
    if (const auto unit = relativeUnit(text.back())) {
        if (const auto count = parseDecimalInteger(QStringView(text).chopped(1))) {
            // Moving back by the most negative count cannot be expressed.
            if (*count == std::numeric_limits<qint64>::min())
                return std::nullopt;
            return calendar.adding(*unit, -*count, now);
        }
    }
    return parseDay(text, calendar);
}

bool MailSearchPredicate::isEmpty() const
{
    return !from && !to && !subject && !before && !after && freeText.isEmpty() && !requireUnread && !requireStarred
           && !requireAttachment;
}

bool MailSearchPredicate::matches(const MailMessage &message) const
{
    if (from && !containsIgnoringCase(QString(message.fromName + QLatin1Char(' ') + message.fromEmail), *from))
        return false;
    if (to && !containsIgnoringCase(message.to, *to))
        return false;
    if (subject && !containsIgnoringCase(message.subject, *subject))
        return false;
    if ((requireUnread && !message.unread) || (requireStarred && !message.starred)
        || (requireAttachment && !message.hasAttachments))
        return false;
    if ((before && !(message.date < *before)) || (after && !(message.date > *after)))
        return false;
    const QString body = message.bodyText.value_or(QString());
    for (const QString &term : freeText) {
        const bool found = containsIgnoringCase(message.subject, term) || containsIgnoringCase(message.fromName, term)
                           || containsIgnoringCase(message.fromEmail, term) || containsIgnoringCase(message.preview, term)
                           || containsIgnoringCase(body, term) || containsIgnoringCase(message.to, term);
        if (!found)
            return false;
    }
    return true;
}

bool MailSearchPredicate::matches(const MailMessage &message, const MailSearchDocument &document) const
{
    return matches(document, message.unread, message.starred, message.hasAttachments, message.date);
}

bool MailSearchPredicate::matches(const MailSearchDocument &document, bool unread, bool starred, bool hasAttachments,
                                  Date date) const
{
    // The cheap tests first: most documents fail a flag or a date before any text is read.
    if ((requireUnread && !unread) || (requireStarred && !starred) || (requireAttachment && !hasAttachments))
        return false;
    if ((before && !(date < *before)) || (after && !(date > *after)))
        return false;
    if (from && !TextScan::containsText(document.from, *from))
        return false;
    if (to && !TextScan::containsText(document.to, *to))
        return false;
    if (subject && !TextScan::containsText(document.subject, *subject))
        return false;
    for (const QString &term : freeText) {
        if (!TextScan::containsText(document.free, term))
            return false;
    }
    return true;
}

std::optional<QString> MailSearchPredicate::matchSnippet(const MailMessage &message, qsizetype radius) const
{
    QStringList terms;
    for (const QString &term : freeText) {
        if (!term.isEmpty())
            terms.append(term);
    }
    if (terms.isEmpty())
        return std::nullopt;
    radius = std::max<qsizetype>(radius, 0);

    const QString texts[] = {message.subject, message.fromName, message.preview, message.bodyText.value_or(QString()),
                             message.to};
    for (const QString &text : texts) {
        qsizetype found = -1;
        qsizetype length = 0;
        for (const QString &term : terms) {
            found = text.indexOf(term, 0, Qt::CaseInsensitive);
            if (found >= 0) {
                length = term.size();
                break;
            }
        }
        if (found < 0)
            continue;
        const qsizetype start = graphemesBack(text, found, radius);
        const qsizetype end = graphemesForward(text, found + length, radius);
        const QString cleaned = text::trimmedWhitespaceAndNewlines(
            DisplayText::displayText(text.sliced(start, end - start), DisplayTextRole::body));
        if (cleaned.isEmpty())
            continue;
        return (start > 0 ? QStringLiteral("…") : QString()) + cleaned + (end < text.size() ? QStringLiteral("…") : QString());
    }
    return std::nullopt;
}

} // namespace tavix
