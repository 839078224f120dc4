#pragma once

// A second reading of what the sanitiser writes, by the HTML tokenizer's rules and written apart
// from the sanitiser's own reader, to check it against: strict and small, it refuses whatever it
// would have to guess about. The markup is read twice: as in the body of a page, where style,
// xmp, textarea and title hold text up to their own end tags, and as where the browser does not
// switch to text for them (inside SVG or MathML, or where the tree builder ignores the start tag).
// Both readings must find the same tags, none of them may run, frame, submit or navigate, and the
// markup must end outside every tag and element of text, so that the document around it reads on.
// Header only and Qt Core only, so that the fuzz programs can use it too.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tavix::test::MarkupOracle {

struct Attribute {
    QString name;
    QString value; // character references left as written
};

struct Tag {
    bool end = false;
    QString name;
    QList<Attribute> attributes;

    bool operator==(const Tag &other) const
    {
        if (end != other.end || name != other.name || attributes.size() != other.attributes.size())
            return false;
        for (qsizetype i = 0; i < attributes.size(); ++i) {
            if (attributes[i].name != other.attributes[i].name || attributes[i].value != other.attributes[i].value)
                return false;
        }
        return true;
    }
};

struct Reading {
    QList<Tag> tags;
    QString problem; // empty when the markup read cleanly
};

enum class TextElements { switchToText, readAsMarkup };

namespace detail {

inline bool whitespace(QChar c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}

inline bool letter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

inline QChar lower(QChar c)
{
    return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c;
}

// The tokenizer's states for one tag, from the character after "<" or "</".
enum class State {
    tagName,
    beforeAttributeName,
    attributeName,
    afterAttributeName,
    beforeAttributeValue,
    doubleQuoted,
    singleQuoted,
    unquoted,
    afterQuotedValue,
    selfClosing
};

// Reads one tag; `at` ends after its ">". False when the input ends inside it.
inline bool readTag(QStringView html, qsizetype &at, Tag &tag)
{
    State state = State::tagName;
    Attribute attribute;
    bool inAttribute = false;
    const auto finishAttribute = [&] {
        if (inAttribute)
            tag.attributes.append(attribute);
        attribute = {};
        inAttribute = false;
    };
    while (at < html.size()) {
        const QChar c = html[at++];
        switch (state) {
        case State::tagName:
            if (whitespace(c))
                state = State::beforeAttributeName;
            else if (c == u'/')
                state = State::selfClosing;
            else if (c == u'>')
                return true;
            else
                tag.name += c == QChar(0) ? QChar(0xFFFD) : lower(c);
            break;
        case State::beforeAttributeName:
            if (whitespace(c))
                break;
            if (c == u'/' || c == u'>') {
                --at;
                state = State::afterAttributeName;
                break;
            }
            finishAttribute();
            inAttribute = true;
            if (c == u'=') {
                attribute.name += c;
                state = State::attributeName;
            } else {
                --at;
                state = State::attributeName;
            }
            break;
        case State::attributeName:
            if (whitespace(c) || c == u'/' || c == u'>') {
                --at;
                state = State::afterAttributeName;
            } else if (c == u'=') {
                state = State::beforeAttributeValue;
            } else {
                attribute.name += c == QChar(0) ? QChar(0xFFFD) : lower(c);
            }
            break;
        case State::afterAttributeName:
            if (whitespace(c))
                break;
            if (c == u'/') {
                state = State::selfClosing;
            } else if (c == u'=') {
                state = State::beforeAttributeValue;
            } else if (c == u'>') {
                finishAttribute();
                return true;
            } else {
                finishAttribute();
                inAttribute = true;
                --at;
                state = State::attributeName;
            }
            break;
        case State::beforeAttributeValue:
            if (whitespace(c))
                break;
            if (c == u'"') {
                state = State::doubleQuoted;
            } else if (c == u'\'') {
                state = State::singleQuoted;
            } else if (c == u'>') {
                finishAttribute();
                return true;
            } else {
                --at;
                state = State::unquoted;
            }
            break;
        case State::doubleQuoted:
        case State::singleQuoted:
            if (c == (state == State::doubleQuoted ? u'"' : u'\''))
                state = State::afterQuotedValue;
            else
                attribute.value += c;
            break;
        case State::unquoted:
            if (whitespace(c)) {
                state = State::beforeAttributeName;
            } else if (c == u'>') {
                finishAttribute();
                return true;
            } else {
                attribute.value += c;
            }
            break;
        case State::afterQuotedValue:
            if (whitespace(c)) {
                state = State::beforeAttributeName;
            } else if (c == u'/') {
                state = State::selfClosing;
            } else if (c == u'>') {
                finishAttribute();
                return true;
            } else {
                --at;
                state = State::beforeAttributeName;
            }
            break;
        case State::selfClosing:
            if (c == u'>') {
                finishAttribute();
                return true;
            }
            --at;
            state = State::beforeAttributeName;
            break;
        }
    }
    return false;
}

// Where "</name" followed by white space, "/" or ">" next stands, or -1.
inline qsizetype endTagOf(QStringView html, qsizetype from, const QString &name)
{
    for (qsizetype at = from; at + 2 + name.size() < html.size(); ++at) {
        if (html[at] != u'<' || html[at + 1] != u'/')
            continue;
        bool same = true;
        for (qsizetype k = 0; k < name.size() && same; ++k)
            same = lower(html[at + 2 + k]) == name[k];
        const QChar after = html[at + 2 + name.size()];
        if (same && (whitespace(after) || after == u'/' || after == u'>'))
            return at;
    }
    return -1;
}

inline bool oneOf(const QString &name, std::initializer_list<const char16_t *> names)
{
    for (const char16_t *candidate : names) {
        if (name == QStringView(candidate))
            return true;
    }
    return false;
}

// The value with the character references a scheme could be spelled with decoded. Any other named
// reference stands for a character no scheme holds, so it may stay as written: "&" is no scheme
// character either.
inline QString decoded(const QString &value)
{
    static const std::initializer_list<std::pair<const char16_t *, char16_t>> named{
        {u"colon", u':'}, {u"tab", u'\t'},   {u"newline", u'\n'}, {u"amp", u'&'}, {u"sol", u'/'},
        {u"quest", u'?'}, {u"num", u'#'},    {u"period", u'.'},   {u"plus", u'+'}, {u"lt", u'<'},
        {u"gt", u'>'},    {u"quot", u'"'}};
    QString out;
    for (qsizetype i = 0; i < value.size();) {
        if (value[i] != u'&') {
            out += value[i++];
            continue;
        }
        qsizetype j = i + 1;
        if (j < value.size() && value[j] == u'#') {
            const bool hex = j + 1 < value.size() && (value[j + 1] == u'x' || value[j + 1] == u'X');
            j += hex ? 2 : 1;
            const qsizetype digits = j;
            char32_t code = 0;
            for (; j < value.size(); ++j) {
                const char16_t c = lower(value[j]).unicode();
                int digit = -1;
                if (c >= u'0' && c <= u'9')
                    digit = c - u'0';
                else if (hex && c >= u'a' && c <= u'f')
                    digit = c - u'a' + 10;
                if (digit < 0)
                    break;
                code = std::min<char32_t>(0x110000, code * (hex ? 16 : 10) + char32_t(digit));
            }
            if (j == digits) {
                out += value[i++];
                continue;
            }
            if (j < value.size() && value[j] == u';')
                ++j;
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            out += QString::fromUcs4(&code, 1);
            i = j;
            continue;
        }
        while (j < value.size() && (letter(value[j]) || (value[j] >= u'0' && value[j] <= u'9')))
            ++j;
        const QString name = value.sliced(i + 1, j - i - 1).toLower();
        const auto known = std::find_if(named.begin(), named.end(),
                                        [&](const auto &entry) { return name == QStringView(entry.first); });
        if (known == named.end()) {
            out += value[i++];
            continue;
        }
        out += QChar(known->second);
        i = j < value.size() && value[j] == u';' ? j + 1 : j;
    }
    return out;
}

// The scheme the browser would follow the address with, lower case; empty for a relative address.
inline QString schemeOf(const QString &value)
{
    QString url = decoded(value);
    url.remove(u'\t');
    url.remove(u'\n');
    url.remove(u'\r');
    qsizetype start = 0;
    qsizetype end = url.size();
    while (start < end && url[start].unicode() <= 0x20)
        ++start;
    while (end > start && url[end - 1].unicode() <= 0x20)
        --end;
    url = url.sliced(start, end - start);
    const qsizetype colon = url.indexOf(u':');
    if (colon < 0)
        return {};
    const QString candidate = url.first(colon);
    if (candidate.isEmpty() || !letter(candidate[0]))
        return {};
    for (QChar c : candidate) {
        if (!(letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
            return {};
    }
    return candidate.toLower();
}

// The addresses of a srcset: each candidate's address runs to white space; a trailing comma ends
// the candidate, else its descriptors run to a comma outside parentheses.
inline QStringList srcsetAddresses(const QString &value)
{
    QStringList addresses;
    qsizetype i = 0;
    while (i < value.size()) {
        while (i < value.size() && (whitespace(value[i]) || value[i] == u','))
            ++i;
        const qsizetype start = i;
        while (i < value.size() && !whitespace(value[i]))
            ++i;
        if (start == i)
            break;
        QString address = value.sliced(start, i - start);
        if (address.endsWith(u',')) {
            while (address.endsWith(u','))
                address.chop(1);
        } else {
            int depth = 0;
            while (i < value.size() && (value[i] != u',' || depth > 0)) {
                depth += value[i] == u'(' ? 1 : value[i] == u')' ? -1 : 0;
                ++i;
            }
        }
        addresses.append(address);
    }
    return addresses;
}

inline std::optional<QString> forbiddenAttribute(const Tag &tag, const Attribute &attribute)
{
    const QString &name = attribute.name;
    const QString what = QStringLiteral("<%1 %2=\"%3\">").arg(tag.name, name, attribute.value);
    if (name.startsWith(u"on") || oneOf(name, {u"srcdoc", u"http-equiv", u"ping", u"formaction", u"action",
                                              u"formtarget", u"codebase", u"manifest"}))
        return what;
    const auto allowed = [](const QString &scheme, bool source) {
        return scheme.isEmpty() || oneOf(scheme, {u"http", u"https", u"cid"})
               || (source ? scheme == u"data" : oneOf(scheme, {u"mailto", u"tel"}));
    };
    if (oneOf(name, {u"href", u"xlink:href", u"cite", u"longdesc", u"data"}) && !allowed(schemeOf(attribute.value), false))
        return what;
    if (oneOf(name, {u"src", u"background", u"poster", u"lowsrc", u"dynsrc"}) && !allowed(schemeOf(attribute.value), true))
        return what;
    if (name == u"srcset") {
        for (const QString &address : srcsetAddresses(attribute.value)) {
            if (!allowed(schemeOf(address), true))
                return what;
        }
    }
    return std::nullopt;
}

inline bool forbiddenElement(const QString &name)
{
    return oneOf(name, {u"script",   u"iframe",    u"frame",   u"frameset",      u"object",
                        u"embed",    u"applet",    u"form",    u"base",          u"meta",
                        u"link",     u"param",     u"portal",  u"fencedframe",   u"noscript",
                        u"noembed",  u"noframes",  u"plaintext", u"set",         u"animate",
                        u"animatemotion", u"animatetransform", u"handler",       u"listener"});
}

} // namespace detail

// Every tag of `html`, read as the tokenizer reads it.
inline Reading read(QStringView html, TextElements textElements)
{
    using namespace detail;
    Reading reading;
    qsizetype at = 0;
    while (at < html.size()) {
        if (html[at] != u'<') {
            ++at;
            continue;
        }
        const qsizetype open = at;
        const QChar next = at + 1 < html.size() ? html[at + 1] : QChar();
        const bool end = next == u'/';
        const QChar first = at + 2 < html.size() ? html[at + 2] : QChar();
        if (letter(next) || (end && letter(first))) {
            Tag tag;
            tag.end = end;
            at += end ? 2 : 1;
            if (!readTag(html, at, tag)) {
                reading.problem = QStringLiteral("the markup ends inside the tag at %1").arg(open);
                return reading;
            }
            reading.tags.append(tag);
            if (end || textElements == TextElements::readAsMarkup)
                continue;
            if (oneOf(tag.name, {u"script", u"plaintext"})) {
                reading.problem = QStringLiteral("<%1> at %2").arg(tag.name).arg(open);
                return reading;
            }
            if (oneOf(tag.name, {u"style", u"xmp", u"iframe", u"noembed", u"noframes", u"noscript", u"textarea",
                                 u"title"})) {
                at = endTagOf(html, at, tag.name);
                if (at < 0) {
                    reading.problem = QStringLiteral("the markup ends inside <%1>").arg(tag.name);
                    return reading;
                }
            }
            continue;
        }
        if (end && at + 2 >= html.size()) {
            at += 2;
            continue;
        }
        if (next == u'!' || next == u'?' || end) {
            // Nothing the sanitiser writes is a comment or declaration: they hide text from one
            // reader and not from another.
            reading.problem = QStringLiteral("a comment or declaration at %1").arg(open);
            return reading;
        }
        ++at;
    }
    return reading;
}

// What the sanitiser should never have written, described; nothing when `html` is clean.
inline std::optional<QString> forbiddenIn(QStringView html)
{
    const Reading inBody = read(html, TextElements::switchToText);
    if (!inBody.problem.isEmpty())
        return inBody.problem;
    const Reading asMarkup = read(html, TextElements::readAsMarkup);
    if (!asMarkup.problem.isEmpty())
        return asMarkup.problem + QStringLiteral(" (read as markup)");
    if (inBody.tags != asMarkup.tags)
        return QStringLiteral("tags that only some readers see");
    for (const Tag &tag : inBody.tags) {
        if (tag.end)
            continue;
        if (detail::forbiddenElement(tag.name))
            return QStringLiteral("<%1>").arg(tag.name);
        for (const Attribute &attribute : tag.attributes) {
            if (std::optional<QString> found = detail::forbiddenAttribute(tag, attribute))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace tavix::test::MarkupOracle
