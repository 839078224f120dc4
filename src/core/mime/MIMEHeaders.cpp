// Header blocks and header parameters of incoming messages and their parts.

#include "core/text/MIMECharsets.h"
#include "core/mime/MIMEParser.h"
#include "core/base/Regex.h"
#include "core/base/TextScan.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"


#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <utility>

namespace tavix::MIMEParser {
namespace {

// Every character but letters and digits escaped, so a parameter name is matched literally.
QString escapedForPattern(QStringView name)
{
    QString escaped;
    for (const QChar c : name) {
        if (!c.isLetterOrNumber())
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

// `name="value"` and `name=value`, matched without case.
struct ParameterPatterns {
    Regex quoted;
    Regex bare;
};

ParameterPatterns compileParameterPatterns(QStringView name)
{
    const QString escaped = escapedForPattern(name);
    return {Regex::compile(QString(escaped + u"=\"([^\"]+)\""), Regex::Option::CaseInsensitive),
            Regex::compile(QString(escaped + u"=([^;\\s]+)"), Regex::Option::CaseInsensitive)};
}

ParameterPatterns parameterPatterns(QStringView name)
{
    // The parameters every part is asked for skip the shared pattern cache and its lock.
    static const std::array<std::pair<QStringView, ParameterPatterns>, 4> kFrequent{{
        {u"charset", compileParameterPatterns(u"charset")},
        {u"boundary", compileParameterPatterns(u"boundary")},
        {u"name", compileParameterPatterns(u"name")},
        {u"filename", compileParameterPatterns(u"filename")},
    }};
    for (const auto &[frequent, patterns] : kFrequent) {
        if (frequent == name)
            return patterns;
    }
    return compileParameterPatterns(name);
}

// QString::toLower, letter by letter for the ASCII names nearly every header has.
QString lowered(QString text)
{
    if (TextScan::highestUnit(text) >= 0x80)
        return std::move(text).toLower();
    for (QChar &c : text)
        c = asciiLowercase(c);
    return text;
}

// What the two patterns of parameter() find in ASCII, where matching without case is ASCII's:
// the first `name="..."` with a non-empty value, else the first `name=` followed by characters
// other than ";" and white space.
std::optional<QString> asciiParameter(QStringView name, QStringView value)
{
    // Each occurrence of `name=` ends at an "=", which header values hold few of: one walk goes from
    // one "=" to the next and compares the name only before each, rather than at every position. A
    // quoted value anywhere wins, so the first bare one is held until the walk ends.
    const qsizetype length = name.size();
    const char16_t *units = value.utf16();
    const qsizetype size = value.size();
    std::optional<QStringView> bare;
    for (qsizetype equals = length; equals < size; ++equals) {
        if (units[equals] != u'=')
            continue;
        const qsizetype at = equals - length;
        qsizetype k = 0;
        while (k < length && asciiLowercase(units[at + k]) == asciiLowercase(name[k].unicode()))
            ++k;
        if (k < length)
            continue;
        const qsizetype start = equals + 1;
        if (start < size && units[start] == u'"') {
            const qsizetype close = value.indexOf(u'"', start + 1);
            if (close > start + 1)
                return value.sliced(start + 1, close - start - 1).toString();
        }
        if (!bare) {
            qsizetype end = start;
            while (end < size && units[end] != u';' && !text::isWhitespaceOrNewline(value[end]))
                ++end;
            if (end > start)
                bare = value.sliced(start, end - start);
        }
    }
    if (bare)
        return trimmedOfAny(*bare, u"\"'").toString();
    return std::nullopt;
}

// "%XX" escapes to bytes; a "%" without two hex digits stays.
QByteArray percentDecoded(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto high = (bytes[i] == '%' && i + 2 < bytes.size()) ? hexDigitValue(static_cast<uint8_t>(bytes[i + 1]))
                                                                      : std::nullopt;
        const auto low = high ? hexDigitValue(static_cast<uint8_t>(bytes[i + 2])) : std::nullopt;
        if (high && low) {
            out.append(static_cast<char>(*high * 16 + *low));
            i += 2;
        } else {
            out.append(bytes[i]);
        }
    }
    return out;
}

struct RawParameter {
    QString attribute; // lower case
    QString value;     // without surrounding quotes
};

// The "attribute=value" pairs after the first ";"; a quoted value keeps its spaces and loses its
// escapes (RFC 2045 5.1), a bare one is trimmed.
QList<RawParameter> rawParameters(QStringView headerValue)
{
    QList<RawParameter> parameters;
    const qsizetype size = headerValue.size();
    qsizetype i = headerValue.indexOf(u';');
    while (i >= 0 && i < size) {
        ++i; // past the ";"
        const qsizetype attributeStart = i;
        while (i < size && headerValue[i] != u'=' && headerValue[i] != u';')
            ++i;
        if (i >= size || headerValue[i] == u';')
            continue; // no value: not a parameter
        const QString attribute =
            text::trimmedWhitespaceAndNewlines(headerValue.sliced(attributeStart, i - attributeStart)).toLower();
        ++i; // past the "="
        while (i < size && isSpaceOrTab(headerValue[i]))
            ++i;
        QString value;
        if (i < size && headerValue[i] == u'"') {
            for (++i; i < size && headerValue[i] != u'"'; ++i) {
                if (headerValue[i] == u'\\' && i + 1 < size)
                    ++i;
                value += headerValue[i];
            }
            i = headerValue.indexOf(u';', i);
        } else {
            const qsizetype valueStart = i;
            i = headerValue.indexOf(u';', i);
            const qsizetype valueEnd = i >= 0 ? i : size;
            const QStringView bare = headerValue.sliced(valueStart, valueEnd - valueStart);
            value = trimmedOfAny(text::trimmedWhitespaceAndNewlinesView(bare), u"\"'").toString();
        }
        if (!attribute.isEmpty())
            parameters.append({attribute, value});
    }
    return parameters;
}

// "charset'language'%XX..." of RFC 2231 section 4; the charset is empty when the quotes are
// missing or it was left out.
QByteArray extendedValueBytes(QStringView value, QString *charset)
{
    const qsizetype first = value.indexOf(u'\'');
    const qsizetype second = first >= 0 ? value.indexOf(u'\'', first + 1) : -1;
    if (second < 0)
        return percentDecoded(value);
    if (charset)
        *charset = value.first(first).toString();
    return percentDecoded(value.sliced(second + 1));
}

} // namespace

namespace {

// Whether an ASCII field name, as written, lowers to `lowerName` (lower-case ASCII).
bool asciiLowersTo(QStringView name, QStringView lowerName, bool prefix)
{
    if (prefix ? name.size() < lowerName.size() : name.size() != lowerName.size())
        return false;
    for (qsizetype i = 0; i < lowerName.size(); ++i) {
        if (asciiLowercase(name[i]) != lowerName[i])
            return false;
    }
    return true;
}

// The fields kept: every one, or the Content- fields and those named.
struct FieldFilter {
    bool all = true;
    std::span<const QStringView> names;

    bool keeps(QStringView name) const
    {
        if (all)
            return true;
        // A name outside ASCII is lowered as the map's keys are, once for every comparison.
        if (TextScan::highestUnit(name) >= 0x80) {
            const QString key = lowered(name.toString());
            return key.startsWith(u"content-")
                || std::any_of(names.begin(), names.end(), [&key](QStringView each) { return key == each; });
        }
        if (asciiLowersTo(name, u"content-", true))
            return true;
        return std::any_of(names.begin(), names.end(),
                           [name](QStringView each) { return asciiLowersTo(name, each, false); });
    }
};

// Each field that `slotOf` gives a slot (0 or more) for handed to `store` with its name, slot and
// unfolded, trimmed value, in order; the others are passed over without building their values. A
// value on one line, the usual case, is trimmed straight from the text; only a folded one is built
// up first.
template <typename SlotOf, typename Store>
void readFields(QStringView text, SlotOf slotOf, Store store)
{
    QStringView name;
    int slot = -1;
    QStringView firstLine;
    QString folded;
    bool isFolded = false;
    auto flush = [&]() {
        if (!name.isEmpty() && slot >= 0)
            store(name, slot, text::trimmedWhitespaceAndNewlines(isFolded ? QStringView(folded) : firstLine));
    };
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = text.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.isEmpty() && isSpaceOrTab(line.front()) && !name.isEmpty()) {
            if (slot >= 0) {
                if (!isFolded) {
                    folded = firstLine.toString();
                    isFolded = true;
                }
                folded += u' ';
                folded += trimmedSpacesAndTabs(line);
            }
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        flush();
        name = trimmedSpacesAndTabs(line.first(colon));
        slot = slotOf(name);
        firstLine = line.sliced(colon + 1);
        isFolded = false;
    }
    flush();
}

HeaderMap parseHeaders(QStringView text, FieldFilter filter)
{
    HeaderMap headers;
    readFields(
        text, [&filter](QStringView name) { return filter.keeps(name) ? 0 : -1; },
        [&headers](QStringView name, int, QString value) { headers.insert(lowered(name.toString()), std::move(value)); });
    return headers;
}

// The Content- fields a part's parse reads, in the order of PartFields' members.
constexpr std::array<QStringView, 4> kPartFieldNames{u"content-type", u"content-transfer-encoding",
                                                     u"content-disposition", u"content-id"};
constexpr int kOtherContentField = int(kPartFieldNames.size());

// The slot of a part's field: its index in kPartFieldNames, kOtherContentField for any other
// Content- field, -1 for the rest. Names are compared as parseHeaders' map keys are lowered.
int partFieldSlot(QStringView name)
{
    if (TextScan::highestUnit(name) >= 0x80) {
        const QString key = lowered(name.toString());
        if (!key.startsWith(u"content-"))
            return -1;
        const auto found = std::find(kPartFieldNames.begin(), kPartFieldNames.end(), QStringView(key));
        return int(found - kPartFieldNames.begin());
    }
    if (!asciiLowersTo(name, u"content-", true))
        return -1;
    for (int slot = 0; slot < kOtherContentField; ++slot) {
        if (asciiLowersTo(name, kPartFieldNames[size_t(slot)], false))
            return slot;
    }
    return kOtherContentField;
}

} // namespace

PartFields parsePartFields(QStringView text)
{
    PartFields fields;
    const std::array<std::optional<QString> *, 4> slots{&fields.contentType, &fields.transferEncoding,
                                                        &fields.disposition, &fields.contentId};
    // Of repeated names the last wins, as in the map.
    readFields(text, partFieldSlot, [&](QStringView, int slot, QString value) {
        fields.anyContentField = true;
        if (slot < kOtherContentField)
            *slots[size_t(slot)] = std::move(value);
    });
    return fields;
}

PartFields partFieldsOf(const HeaderMap &headers)
{
    PartFields fields{headerValue(headers, u"content-type"), headerValue(headers, u"content-transfer-encoding"),
                      headerValue(headers, u"content-disposition"), headerValue(headers, u"content-id"), false};
    // The map is walked only when none of the four is there, which nearly every part has one of.
    fields.anyContentField = fields.contentType || fields.transferEncoding || fields.disposition || fields.contentId;
    for (auto it = headers.cbegin(); it != headers.cend() && !fields.anyContentField; ++it)
        fields.anyContentField = it.key().startsWith(u"content-");
    return fields;
}

HeaderMap parseHeaders(QStringView text)
{
    return parseHeaders(text, FieldFilter{});
}

HeaderMap parseContentHeaders(QStringView text)
{
    return parseHeaders(text, FieldFilter{.all = false, .names = {}});
}

HeaderMap parseContentHeaders(QStringView text, std::span<const QStringView> names)
{
    return parseHeaders(text, FieldFilter{.all = false, .names = names});
}

std::optional<QString> headerValue(const HeaderMap &headers, QStringView name)
{
    // The names asked for are lower-case ASCII nearly always, and are looked up as they are, with
    // no lowered copy made.
    const bool lower = std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() >= 0x80 || (c.unicode() >= u'A' && c.unicode() <= u'Z');
    });
    const auto found = headers.constFind(lower ? QString::fromRawData(name.data(), name.size()) : name.toString().toLower());
    if (found == headers.constEnd())
        return std::nullopt;
    return found.value();
}

QString mainType(QStringView contentType)
{
    // Lowering maps character by character and makes no ";", space or tab, so the type is cut out
    // first and only it is lowered.
    const qsizetype semicolon = contentType.indexOf(u';');
    return lowered(trimmedSpacesAndTabs(semicolon >= 0 ? contentType.first(semicolon) : contentType).toString());
}

std::optional<QString> parameter(QStringView name, QStringView value)
{
    if (TextScan::highestUnit(value) < 0x80 && TextScan::highestUnit(name) < 0x80)
        return asciiParameter(name, value);
    const ParameterPatterns patterns = parameterPatterns(name);
    if (const auto match = patterns.quoted.firstMatch(value))
        return match->captured(1);
    if (const auto match = patterns.bare.firstMatch(value))
        return trimmedOfAny(match->captured(1), u"\"'").toString();
    return std::nullopt;
}

std::optional<QString> extendedParameter(QStringView name, QStringView value)
{
    if (!value.contains(u'*'))
        return std::nullopt;
    const QString single = name.toString().toLower() + u'*';
    struct Section {
        QString value;
        bool encoded;
    };
    std::map<int, Section> sections;
    for (const RawParameter &parameter : rawParameters(value)) {
        if (parameter.attribute == single) {
            QString charset;
            const QByteArray bytes = extendedValueBytes(parameter.value, &charset);
            return charset.isEmpty() ? MIMECharsets::stringFrom(bytes) : MIMECharsets::stringFrom(bytes, charset);
        }
        if (!parameter.attribute.startsWith(single))
            continue;
        // "name*N" or "name*N*": section N, percent-encoded when it ends in "*" (RFC 2231 3, 4.1).
        QStringView rest = QStringView(parameter.attribute).sliced(single.size());
        const bool encoded = rest.endsWith(u'*');
        if (encoded)
            rest.chop(1);
        bool ok = false;
        const int index = rest.size() <= 3 ? rest.toInt(&ok) : -1;
        if (ok && index >= 0 && rest.front().isDigit())
            sections.try_emplace(index, Section{parameter.value, encoded});
    }
    if (sections.empty() || sections.begin()->first != 0)
        return std::nullopt;

    QString charset;
    QByteArray bytes;
    int expected = 0;
    for (const auto &[index, section] : sections) {
        if (index != expected++)
            break; // a gap ends the value
        if (!section.encoded)
            bytes += section.value.toUtf8();
        else if (index == 0)
            bytes += extendedValueBytes(section.value, &charset);
        else
            bytes += percentDecoded(section.value);
    }
    return charset.isEmpty() ? MIMECharsets::stringFrom(bytes) : MIMECharsets::stringFrom(bytes, charset);
}

std::optional<QString> parameterInEitherForm(QStringView name, QStringView value)
{
    if (auto extended = extendedParameter(name, value))
        return extended;
    return parameter(name, value);
}

std::optional<QString> filenameFromFields(const std::optional<QString> &disposition,
                                         const std::optional<QString> &contentType)
{
    if (disposition) {
        if (auto name = parameterInEitherForm(u"filename", *disposition))
            return name;
    }
    if (contentType) {
        for (const QStringView key : {u"name", u"filename"}) {
            if (auto name = parameterInEitherForm(key, *contentType))
                return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> filenameFromHeaders(const HeaderMap &headers)
{
    return filenameFromFields(headerValue(headers, u"content-disposition"), headerValue(headers, u"content-type"));
}

QString defaultFilename(QStringView mimeType)
{
    static const std::array<std::pair<QStringView, QStringView>, 13> kNames{{
        {u"image/jpeg", u"image.jpg"},
        {u"image/jpg", u"image.jpg"},
        {u"image/png", u"image.png"},
        {u"image/gif", u"image.gif"},
        {u"image/webp", u"image.webp"},
        {u"application/pdf", u"document.pdf"},
        {u"text/plain", u"attachment.txt"},
        {u"text/html", u"attachment.html"},
        {u"text/csv", u"attachment.csv"},
        {u"text/calendar", u"calendar.ics"},
        {u"text/rfc822-headers", u"headers.txt"},
        {u"text/vcard", u"contact.vcf"},
        {u"text/x-vcard", u"contact.vcf"},
    }};
    for (const auto &[type, name] : kNames) {
        if (type == mimeType)
            return name.toString();
    }
    // Any other text opens in a text editor under this name.
    if (mimeType.startsWith(u"text/"))
        return QStringLiteral("attachment.txt");
    return QStringLiteral("attachment");
}

} // namespace tavix::MIMEParser
