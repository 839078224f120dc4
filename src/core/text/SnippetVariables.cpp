/*
 * Replaces the {{...}} tokens of a text with values worked out from two names, a moment and a
 * calendar. The names are first reduced to something fit for a salutation, and the dates come from
 * formatters cached by locale and time zone behind one lock. The full table of values is built
 * before the replacement starts, and a text without "{{" returns before any of that work.
 */
#include "core/text/SnippetVariables.h"

#include "core/base/Regex.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <QHash>
#include <QStringList>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <mutex>

namespace tavix::SnippetVariables {

namespace {

// Both libraries hold UTF-16 in 16-bit units, so the buffer can be read as it is; the length is
// passed because the buffer need not end in a null.
QString qstring(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The three formatters of one locale and time zone, made once and shared.
class Formatters {
public:
    static QString format(const Calendar &calendar, Date moment, int which)
    {
        static std::mutex lock; // ICU formatters are not safe to share between threads unguarded
        static std::map<QString, std::unique_ptr<Formatters>> cache;
        // Held through the format call as well as the lookup, since the formatter is shared by all
        // callers with the same key.
        std::lock_guard guard(lock);
        // The key joins both parts, as in "en_US|Europe/Berlin"; a change of either makes a new
        // entry, and old ones stay for the life of the process.
        auto &entry = cache[calendar.localeId() + QLatin1Char('|') + calendar.timeZoneId()];
        if (!entry)
            entry = std::make_unique<Formatters>(calendar);
        const icu::DateFormat *formatter = entry->m_formats[which].get();
        // A formatter that could not be made gives an empty string, so its variable vanishes from
        // the text instead of staying as typed.
        if (!formatter)
            return QString();
        icu::UnicodeString result;
        // ICU counts dates in milliseconds since 1970, hence the factor.
        formatter->format(moment.unixSeconds() * 1000.0, result);
        return qstring(result);
    }

    explicit Formatters(const Calendar &calendar)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_formats[0].reset(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, calendar.locale()));
        m_formats[1].reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, calendar.locale()));
        m_formats[2] = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"EEEE"), calendar.locale(), status);
        if (U_FAILURE(status))
            m_formats[2].reset();
        for (auto &format : m_formats) {
            // ICU's factory functions may return null, and the weekday formatter is dropped above
            // when its creation fails.
            if (format)
                format->setTimeZone(calendar.timeZone());
        }
    }

private:
    std::unique_ptr<icu::DateFormat> m_formats[3];
};

// Indexes into m_formats, so the order must match the constructor.
enum Format { dateFormat = 0, timeFormat = 1, dayFormat = 2 };

// Splits after the first grapheme, so a letter and its combining accent stay together; "SMITH"
// becomes "Smith".
QString capitalised(const QString &word)
{
    const qsizetype first = text::graphemePrefixLength(word, 1);
    return text::uppercased(QStringView(word).first(first)) + text::lowercased(QStringView(word).sliced(first));
}

QString cleanName(const std::optional<QString> &raw)
{
    if (!raw)
        return QString();
    QString name = text::trimmedWhitespaceAndNewlines(*raw);
    if (name.isEmpty())
        return QString();
    // "Doe, Jane" gives the part before the comma.
    if (const qsizetype comma = name.indexOf(QLatin1Char(',')); comma >= 0)
        name = text::trimmedWhitespaceAndNewlines(QStringView(name).first(comma));
    if (const qsizetype bracket = name.indexOf(QLatin1Char('<')); bracket >= 0) {
        const QString display = trimmedOfAny(QStringView(name).first(bracket), u" \"'").toString();
        if (!display.isEmpty())
            return display;
        name = trimmedSpacesAndTabs(name.sliced(bracket + 1).remove(QLatin1Char('>'))).toString();
    }
    if (!name.contains(QLatin1Char('@')))
        return name;
    const QStringView firstPiece = firstNonEmptyPiece(name, u'@');
    const QString local = firstPiece.isEmpty() ? name : firstPiece.toString();
    // "john.smith-jr" gives "John Smith Jr".
    QStringList words;
    QString current;
    for (QChar c : local) {
        if (c == u'.' || c == u'_' || c == u'-' || c == u'+') {
            // Skipping empty pieces makes "ann..lee" two words, not three.
            if (!current.isEmpty())
                words.append(capitalised(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        words.append(capitalised(current));
    return words.join(QLatin1Char(' '));
}

QString firstName(const QString &name)
{
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

QString greeting(Date moment, const Calendar &calendar)
{
    // Both bounds of each range are inclusive, so 11:59 is still morning; the hours from 22 to 4
    // fall through to "Hello".
    const int hour = calendar.hour(moment);
    if (hour >= 5 && hour <= 11)
        return QStringLiteral("Good morning");
    if (hour >= 12 && hour <= 16)
        return QStringLiteral("Good afternoon");
    if (hour >= 17 && hour <= 21)
        return QStringLiteral("Good evening");
    return QStringLiteral("Hello");
}

} // namespace

QString expand(const QString &text, const std::optional<QString> &recipientName,
               const std::optional<QString> &senderName, Date now)
{
    // Tested here too, so that a plain snippet does not even ask for the current calendar.
    if (!text.contains(QLatin1String("{{")))
        return text;
    return expand(text, recipientName, senderName, now, Calendar::current());
}

QString expand(const QString &text, const std::optional<QString> &recipientName,
               const std::optional<QString> &senderName, Date now, const Calendar &calendar)
{
    // A plain snippet costs no name or date work.
    if (!text.contains(QLatin1String("{{")))
        return text;
    // Only letters and underscores form a name, so "{{name2}}" does not match and stays as typed.
    static const Regex token = Regex::compile(QStringLiteral("\\{\\{\\s*([A-Za-z_]+)\\s*\\}\\}"));

    const QString recipient = cleanName(recipientName);
    const QString sender = cleanName(senderName);
    const QString recipientFirst = firstName(recipient);
    // Keys must be lower case to be found by the lookup below. An unknown recipient becomes
    // "there", so "Hi {{firstname}}" reads "Hi there"; an unknown sender becomes empty.
    const QHash<QString, QString> values{
        {QStringLiteral("firstname"), recipientFirst.isEmpty() ? QStringLiteral("there") : recipientFirst},
        {QStringLiteral("name"), recipient.isEmpty() ? QStringLiteral("there") : recipient},
        {QStringLiteral("myname"), sender},
        {QStringLiteral("me"), firstName(sender)},
        {QStringLiteral("date"), Formatters::format(calendar, now, dateFormat)},
        {QStringLiteral("time"), Formatters::format(calendar, now, timeFormat)},
        {QStringLiteral("day"), Formatters::format(calendar, now, dayFormat)},
        {QStringLiteral("greeting"), greeting(now, calendar)},
    };
    return token.replaceAll(text, [&](const Regex::Match &match) {
        const auto value = values.constFind(match.captured(1).toLower());
        // An unknown name gives back the whole match, with its braces and inner spaces.
        return value != values.constEnd() ? value.value() : match.captured(0);
    });
}

} // namespace tavix::SnippetVariables
