/*
 * Turns a typed search query into a predicate of lower-cased terms, flags and date bounds, and
 * tests mail against it. A MailSearchMatcher folds the predicate's texts once, then tests either a
 * message itself or a MailSearchDocument prepared from it. A document joins the message's caseless
 * fields into one text, stored as UTF-8 where its grapheme breaks allow, and fieldEnds locates
 * each field in the units of the stored form. The predicate's own matches functions build a new
 * matcher on every call. matchSnippet works apart from these, on the message's raw texts.
 */
#include "core/mail/MailSearchPredicate.h"

#include "core/base/DecimalInteger.h"
#include "core/base/TextScan.h"
#include "core/text/DisplayText.h"
#include "core/text/HTMLText.h"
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

// The letter's case does not matter, so "30D" reads like "30d". An empty result sends parseDate on
// to the absolute day forms.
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
        // The fixed POSIX locale keeps the user's own locale from changing how the digits are
        // read.
        icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status))
            continue;
        format.setTimeZone(*icu::TimeZone::getGMT());
        // Strict reading refuses a day such as 2024-02-30, which lenient parsing would roll over
        // into March.
        format.setLenient(false);
        icu::ParsePosition position(0);
        const UDate parsed = format.parse(source, position);
        // ICU may stop before the end of the text: "2024-01-05x" parses up to the "x". Requiring
        // the index to reach the end refuses such leftovers.
        if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
            continue;
        // UTC has to match the GMT zone the fields were read in; a local zone could turn midnight
        // into the day before.
        const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(parsed), Qt::UTC).date();
        if (!day.isValid())
            continue;
        if (auto start = calendar.date(day.year(), day.month(), day.day()))
            return start;
    }
    return std::nullopt;
}

// Steps back over `count` grapheme boundaries so that a cut never splits a character, and stops at
// 0 when the text runs out: from 3 with a count of 10 gives 0. A count of 0 returns `from`
// unchanged.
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

// The mirror of graphemesBack: running out of text gives text.size(), which is a valid end for a
// slice.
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

// Flags and date are not taken along, so whoever matches a document has to supply them separately.
MailSearchSource MailSearchSource::of(const MailMessage &message)
{
    return MailSearchSource{.id = message.id,
                            .fromName = message.fromName,
                            .fromEmail = message.fromEmail,
                            .to = message.to,
                            .subject = message.subject,
                            .preview = message.preview,
                            .bodyText = message.bodyText,
                            .cc = message.cc};
}

CompactCaselessText::CompactCaselessText(const QString &key)
    : CompactCaselessText(key, text::hasPlainBreaks(key))
{
}

// Just one of m_utf8 and m_wide is filled, and m_isUtf8 says which. Offsets into the text count
// bytes or UTF-16 units accordingly.
CompactCaselessText::CompactCaselessText(const QString &key, bool plainBreaks)
    : m_isUtf8(plainBreaks)
{
    if (m_isUtf8) {
        // The conversion makes room for three bytes a unit; the corpus keeps every key for long.
        m_utf8 = key.toUtf8();
        m_utf8.squeeze();
    } else
        m_wide = key;
}

// The offsets must lie within the stored form and, for UTF-8, fall between characters, as
// fieldStart and fieldEnds do.
QString CompactCaselessText::toString(qsizetype start, qsizetype end) const
{
    return m_isUtf8 ? QString::fromUtf8(QByteArrayView(m_utf8).sliced(start, end - start))
                    : m_wide.sliced(start, end - start);
}

bool CompactCaselessText::holds(const text::CaselessNeedle &needle, qsizetype start, qsizetype end,
                                bool plainBreaks) const
{
    // `plainBreaks` is not needed here, since the UTF-8 form is taken only for a key whose breaks
    // are plain.
    if (m_isUtf8)
        return needle.foundInUtf8Key(QByteArrayView(m_utf8).sliced(start, end - start));
    return needle.foundInKey(QStringView(m_wide).sliced(start, end - start), plainBreaks);
}

namespace {

// The length in UTF-8 of a text without surrogates.
qsizetype utf8Length(QStringView text)
{
    // Counts what toUtf8 would write without converting: U+00E9 adds 2 and U+20AC adds 3. A
    // surrogate pair would count as 6 where UTF-8 takes 4, which would shift the end of every
    // later field.
    qsizetype length = 0;
    for (const QChar c : text)
        length += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    return length;
}

} // namespace

MailSearchDocument MailSearchDocument::make(const MailSearchSource &source)
{
    MailSearchDocument document;
    // Joined exactly as matches(const MailMessage &) joins them, so both ways of matching test a
    // from: value against the same text.
    const QString from = text::caselessKey(QString(source.fromName + QLatin1Char(' ') + source.fromEmail));
    // The order must follow MailSearchDocument::Field, because fieldEnds is filled by position and
    // read by enum value.
    const QString fields[fieldCount] = {text::caselessKey(source.subject),   text::caselessKey(source.fromName),
                                        text::caselessKey(source.fromEmail), text::caselessKey(source.preview),
                                        text::caselessKey(source.bodyText.toString()),  text::caselessKey(source.to),
                                        text::caselessKey(source.cc)};
    qsizetype length = 0;
    for (const QString &field : fields)
        length += field.size() + 1;
    QString free;
    free.reserve(length);
    // A NUL is a control character, so it leaves every field's edges grapheme boundaries.
    for (qsizetype i = 0; i < fieldCount; ++i) {
        free += fields[i];
        // Taken before the NUL is added, so it is the field's end and the NUL's position at once.
        // With the keys "hi" and "bob" first, the ends are 2 and 6, and "bob" starts at 3.
        document.fieldEnds[std::size_t(i)] = qint32(free.size());
        free += QChar(u'\0');
    }
    const bool freePlain = text::hasPlainBreaks(free);
    const bool fromPlain = text::hasPlainBreaks(from);
    // One flag serves both texts. A text kept wide has no plain breaks, so the flag is false
    // whenever the wide branch of CompactCaselessText::holds reads it for a document made here.
    document.plainBreaks = freePlain && fromPlain;
    document.from = CompactCaselessText(from, fromPlain);
    document.free = CompactCaselessText(free, freePlain);
    // The ends so far count UTF-16 units and must be recounted in bytes. If the first key is a
    // single two-byte character and the second is "bob", the ends 1 and 5 become 2 and 6.
    if (document.free.isUtf8()) {
        qsizetype end = 0;
        for (qsizetype i = 0; i < fieldCount; ++i) {
            end += utf8Length(fields[i]);
            document.fieldEnds[std::size_t(i)] = qint32(end);
            // Steps over the NUL, which takes one byte in UTF-8 too.
            ++end;
        }
    }
    return document;
}

qsizetype MailSearchDocument::fieldStart(Field field) const
{
    // A field starts just past the NUL that closes the one before it; the first has none before
    // it.
    return field == 0 ? 0 : qsizetype(fieldEnds[std::size_t(field - 1)]) + 1;
}

QString MailSearchDocument::fieldText(Field field) const
{
    return free.toString(fieldStart(field), fieldEnds[std::size_t(field)]);
}

// A run of neighbouring fields is searched in one pass over `free`, which is why the order of
// Field matters. `first` must not come after `last`.
bool MailSearchDocument::holds(const text::CaselessNeedle &needle, Field first, Field last) const
{
    // Only a needle holding a NUL could run from one field into the next; it is looked for in
    // each field alone.
    if (!needle.key().contains(QChar(u'\0')))
        return free.holds(needle, fieldStart(first), fieldEnds[std::size_t(last)], plainBreaks);
    for (qsizetype field = first; field <= last; ++field) {
        if (free.holds(needle, fieldStart(Field(field)), fieldEnds[std::size_t(field)], plainBreaks))
            return true;
    }
    return false;
}

QHash<QString, MailSearchDocument> MailSearchCorpus::build(const QList<MailSearchSource> &sources)
{
    // A token that no source can stop, so the build always ends whole.
    return *build(sources, std::stop_token());
}

std::optional<QHash<QString, MailSearchDocument>> MailSearchCorpus::build(const QList<MailSearchSource> &sources,
                                                                          std::stop_token stop)
{
    QHash<QString, MailSearchDocument> corpus;
    corpus.reserve(sources.size());
    for (const MailSearchSource &source : sources) {
        // Asked once per source, so a stop waits for at most the document being made. A stop that
        // comes after the last source still returns the whole corpus.
        if (stop.stop_requested())
            return std::nullopt;
        corpus.insert(source.id, MailSearchDocument::make(source));
    }
    return corpus;
}

namespace {

// An unset text stays unset, and the matcher then skips that test.
std::optional<text::CaselessNeedle> needleOf(const std::optional<QString> &text)
{
    return text ? std::optional<text::CaselessNeedle>(text::CaselessNeedle::forSearchTerm(*text)) : std::nullopt;
}

} // namespace

MailSearchMatcher::MailSearchMatcher(const MailSearchPredicate &predicate)
    : m_from(needleOf(predicate.from))
    , m_to(needleOf(predicate.to))
    , m_subject(needleOf(predicate.subject))
    , m_requireUnread(predicate.requireUnread)
    , m_requireStarred(predicate.requireStarred)
    , m_requireAttachment(predicate.requireAttachment)
    , m_before(predicate.before)
    , m_after(predicate.after)
{
    m_freeText.reserve(predicate.freeText.size());
    for (const QString &term : predicate.freeText)
        m_freeText.append(text::CaselessNeedle::forSearchTerm(term));
}

bool MailSearchMatcher::flagsAndDatesMatch(bool unread, bool starred, bool hasAttachments, Date date) const
{
    // A flag only narrows when it is required; there is no way to ask for read or unstarred mail.
    if ((m_requireUnread && !unread) || (m_requireStarred && !starred) || (m_requireAttachment && !hasAttachments))
        return false;
    // Both bounds are exclusive, so a message dated exactly at a bound fails. With a bound at the
    // start of a day, `before` ends with the previous day, and `after` begins just past that first
    // moment.
    return !(m_before && !(date < *m_before)) && !(m_after && !(date > *m_after));
}

bool MailSearchMatcher::matches(const MailMessage &message) const
{
    // The cheap tests first: most messages fail a flag or a date before any text is read.
    if (!flagsAndDatesMatch(message.unread, message.starred, message.hasAttachments, message.date))
        return false;
    if (m_from && !m_from->foundIn(QString(message.fromName + QLatin1Char(' ') + message.fromEmail)))
        return false;
    if ((m_to && !m_to->foundIn(message.to)) || (m_subject && !m_subject->foundIn(message.subject)))
        return false;
    // The body is read as a QString only for a term the short fields lack.
    std::optional<QString> body;
    // The converted body is kept across terms, so it is made at most once for a message.
    const auto inBody = [&](const text::CaselessNeedle &term) {
        if (!body)
            body = message.bodyText.toString();
        return term.foundIn(*body);
    };
    // Every term has to be found, but each may be found in a different field. The body comes last
    // in the chain so that a hit in a short field avoids the conversion.
    for (const text::CaselessNeedle &term : m_freeText) {
        const bool found = term.foundIn(message.subject) || term.foundIn(message.fromName)
                           || term.foundIn(message.fromEmail) || term.foundIn(message.preview)
                           || term.foundIn(message.to) || inBody(term);
        if (!found)
            return false;
    }
    return true;
}

// The document must have been made from this same message; the ids are not compared.
bool MailSearchMatcher::matches(const MailMessage &message, const MailSearchDocument &document) const
{
    return matches(document, message.unread, message.starred, message.hasAttachments, message.date);
}

bool MailSearchMatcher::matches(const MailSearchDocument &document, bool unread, bool starred, bool hasAttachments,
                                Date date) const
{
    if (!flagsAndDatesMatch(unread, starred, hasAttachments, date))
        return false;
    if (m_from && !document.from.holds(*m_from, document.plainBreaks))
        return false;
    if (m_to && !document.holds(*m_to, MailSearchDocument::toField, MailSearchDocument::toField))
        return false;
    if (m_subject && !document.holds(*m_subject, MailSearchDocument::subjectField, MailSearchDocument::subjectField))
        return false;
    for (const text::CaselessNeedle &term : m_freeText) {
        // The range ends at toField, which leaves Cc out, just as the test against the message
        // itself does.
        if (!document.holds(term, MailSearchDocument::subjectField, MailSearchDocument::toField))
            return false;
    }
    return true;
}

MailSearchPredicate MailSearchPredicate::parse(const QString &query)
{
    // The clock is read once, so all relative dates in one query count from the same moment.
    return parse(query, Date::now(), Calendar::current());
}

MailSearchPredicate MailSearchPredicate::parse(const QString &query, Date now, const Calendar &calendar)
{
    MailSearchPredicate predicate;
    // Only U+0020 separates tokens; a tab stays inside its token.
    for (const QString &token : query.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The first colon splits the token, so "subject:re:plan" looks for "re:plan" in the
        // subject.
        const qsizetype colon = token.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            predicate.freeText.append(text::lowercased(token));
            continue;
        }
        const QString key = text::lowercased(QStringView(token).first(colon));
        const QString value = token.sliced(colon + 1);
        const QString lowered = text::lowercased(value);
        if (key == u"from" || key == u"to" || key == u"subject") {
            // A bare "from:" is dropped; an earlier value of the same qualifier stays. Otherwise a
            // repeated qualifier overwrites, so "from:ann from:bob" keeps "bob".
            if (value.isEmpty())
                continue;
            (key == u"from" ? predicate.from : key == u"to" ? predicate.to : predicate.subject) = lowered;
        } else if (key == u"is") {
            // Any other value is ignored and does not become a free-text term.
            if (lowered == u"unread")
                predicate.requireUnread = true;
            else if (lowered == u"starred")
                predicate.requireStarred = true;
        } else if (key == u"has") {
            // A prefix test, so "has:attachment" and "has:attachments" work as well.
            if (lowered.startsWith(u"attach"))
                predicate.requireAttachment = true;
        } else if (key == u"before" || key == u"older") {
            // A value that is no date leaves an earlier bound in place.
            if (auto date = parseDate(value, now, calendar))
                predicate.before = date;
        } else if (key == u"after" || key == u"newer") {
            if (auto date = parseDate(value, now, calendar))
                predicate.after = date;
        } else {
            // An unknown key makes the whole token a term, colon included, so "10:30" can be
            // searched for.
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
    // A text that ends in a unit letter but has no whole number before it falls through to
    // parseDay.
    if (const auto unit = relativeUnit(text.back())) {
        if (const auto count = parseDecimalInteger(QStringView(text).chopped(1))) {
            // Moving back by the most negative count cannot be expressed.
            if (*count == std::numeric_limits<qint64>::min())
                return std::nullopt;
            // Counted from `now` itself, not from the start of a day: "2w" adds -2 weeks to it.
            return calendar.adding(*unit, -*count, now);
        }
    }
    return parseDay(text, calendar);
}

bool MailSearchPredicate::isEmpty() const
{
    // Each criterion of the predicate has to be listed here; one left out would make callers skip
    // its test.
    return !from && !to && !subject && !before && !after && freeText.isEmpty() && !requireUnread && !requireStarred
           && !requireAttachment;
}

bool MailSearchPredicate::matches(const MailMessage &message) const
{
    return MailSearchMatcher(*this).matches(message);
}

bool MailSearchPredicate::matches(const MailMessage &message, const MailSearchDocument &document) const
{
    return MailSearchMatcher(*this).matches(message, document);
}

bool MailSearchPredicate::matches(const MailSearchDocument &document, bool unread, bool starred, bool hasAttachments,
                                  Date date) const
{
    return MailSearchMatcher(*this).matches(document, unread, starred, hasAttachments, date);
}

std::optional<QString> MailSearchPredicate::matchSnippet(const MailMessage &message, qsizetype radius) const
{
    QStringList terms;
    for (const QString &term : freeText) {
        // An empty term would be found at the start of every text.
        if (!term.isEmpty())
            terms.append(term);
    }
    if (terms.isEmpty())
        return std::nullopt;
    radius = std::max<qsizetype>(radius, 0);

    // The order decides which text gives the excerpt. The sender address and Cc are not looked at,
    // so a message that matches only there gives none.
    const QString texts[] = {message.subject, message.fromName, message.preview, message.bodyText.value_or(QString()),
                             message.to};
    for (const QString &text : texts) {
        qsizetype found = -1;
        qsizetype length = 0;
        for (const QString &term : terms) {
            // Searches the raw text, since the position found is used to slice it. Terms are tried
            // in query order, so for "plan budget" the text "budget plan" is cut around "plan".
            found = text.indexOf(term, 0, Qt::CaseInsensitive);
            if (found >= 0) {
                length = term.size();
                break;
            }
        }
        if (found < 0)
            continue;
        // With radius 3, "plan" at 7 in "budget plan 2024" gives start 4 and end 14, so the slice
        // is "et plan 20", cut on both sides.
        const qsizetype start = graphemesBack(text, found, radius);
        const qsizetype end = graphemesForward(text, found + length, radius);
        // These fields are text ("Bob <bob@example.test>", "a<b"); only a body that is a whole
        // HTML document has tags to take out.
        const DisplayTextRole role = HTMLText::looksLikeHTML(text) ? DisplayTextRole::body : DisplayTextRole::plainText;
        const QString cleaned =
            text::trimmedWhitespaceAndNewlines(DisplayText::displayText(text.sliced(start, end - start), role));
        // Cleaning can leave nothing, and then the next text gets its turn.
        if (cleaned.isEmpty())
            continue;
        return (start > 0 ? QStringLiteral("…") : QString()) + cleaned + (end < text.size() ? QStringLiteral("…") : QString());
    }
    return std::nullopt;
}

} // namespace tavix
