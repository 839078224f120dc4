#include "core/text/MailMarkupSanitizer.h"

#include "core/text/HTMLEntities.h"

#include <QStringList>

namespace tavix::MailMarkupSanitizer {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Elements whose whole content goes with them: code, or the text of a page that is never shown.
bool dropsContent(const QString &name)
{
    static const QStringList names{QStringLiteral("script"), QStringLiteral("iframe"), QStringLiteral("noscript"),
                                   QStringLiteral("noembed"), QStringLiteral("noframes")};
    return names.contains(name);
}

// Elements that navigate, submit, load a page or plug-in or rewrite links, while their content
// (a plug-in's fallback, a form's fields) still reads.
bool dropsTag(const QString &name)
{
    static const QStringList names{
        QStringLiteral("object"),  QStringLiteral("applet"),
        QStringLiteral("form"),    QStringLiteral("base"),          QStringLiteral("meta"),
        QStringLiteral("link"),    QStringLiteral("embed"),         QStringLiteral("frame"),
        QStringLiteral("frameset"), QStringLiteral("param"),        QStringLiteral("plaintext"),
        QStringLiteral("set"),     QStringLiteral("animate"),       QStringLiteral("animatemotion"),
        QStringLiteral("animatetransform"), QStringLiteral("handler"), QStringLiteral("listener"),
        QStringLiteral("portal"),  QStringLiteral("fencedframe")};
    return names.contains(name);
}

bool isLinkAttribute(const QString &name)
{
    return name == u"href" || name == u"xlink:href" || name == u"cite" || name == u"longdesc";
}

bool isSourceAttribute(const QString &name)
{
    return name == u"src" || name == u"background" || name == u"poster" || name == u"lowsrc" || name == u"dynsrc";
}

bool linkSchemeAllowed(const QString &scheme)
{
    return scheme.isEmpty() || scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"cid"
           || scheme == u"tel";
}

bool sourceSchemeAllowed(const QString &scheme)
{
    return scheme.isEmpty() || scheme == u"http" || scheme == u"https" || scheme == u"cid" || scheme == u"data";
}

bool srcsetAllowed(QStringView value)
{
    for (QStringView candidate : value.split(u',')) {
        candidate = candidate.trimmed();
        const qsizetype space = candidate.indexOf(u' ');
        if (!sourceSchemeAllowed(effectiveScheme(space < 0 ? candidate : candidate.left(space))))
            return false;
    }
    return true;
}

bool attributeNameIsPlain(QStringView name)
{
    if (name.isEmpty() || !(isAsciiLetter(name.front()) || name.front() == u'_' || name.front() == u':'))
        return false;
    for (QChar c : name) {
        if (!(isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u':' || c == u'.'))
            return false;
    }
    return true;
}

// Names the browser reads as one token but that no real element has; dropping them keeps the
// written tags plain.
bool tagNameIsPlain(QStringView name)
{
    for (QChar c : name) {
        if (!(isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u':' || c == u'_'))
            return false;
    }
    return true;
}

bool keepsAttribute(const QString &name, QStringView value)
{
    if (!attributeNameIsPlain(name) || name.startsWith(u"on"))
        return false;
    if (name == u"formaction" || name == u"action" || name == u"srcdoc" || name == u"http-equiv" || name == u"ping"
        || name == u"formtarget" || name == u"codebase" || name == u"data" || name == u"manifest")
        return false;
    if (isLinkAttribute(name))
        return linkSchemeAllowed(effectiveScheme(value));
    if (isSourceAttribute(name))
        return sourceSchemeAllowed(effectiveScheme(value));
    if (name == u"srcset")
        return srcsetAllowed(value);
    return true;
}

struct Attribute {
    QString name;
    QStringView value;
};

struct Tag {
    QString name; // lower case
    QStringView writtenName;
    QList<Attribute> attributes;
    bool selfClosing = false;
    qsizetype end = 0; // the position after ">"
};

// Reads a tag from its name to its ">" the way the browser's tokenizer does, quoted values
// included; nothing when the input ends first, as the browser then drops the tag.
std::optional<Tag> readTag(QStringView html, qsizetype nameStart)
{
    const qsizetype size = html.size();
    Tag tag;
    qsizetype i = nameStart;
    while (i < size && !isSpace(html[i]) && html[i] != u'/' && html[i] != u'>')
        ++i;
    tag.writtenName = html.mid(nameStart, i - nameStart);
    tag.name = tag.writtenName.toString().toLower();
    while (i < size) {
        const QChar c = html[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        if (c == u'>') {
            tag.end = i + 1;
            return tag;
        }
        if (c == u'/') {
            tag.selfClosing = i + 1 < size && html[i + 1] == u'>';
            ++i;
            continue;
        }
        const qsizetype nameBegin = i;
        ++i; // a leading "=" belongs to the name
        while (i < size && !isSpace(html[i]) && html[i] != u'/' && html[i] != u'>' && html[i] != u'=')
            ++i;
        Attribute attribute{html.mid(nameBegin, i - nameBegin).toString().toLower(), {}};
        qsizetype j = i;
        while (j < size && isSpace(html[j]))
            ++j;
        if (j < size && html[j] == u'=') {
            ++j;
            while (j < size && isSpace(html[j]))
                ++j;
            if (j >= size)
                return std::nullopt;
            if (html[j] == u'"' || html[j] == u'\'') {
                const qsizetype close = html.indexOf(html[j], j + 1);
                if (close < 0)
                    return std::nullopt;
                attribute.value = html.mid(j + 1, close - j - 1);
                i = close + 1;
            } else {
                qsizetype k = j;
                while (k < size && !isSpace(html[k]) && html[k] != u'>')
                    ++k;
                attribute.value = html.mid(j, k - j);
                i = k;
            }
        }
        tag.attributes.append(attribute);
    }
    return std::nullopt;
}

// The position after the end tag that closes `name`, or the end of the input.
qsizetype skipElement(QStringView html, qsizetype from, const QString &name)
{
    const QString closing = QStringLiteral("</") + name;
    qsizetype at = from;
    while ((at = html.indexOf(closing, at, Qt::CaseInsensitive)) >= 0) {
        const qsizetype after = at + closing.size();
        if (after >= html.size())
            return html.size();
        if (isSpace(html[after]) || html[after] == u'/' || html[after] == u'>') {
            const std::optional<Tag> end = readTag(html, at + 2);
            return end ? end->end : html.size();
        }
        at = after;
    }
    return html.size();
}

// The end of a comment or declaration starting at `from` ("<!" or "<?"), or the end of the input.
qsizetype skipComment(QStringView html, qsizetype from)
{
    if (html.mid(from, 4) == u"<!--") {
        if (html.mid(from + 4, 1) == u">")
            return from + 5;
        if (html.mid(from + 4, 2) == u"->")
            return from + 6;
        const qsizetype plain = html.indexOf(u"-->", from + 4);
        const qsizetype bang = html.indexOf(u"--!>", from + 4);
        if (plain < 0 && bang < 0)
            return html.size();
        if (bang >= 0 && (plain < 0 || bang < plain))
            return bang + 4;
        return plain + 3;
    }
    const qsizetype close = html.indexOf(u'>', from);
    return close < 0 ? html.size() : close + 1;
}

// Copies whole runs between the characters that need replacing: a character-by-character append
// dominated the cost of cleaning a large newsletter.
void appendReplacing(QString &out, QStringView text, bool escapeQuotes)
{
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != 0 && (c != u'"' || !escapeQuotes))
            continue;
        out.append(text.sliced(copied, i - copied));
        if (c == 0)
            out.append(QChar(0xFFFD));
        else
            out.append(QStringLiteral("&quot;"));
        copied = i + 1;
    }
    out.append(text.sliced(copied));
}

void appendText(QString &out, QStringView text)
{
    appendReplacing(out, text, false);
}

void appendTag(QString &out, const Tag &tag)
{
    out.append(u'<');
    appendText(out, tag.writtenName);
    for (const Attribute &attribute : tag.attributes) {
        if (!keepsAttribute(attribute.name, attribute.value))
            continue;
        out.append(u' ');
        out.append(attribute.name);
        out.append(QStringLiteral("=\""));
        appendReplacing(out, attribute.value, true);
        out.append(u'"');
    }
    if (tag.selfClosing)
        out.append(u'/');
    out.append(u'>');
}

} // namespace

QString effectiveScheme(QStringView attributeValue)
{
    QString value = HTMLEntities::decodeHTMLEntities(attributeValue.toString());
    // URL parsing drops tabs and line breaks anywhere and controls or spaces at either end.
    value.remove(u'\t');
    value.remove(u'\n');
    value.remove(u'\r');
    qsizetype start = 0;
    while (start < value.size() && value[start].unicode() <= 0x20)
        ++start;
    value = value.mid(start);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'/' || c == u'?' || c == u'#')
            return {};
        if (c == u':') {
            const QString scheme = value.left(i).toLower();
            if (scheme.isEmpty() || !isAsciiLetter(scheme.front()))
                return QStringLiteral("?");
            for (QChar s : scheme) {
                if (!(isAsciiLetter(s) || (s >= u'0' && s <= u'9') || s == u'+' || s == u'-' || s == u'.'))
                    return QStringLiteral("?");
            }
            return scheme;
        }
        // A reference the decoder left alone may still spell a ":" to the browser.
        if (c == u'&')
            return QStringLiteral("?");
    }
    return {};
}

QString sanitized(QStringView html)
{
    QString out;
    out.reserve(html.size());
    const qsizetype size = html.size();
    qsizetype i = 0;
    while (i < size) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0) {
            appendText(out, html.mid(i));
            break;
        }
        appendText(out, html.mid(i, lt - i));
        const QChar next = lt + 1 < size ? html[lt + 1] : QChar();
        if (isAsciiLetter(next)) {
            const std::optional<Tag> tag = readTag(html, lt + 1);
            if (!tag)
                break;
            i = tag->end;
            if (dropsContent(tag->name))
                i = skipElement(html, i, tag->name);
            else if (!dropsTag(tag->name) && tagNameIsPlain(tag->writtenName))
                appendTag(out, *tag);
            continue;
        }
        if (next == u'/') {
            const QChar first = lt + 2 < size ? html[lt + 2] : QChar();
            if (isAsciiLetter(first)) {
                const std::optional<Tag> tag = readTag(html, lt + 2);
                if (!tag)
                    break;
                i = tag->end;
                if (!dropsContent(tag->name) && !dropsTag(tag->name) && tagNameIsPlain(tag->writtenName)) {
                    out.append(QStringLiteral("</"));
                    appendText(out, tag->writtenName);
                    out.append(u'>');
                }
                continue;
            }
            const qsizetype close = html.indexOf(u'>', lt);
            i = close < 0 ? size : close + 1;
            continue;
        }
        if (next == u'!' || next == u'?') {
            i = skipComment(html, lt);
            continue;
        }
        out.append(QStringLiteral("&lt;"));
        i = lt + 1;
    }
    return out;
}

} // namespace tavix::MailMarkupSanitizer
