#include "core/text/MessageRowText.h"

#include "core/text/DisplayText.h"
#include "core/text/MessagePreview.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <QCache>
#include <QHashFunctions>
#include <QMutex>
#include <QMutexLocker>
#include <QTimeZone>

namespace tavix {

namespace {
using MessageRowText::AddressEntry;

const QString unknownSender = QStringLiteral("(Unknown sender)");
const QString noSubject = QStringLiteral("(No subject)");
const QString toPrefix = QStringLiteral("To: ");
const QString me = QStringLiteral("me");
const QString undisclosedRecipients = QStringLiteral("undisclosed recipients");

constexpr qsizetype rowCacheLimit = 5000;

// The process-wide row cache. Entries are never updated: a changed name, subject or preview gives
// a new key, and the old entry ages out when the cache is full.
class RowDisplayCache {
public:
    std::optional<MailRowDisplay> find(const QString &key)
    {
        QMutexLocker locker(&m_mutex);
        if (const MailRowDisplay *box = m_cache.object(key))
            return *box;
        return std::nullopt;
    }
    void insert(const QString &key, const MailRowDisplay &display)
    {
        QMutexLocker locker(&m_mutex);
        m_cache.insert(key, new MailRowDisplay(display));
    }

private:
    QMutex m_mutex;
    QCache<QString, MailRowDisplay> m_cache{rowCacheLimit};
};

RowDisplayCache &rowCache()
{
    static RowDisplayCache cache;
    return cache;
}

QString hashText(const QString &text)
{
    // The key holds hashes of the source texts, not the texts; the seed is per process.
    return QString::number(static_cast<qint64>(qHash(text, QHashSeed::globalSeed())));
}

QString rowKey(const MailMessage &message)
{
    return message.id + u'#' + hashText(message.fromName) + u'#' + hashText(message.subject) + u'#' +
           hashText(message.preview);
}

} // namespace

namespace MessageRowText {

QString makeListTitle(const QString &fromName, const QString &fromEmail)
{
    const QString name = text::trimmedWhitespaceAndNewlines(
        DisplayText::displayText(fromName, DisplayTextRole::header));
    if (!name.isEmpty())
        return name;
    const QString email = text::trimmedWhitespaceAndNewlines(fromEmail);
    if (!email.isEmpty())
        return email;
    return unknownSender;
}

QString makeEmailTitle(const QString &subject)
{
    const QString title = text::trimmedWhitespaceAndNewlines(
        DisplayText::displayText(subject, DisplayTextRole::header));
    return title.isEmpty() ? noSubject : title;
}

QString makeDisplayPreview(const QString &preview, const QString &subject)
{
    const QString usable = MessagePreview::looksLikeTransportHeaders(preview) ? QString() : preview;
    const QString cleaned = text::trimmedWhitespaceAndNewlines(DisplayText::displayText(usable, DisplayTextRole::plainText));
    if (!cleaned.isEmpty())
        return cleaned;
    const QString title = makeEmailTitle(subject);
    return title == noSubject ? QString() : title;
}

QString initialsOf(const QString &text)
{
    const QStringList pieces = text.split(u' ', Qt::SkipEmptyParts);
    QString result;
    if (pieces.size() >= 2)
        result = text::graphemePrefix(pieces[0], 1) + text::graphemePrefix(pieces[1], 1);
    else
        result = text::graphemePrefix(text, 2);
    return text::uppercased(result);
}

QList<AddressEntry> addressList(const QString &header)
{
    QStringList pieces;
    QString current;
    bool inQuotes = false;
    int depth = 0;
    for (const QChar c : header) {
        if (c == u'"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && c == u'<') {
            ++depth;
        } else if (!inQuotes && c == u'>') {
            if (depth > 0)
                --depth;
        } else if (!inQuotes && depth == 0 && c == u',') {
            pieces.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    pieces.append(current);

    QList<AddressEntry> entries;
    for (const QString &raw : std::as_const(pieces)) {
        const QString piece = text::trimmedWhitespaceAndNewlines(raw);
        if (piece.isEmpty())
            continue;
        const qsizetype open = piece.indexOf(u'<');
        const qsizetype close = piece.lastIndexOf(u'>');
        if (open >= 0 && close > open) {
            AddressEntry entry;
            entry.email = text::trimmedWhitespaceAndNewlines(QStringView(piece).sliced(open + 1, close - open - 1));
            entry.name = trimmedOfAny(QStringView(piece).first(open), u" \"").toString();
            if (!entry.name.isEmpty() || !entry.email.isEmpty())
                entries.append(entry);
        } else if (piece.contains(u'@')) {
            entries.append(AddressEntry{.name = QString(), .email = piece});
        }
    }
    return entries;
}

QList<AddressEntry> otherAddresses(const QString &header, const QString &own)
{
    QList<AddressEntry> result;
    for (const AddressEntry &entry : addressList(header)) {
        const QString email = text::lowercased(text::trimmedWhitespaceAndNewlines(entry.email));
        const bool keep = own.isEmpty() ? (!email.isEmpty() || !entry.name.isEmpty()) : email != own;
        if (keep)
            result.append(entry);
    }
    return result;
}

QString addressLabel(const AddressEntry &entry)
{
    const QString name = text::trimmedWhitespaceAndNewlines(entry.name);
    const QString email = text::trimmedWhitespaceAndNewlines(entry.email);
    if (!name.isEmpty() && !text::caseInsensitiveEqual(name, email))
        return name;
    if (!email.isEmpty())
        return email;
    if (!name.isEmpty())
        return name;
    return undisclosedRecipients;
}

} // namespace MessageRowText

QString MailListParty::title() const
{
    return isRecipientList ? toPrefix + label : label;
}

QString MailListParty::initials() const
{
    return MessageRowText::initialsOf(primaryName);
}

MailRowDisplay rowDisplay(const MailMessage &message)
{
    const QString key = rowKey(message);
    if (auto cached = rowCache().find(key))
        return *cached;
    // Two threads missing together both compute and store the same value.
    const MailRowDisplay display{
        .listTitle = MessageRowText::makeListTitle(message.fromName, message.fromEmail),
        .emailTitle = MessageRowText::makeEmailTitle(message.subject),
        .preview = MessageRowText::makeDisplayPreview(message.preview, message.subject),
    };
    rowCache().insert(key, display);
    return display;
}

QString listTitle(const MailMessage &message)
{
    return rowDisplay(message).listTitle;
}

QString emailTitle(const MailMessage &message)
{
    return rowDisplay(message).emailTitle;
}

QString displayPreview(const MailMessage &message)
{
    return rowDisplay(message).preview;
}

QString initials(const MailMessage &message)
{
    return MessageRowText::initialsOf(listTitle(message));
}

MailListParty listParty(const MailMessage &message, const QString &accountEmail)
{
    using namespace MessageRowText;
    const QString own = text::lowercased(text::trimmedWhitespaceAndNewlines(accountEmail));
    const bool ownArchived = message.folder == MailFolder::archive && !own.isEmpty() &&
                             text::lowercased(text::trimmedWhitespaceAndNewlines(message.fromEmail)) == own;
    const bool showsRecipients =
        message.folder == MailFolder::sent || message.folder == MailFolder::drafts || ownArchived;
    if (!showsRecipients) {
        const QString title = listTitle(message);
        return MailListParty{.label = title, .isRecipientList = false, .primaryName = title};
    }

    QList<AddressEntry> others = otherAddresses(message.to, own);
    if (others.isEmpty())
        others = otherAddresses(message.cc, own);
    if (!others.isEmpty()) {
        QStringList labels;
        for (const AddressEntry &entry : std::as_const(others))
            labels.append(addressLabel(entry));
        return MailListParty{.label = labels.join(QStringLiteral(", ")), .isRecipientList = true, .primaryName = labels.first()};
    }
    const bool wentOnlyToSelf = !addressList(message.to).isEmpty() || !addressList(message.cc).isEmpty();
    const QString label = wentOnlyToSelf ? me : undisclosedRecipients;
    return MailListParty{.label = label, .isRecipientList = true, .primaryName = label};
}

namespace {

// Some locales (the C locale among them) put seconds into their short time style; a list row
// shows hours and minutes only, so the seconds field and the separator before it are dropped.
QString hoursAndMinutesPattern(const QLocale &locale)
{
    const QString pattern = locale.timeFormat(QLocale::ShortFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out.append(c);
            continue;
        }
        if (quoted || c != u's') {
            out.append(c);
            continue;
        }
        while (i + 1 < pattern.size() && pattern.at(i + 1) == u's')
            ++i;
        if (!out.isEmpty() && (out.back() == u':' || out.back() == u'.'))
            out.chop(1);
    }
    return out.trimmed();
}

} // namespace

QString messageListTimestamp(Date date)
{
    return messageListTimestamp(date, QDateTime::currentDateTime(), QLocale());
}

QString messageListTimestamp(Date date, const QDateTime &now, const QLocale &locale)
{
    const QDateTime local = date.toDateTime().toTimeZone(now.timeZone());
    const QDate day = local.date();
    const QDate today = now.date();
    if (day == today)
        return locale.toString(local.time(), hoursAndMinutesPattern(locale));
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // Qt has no skeleton formats: the locale's short date pattern tells whether the day or the
    // month comes first.
    const QString shortPattern = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype dayAt = shortPattern.indexOf(u'd');
    const qsizetype monthAt = shortPattern.indexOf(u'M');
    const bool dayFirst = dayAt >= 0 && monthAt >= 0 && dayAt < monthAt;
    QString pattern;
    if (day.year() == today.year())
        pattern = dayFirst ? QStringLiteral("d MMM") : QStringLiteral("MMM d");
    else
        pattern = dayFirst ? QStringLiteral("d MMM yy") : QStringLiteral("MMM d, yy");
    return locale.toString(day, pattern);
}

} // namespace tavix
