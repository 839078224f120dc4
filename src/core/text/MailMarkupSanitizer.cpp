#include "core/text/MailMarkupSanitizer.h"

#include "core/base/Tokens.h"
#include "core/text/HTMLEntities.h"
#include "core/text/InlineImages.h"

#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>
#include <optional>

namespace tavix::MailMarkupSanitizer {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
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
        QStringLiteral("object"),        QStringLiteral("applet"),           QStringLiteral("form"),
        QStringLiteral("base"),          QStringLiteral("meta"),             QStringLiteral("link"),
        QStringLiteral("embed"),         QStringLiteral("frame"),            QStringLiteral("frameset"),
        QStringLiteral("param"),         QStringLiteral("set"),              QStringLiteral("animate"),
        QStringLiteral("animatemotion"), QStringLiteral("animatetransform"), QStringLiteral("handler"),
        QStringLiteral("listener"),      QStringLiteral("portal"),           QStringLiteral("fencedframe")};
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
    QString name; // lower case
    QStringView value;
};

struct Tag {
    QString name; // lower case
    QStringView writtenName;
    QList<Attribute> attributes;
    bool selfClosing = false;
    qsizetype end = 0; // the position after ">"
};

// The tokenizer lowers ASCII letters only: "ſ" (U+017F) or the Kelvin sign never spell "s" or "k".
QString asciiLowercased(QStringView text)
{
    QString lower(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        lower[i] = asciiLowercase(text[i]);
    return lower;
}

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
    tag.name = asciiLowercased(tag.writtenName);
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
        Attribute attribute{asciiLowercased(html.mid(nameBegin, i - nameBegin)), {}};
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

// How the tokenizer reads what follows a start tag, as the tree builder switches it in the body.
// Noscript is read as text because the mail and print pages run with scripting on (our own
// scripts need it); it is dropped either way, so nothing written here depends on that.
enum class Content { markup, rawText, escapableRawText, scriptData, plainText };

Content contentAfter(const QString &name)
{
    if (name == u"style" || name == u"xmp" || name == u"iframe" || name == u"noembed" || name == u"noframes"
        || name == u"noscript")
        return Content::rawText;
    if (name == u"textarea" || name == u"title")
        return Content::escapableRawText;
    if (name == u"script")
        return Content::scriptData;
    if (name == u"plaintext")
        return Content::plainText;
    return Content::markup;
}

// Whether "</name" followed by white space, "/" or ">" stands at `at`: the only end tag that
// closes text read raw, in any ASCII letter case.
bool endTagAt(QStringView html, qsizetype at, QStringView name)
{
    const qsizetype after = at + 2 + name.size();
    if (after >= html.size() || html[at] != u'<' || html[at + 1] != u'/')
        return false;
    for (qsizetype k = 0; k < name.size(); ++k) {
        if (asciiLowercase(html[at + 2 + k]) != name[k])
            return false;
    }
    return isSpace(html[after]) || html[after] == u'/' || html[after] == u'>';
}

// Where the end tag that closes raw text named `name` starts, or the end of the input.
qsizetype rawTextEnd(QStringView html, qsizetype from, QStringView name)
{
    for (qsizetype at = html.indexOf(u"</", from); at >= 0; at = html.indexOf(u"</", at + 2)) {
        if (endTagAt(html, at, name))
            return at;
    }
    return html.size();
}

// The run of ASCII letters at `at`, lower case.
QString asciiLettersAt(QStringView html, qsizetype at)
{
    qsizetype end = at;
    while (end < html.size() && isAsciiLetter(html[end]))
        ++end;
    return asciiLowercased(html.sliced(at, end - at));
}

// Where the end tag that closes a script starts, or the end of the input, by the tokenizer's
// script data states: after "<!--" a "<script" opens a nested one whose "</script" only returns
// to the escaped text, and "-->" ends the escape.
qsizetype scriptEnd(QStringView html, qsizetype from)
{
    enum class State { data, escaped, doubleEscaped } state = State::data;
    const qsizetype size = html.size();
    int dashes = 0;
    qsizetype i = from;
    while (i < size) {
        const QChar c = html[i];
        if (c == u'-') {
            ++dashes;
            ++i;
            continue;
        }
        const bool afterTwoDashes = dashes >= 2;
        dashes = 0;
        if (c == u'>' && afterTwoDashes && state != State::data) {
            state = State::data;
            ++i;
            continue;
        }
        if (c != u'<') {
            ++i;
            continue;
        }
        if (state != State::doubleEscaped && endTagAt(html, i, u"script"))
            return i;
        if (state == State::data) {
            if (html.sliced(i).startsWith(u"<!--")) {
                state = State::escaped;
                dashes = 2;
                i += 4;
            } else {
                ++i;
            }
            continue;
        }
        // "<script" opens and "</script" closes the nested script when white space, "/" or ">"
        // follows the name; the letters and that character are text either way.
        const bool closing = i + 1 < size && html[i + 1] == u'/';
        if (closing != (state == State::doubleEscaped)) {
            ++i;
            continue;
        }
        const qsizetype nameStart = i + (closing ? 2 : 1);
        const QString name = asciiLettersAt(html, nameStart);
        i = nameStart + name.size();
        if (name.isEmpty() || i >= size)
            continue;
        if (isSpace(html[i]) || html[i] == u'/' || html[i] == u'>') {
            if (name == u"script")
                state = closing ? State::escaped : State::doubleEscaped;
            ++i;
        }
    }
    return size;
}

// The position after the end tag starting at `at` (an end tag that never closes takes the rest).
qsizetype afterEndTag(QStringView html, qsizetype at)
{
    if (at >= html.size())
        return html.size();
    const std::optional<Tag> end = readTag(html, at + 2);
    return end ? end->end : html.size();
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
    // A bogus comment, a doctype, or CDATA outside SVG and MathML: all end at the first ">".
    const qsizetype close = html.indexOf(u'>', from);
    return close < 0 ? html.size() : close + 1;
}

// What a character must become where it is written: text keeps everything but NUL; an attribute
// value (always written in double quotes) holds no quote and no angle bracket, so no reader can
// end a raw text element or a tag inside it; the text of textarea and title holds no "<"; and raw
// text written as ordinary text also escapes "&", which raw text never read as a reference.
enum class Escaping { text, attributeValue, escapableRawText, rawTextAsText };

QStringView replacement(char16_t c, Escaping escaping)
{
    switch (c) {
    case 0:
        return u"\uFFFD";
    case u'<':
        return escaping == Escaping::text ? QStringView() : QStringView(u"&lt;");
    case u'>':
        return escaping == Escaping::attributeValue ? QStringView(u"&gt;") : QStringView();
    case u'"':
        return escaping == Escaping::attributeValue ? QStringView(u"&quot;") : QStringView();
    case u'&':
        return escaping == Escaping::rawTextAsText ? QStringView(u"&amp;") : QStringView();
    default:
        return {};
    }
}

// Copies whole runs between the characters that need replacing: a character-by-character append
// dominated the cost of cleaning a large newsletter.
void appendEscaped(QString &out, QStringView text, Escaping escaping)
{
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > u'>')
            continue;
        const QStringView replaced = replacement(c, escaping);
        if (replaced.isEmpty())
            continue;
        out.append(text.sliced(copied, i - copied));
        out.append(replaced);
        copied = i + 1;
    }
    out.append(text.sliced(copied));
}

// A style sheet with no "<" in it, so that it ends at our own end tag however the browser reads
// it, and holds no tag where it reads it as markup (inside SVG, or where it ignores the style
// tag). CSS skips the "<!--" old mail wraps its rules in, and reads "\3c " as "<" in a string.
void appendStyleSheet(QString &out, QStringView css)
{
    qsizetype copied = 0;
    for (qsizetype at = css.indexOf(u'<'); at >= 0; at = css.indexOf(u'<', copied)) {
        appendEscaped(out, css.sliced(copied, at - copied), Escaping::text);
        if (css.sliced(at).startsWith(u"<!--")) {
            copied = at + 4;
        } else {
            out.append(u"\\3c ");
            copied = at + 1;
        }
    }
    appendEscaped(out, css.sliced(copied), Escaping::text);
}

// The output, written text run by text run: a run is everything between two tags written here,
// so runs the input split with markup that goes (a comment, a dropped tag, a stray "<") are linked
// as the one run of text they become.
class Writer {
public:
    Writer(qsizetype capacity, BareAddresses bareAddresses)
        : m_linking(bareAddresses == BareAddresses::linked)
    {
        m_out.reserve(capacity);
    }

    QString take()
    {
        endRun();
        return std::move(m_out);
    }

    // Text as the input has it, character references and all.
    void text(QStringView text) { appendEscaped(run(), text, Escaping::text); }
    // Text already written as it must be read.
    void escapedText(QStringView text) { run().append(text); }

    void startTag(const Tag &tag, QStringView writtenName)
    {
        endRun();
        m_out.append(u'<');
        appendEscaped(m_out, writtenName, Escaping::text);
        QVarLengthArray<QStringView, 8> seen;
        for (const Attribute &attribute : tag.attributes) {
            if (std::find(seen.cbegin(), seen.cend(), attribute.name) != seen.cend())
                continue;
            seen.append(attribute.name);
            if (!keepsAttribute(attribute.name, attribute.value))
                continue;
            m_out.append(u' ');
            m_out.append(attribute.name);
            m_out.append(QStringLiteral("=\""));
            appendEscaped(m_out, attribute.value, Escaping::attributeValue);
            m_out.append(u'"');
        }
        if (tag.selfClosing)
            m_out.append(u'/');
        m_out.append(u'>');
        if (tag.name == u"a")
            ++m_openLinks;
    }

    void endTag(QStringView writtenName, QStringView name)
    {
        endRun();
        m_out.append(QStringLiteral("</"));
        m_out.append(writtenName);
        m_out.append(u'>');
        if (name == u"a" && m_openLinks > 0)
            --m_openLinks;
    }

    // The content of an element read as text, never linked; its start tag was just written.
    void rawContent(QStringView text, Escaping escaping) { appendEscaped(m_out, text, escaping); }
    void styleSheet(QStringView css) { appendStyleSheet(m_out, css); }

private:
    // Without links to make, the run goes straight to the output.
    QString &run() { return m_linking ? m_run : m_out; }

    void endRun()
    {
        if (m_run.isEmpty())
            return;
        // The linker writes only its own links and the text it was given, already escaped.
        m_out.append(m_openLinks > 0 ? m_run : InlineImages::linkifyText(m_run));
        m_run.clear();
    }

    QString m_out;
    QString m_run;
    bool m_linking;
    int m_openLinks = 0;
};

// Pre shows xmp and plaintext alike, and ignores a line break right after its start tag, which
// they keep. Its text is ordinary text, linked as any other, so that a second pass finds nothing
// more to do.
void writeAsPre(Writer &out, const Tag &tag, QStringView text)
{
    out.startTag(tag, u"pre");
    if (text.startsWith(u'\n') || text.startsWith(u'\r'))
        out.escapedText(u"\n");
    QString escaped;
    escaped.reserve(text.size());
    appendEscaped(escaped, text, Escaping::rawTextAsText);
    out.escapedText(escaped);
    out.endTag(u"pre", u"pre");
}

// Writes an element whose start tag was just read, with its content when the tokenizer reads that
// as text; the position where reading goes on.
qsizetype writeElement(Writer &out, QStringView html, const Tag &tag)
{
    const Content content = contentAfter(tag.name);
    if (content == Content::markup) {
        if (!dropsTag(tag.name) && tagNameIsPlain(tag.writtenName))
            out.startTag(tag, tag.writtenName);
        return tag.end;
    }
    if (content == Content::plainText) {
        writeAsPre(out, tag, html.sliced(tag.end));
        return html.size();
    }
    const qsizetype end = content == Content::scriptData ? scriptEnd(html, tag.end)
                                                         : rawTextEnd(html, tag.end, tag.name);
    const QStringView text = html.sliced(tag.end, end - tag.end);
    if (tag.name == u"xmp") {
        writeAsPre(out, tag, text);
    } else if (tag.name == u"style") {
        out.startTag(tag, tag.writtenName);
        out.styleSheet(text);
        out.endTag(u"style", u"style");
    } else if (content == Content::escapableRawText) {
        out.startTag(tag, tag.writtenName);
        out.rawContent(text, Escaping::escapableRawText);
        out.endTag(tag.name, tag.name);
    }
    return afterEndTag(html, end);
}

// Whether an end tag is written: not for elements never written as themselves.
bool writesEndTag(const Tag &tag)
{
    return !dropsContent(tag.name) && !dropsTag(tag.name) && tag.name != u"xmp" && tag.name != u"plaintext"
           && tagNameIsPlain(tag.writtenName);
}

} // namespace

QString effectiveScheme(QStringView attributeValue)
{
    // The tokenizer reads NUL as U+FFFD, which no URL parser strips.
    QString value = HTMLEntities::decodeHTMLEntities(attributeValue.toString().replace(QChar(0), QChar(0xFFFD)));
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

QString sanitized(QStringView html, BareAddresses bareAddresses)
{
    Writer out(html.size(), bareAddresses);
    const qsizetype size = html.size();
    qsizetype i = 0;
    while (i < size) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0) {
            out.text(html.sliced(i));
            break;
        }
        out.text(html.sliced(i, lt - i));
        const QChar next = lt + 1 < size ? html[lt + 1] : QChar();
        if (isAsciiLetter(next)) {
            const std::optional<Tag> tag = readTag(html, lt + 1);
            if (!tag)
                break;
            i = writeElement(out, html, *tag);
            continue;
        }
        if (next == u'/') {
            if (lt + 2 >= size) {
                out.escapedText(u"&lt;/");
                break;
            }
            if (isAsciiLetter(html[lt + 2])) {
                const std::optional<Tag> tag = readTag(html, lt + 2);
                if (!tag)
                    break;
                i = tag->end;
                if (writesEndTag(*tag))
                    out.endTag(tag->writtenName, tag->name);
                continue;
            }
            // "</>" is dropped, and "</" before anything else opens a bogus comment.
            const qsizetype close = html.indexOf(u'>', lt);
            i = close < 0 ? size : close + 1;
            continue;
        }
        if (next == u'!' || next == u'?') {
            i = skipComment(html, lt);
            continue;
        }
        out.escapedText(u"&lt;");
        i = lt + 1;
    }
    return out.take();
}

} // namespace tavix::MailMarkupSanitizer
