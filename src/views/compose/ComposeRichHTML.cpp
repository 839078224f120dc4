/*
 * Turns the compose editor's text document into an HTML fragment and reads such a fragment back
 * against the plain body it belongs to. On the way out, each block becomes a paragraph or a list
 * item depending on the marker typed at its start, and runs of empty lines shrink to one spacer.
 * On the way back, a strict parser turns the fragment into blocks, which are then walked in step
 * with the body's lines; any disagreement gives up the whole result instead of part of it. Writer
 * and reader share the marker helpers, so a change to the markup on one side has to be matched on
 * the other.
 */
#include "views/compose/ComposeRichHTML.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <cmath>

namespace tavix {

namespace {

// Pixels of left margin per indent level; margins are written as whole multiples of it.
constexpr double indentStep = 24;
// A list counter the HTML shows the same as the text: no leading zero and small enough for an
// item's value, so "007. " or a twelve-digit number stay paragraphs that show their own digits.
constexpr qsizetype longestListNumber = 9;

// Compares against the ASCII range because QChar::isDigit also accepts digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The length of "digits, period, space" at the line's start; 0 when it has none.
qsizetype numberedMarkerLength(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isAsciiDigit(line[i]))
        ++i;
    // Needs at least one digit and both characters after it, so "12. x" gives 4 while "12." and
    // "12.x" give 0. The size test also keeps the two index reads inside the line.
    if (i == 0 || i + 1 >= line.size() || line[i] != u'.' || line[i + 1] != u' ')
        return 0;
    return i + 2;
}

enum class Block { bulleted, numbered, paragraph };

// Judges by the marker's shape alone: "007. x" counts as numbered here, and it is fragment() that
// turns it back into a paragraph when listNumber() refuses it.
Block blockKind(QStringView line)
{
    if (line.startsWith(ComposeRichHTML::bulletMarker))
        return Block::bulleted;
    if (numberedMarkerLength(line) > 0)
        return Block::numbered;
    return Block::paragraph;
}

// The number an ordered item shows, when a list can show it exactly.
std::optional<int> listNumber(QStringView line)
{
    // Takes the period and space off the marker length: "12. x" has a marker of 4, so 2 digits. A
    // line without a marker gives -2, which the next test turns away.
    const qsizetype digits = numberedMarkerLength(line) - 2;
    // A lone "0" passes, since the leading zero rule starts at two digits. Nine digits stay below
    // the limit of a 32-bit int, so both toInt() and the later increment by one are in range.
    if (digits < 1 || digits > longestListNumber || (digits > 1 && line[0] == u'0'))
        return std::nullopt;
    return line.first(digits).toInt();
}

// Serves element text and the href value alike. The quote must be escaped because attribute() ends
// a value at the next one, and ">" because parse() ends a tag at the first it meets.
void escapeInto(QString &out, QStringView text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        default: out += c;
        }
    }
}

// Nests a run as link, underline, bold, italic from outside in and closes in reverse. Every run
// closes all it opened, so no inline element reaches across two runs or out of its block.
void appendRun(QString &out, QStringView text, const QTextCharFormat &format)
{
    if (text.isEmpty())
        return;
    const QString link = format.anchorHref();
    const bool underline = format.fontUnderline();
    const bool bold = ComposeRichHTML::isBold(format);
    const bool italic = format.fontItalic();
    if (!link.isEmpty()) {
        out += u"<a href=\"";
        escapeInto(out, link);
        out += u"\">";
    }
    if (underline)
        out += u"<u>";
    if (bold)
        out += u"<strong>";
    if (italic)
        out += u"<em>";
    escapeInto(out, text);
    if (italic)
        out += u"</em>";
    if (bold)
        out += u"</strong>";
    if (underline)
        out += u"</u>";
    if (!link.isEmpty())
        out += u"</a>";
}

// The inline HTML of the block's text from `from` to `to` (offsets in the block).
void appendInline(QString &out, const QTextBlock &block, const QString &line, qsizetype from, qsizetype to)
{
    const int blockStart = block.position();
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment piece = it.fragment();
        if (!piece.isValid())
            continue;
        // Fragment positions count from the start of the document, so the block's position is
        // taken off before clipping. With the line "1. Hello" in one fragment and from = 3, the
        // run becomes 3 to 8 and the marker is left out.
        const qsizetype start = std::max<qsizetype>(piece.position() - blockStart, from);
        const qsizetype end = std::min<qsizetype>(piece.position() - blockStart + piece.length(), to);
        if (start < end)
            appendRun(out, QStringView(line).sliced(start, end - start), piece.charFormat());
    }
}

int indentPixels(const QTextBlock &block)
{
    // Rounds to the nearest level: a margin of 40 is 1.67 levels, so 2, and yields 48 pixels.
    // Below half a level, or for a negative margin, the result is 0.
    const double levels = std::round(block.blockFormat().leftMargin() / indentStep);
    return levels > 0 ? int(levels * indentStep) : 0;
}

void appendMargin(QString &out, int indent)
{
    if (indent >= 1) {
        out += u"margin-left:";
        out += QString::number(indent);
        out += u"px;";
    }
}

} // namespace

QString ComposeRichHTML::fragment(const QTextDocument &document)
{
    // An empty document gives an empty fragment, the form read() expects beside an empty body.
    if (document.isEmpty())
        return {};
    QString out;
    out.reserve(document.characterCount() * 2);
    QString content;
    QStringView openTag;
    int nextNumber = 1;
    bool spacer = false;
    // Does nothing when no list is open, so it can be called before every paragraph and once more
    // at the end.
    const auto closeList = [&] {
        if (openTag.isEmpty())
            return;
        out += u"</";
        out += openTag;
        out += u'>';
        openTag = {};
    };

    const QTextBlock last = document.lastBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The block after a final line break holds nothing: a last newline adds no paragraph.
        if (block == last && block != document.begin() && block.length() <= 1)
            break;
        const QString line = block.text();
        const int indent = indentPixels(block);
        Block kind = blockKind(line);
        std::optional<int> number;
        if (kind == Block::numbered) {
            number = listNumber(line);
            if (!number)
                kind = Block::paragraph;
        }

        if (kind != Block::paragraph) {
            const QStringView tag = kind == Block::bulleted ? u"ul" : u"ol";
            // A change between bullets and numbers ends the open list, and the next test then
            // opens one of the other type.
            if (!openTag.isEmpty() && openTag != tag)
                closeList();
            if (openTag.isEmpty()) {
                out += u'<';
                out += tag;
                // Numbers are written only where the list's own counting would differ. For "4. a",
                // "5. b", "9. c" the list opens with start 4, the second item needs nothing, and
                // the third gets value 9 because 6 was expected.
                if (number && *number != 1) {
                    out += u" start=\"";
                    out += QString::number(*number);
                    out += u'"';
                }
                out += u" style=\"margin:0 0 1em 1.2em;padding:0;\">";
                openTag = tag;
                nextNumber = number.value_or(1);
            }
            out += u"<li";
            if (number && *number != nextNumber) {
                out += u" value=\"";
                out += QString::number(*number);
                out += u'"';
            }
            if (number)
                nextNumber = *number + 1;
            if (indent >= 1) {
                out += u" style=\"";
                appendMargin(out, indent);
                out += u'"';
            }
            out += u'>';
            // The list draws its own bullet or number, so the typed marker is dropped from the
            // item's content; read() takes it from the body again.
            const qsizetype marker = markerPrefix(line).size();
            appendInline(out, block, line, marker, line.size());
            out += u"</li>";
            spacer = false;
            continue;
        }

        // An empty line ends a list too: "1. a", an empty line and "2. b" become a list, a spacer
        // and a second list with start 2.
        closeList();
        content.clear();
        appendInline(content, block, line, 0, line.size());
        // The first empty line of a run has already written its spacer, so the others add nothing.
        // The flag falls again at the next item or paragraph with content.
        if (content.isEmpty() && spacer)
            continue;
        out += u"<p style=\"margin:0;";
        appendMargin(out, indent);
        out += u"\">";
        if (content.isEmpty()) {
            out += u"&nbsp;</p>";
            spacer = true;
        } else {
            out += content;
            out += u"</p>";
            spacer = false;
        }
    }
    closeList();
    return out;
}

bool ComposeRichHTML::isBold(const QTextCharFormat &format)
{
    // Weights from DemiBold up count as bold, so the HTML keeps a single bold level and not the
    // exact weight.
    return format.fontWeight() >= QFont::DemiBold;
}

QString ComposeRichHTML::plainText(const QTextDocument &document)
{
    // The raw text keeps no-break spaces, which toPlainText() would turn into ordinary ones. Each
    // separator is replaced by one character, so positions in the text stay the same.
    QString text = document.toRawText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

// A view into the line passed in, empty when there is no marker; it must not outlive that line's
// text.
QStringView ComposeRichHTML::markerPrefix(QStringView line)
{
    if (line.startsWith(bulletMarker))
        return line.first(bulletMarker.size());
    return line.first(numberedMarkerLength(line));
}

// Removes the markers when every non-empty line already has the wanted kind, and otherwise gives
// all of them that kind. Ordered, "a", "", "3. b" becomes "1. a", "", "2. b"; a second call
// returns "a", "", "b". Empty lines stay unmarked, take no number and don't affect the choice, and
// the line count never changes.
QStringList ComposeRichHTML::linesByTogglingList(const QStringList &lines, bool ordered)
{
    const Block wanted = ordered ? Block::numbered : Block::bulleted;
    bool anyText = false;
    bool allMarked = true;
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        anyText = true;
        allMarked = allMarked && blockKind(line) == wanted;
    }
    if (!anyText)
        return lines;
    QStringList result;
    result.reserve(lines.size());
    int number = 0;
    for (const QString &line : lines) {
        if (line.isEmpty()) {
            result.append(line);
            continue;
        }
        // Any existing marker goes first, whichever kind it is, so switching kinds replaces it
        // instead of stacking two.
        const QString body = line.mid(markerPrefix(line).size());
        if (allMarked)
            result.append(body);
        else if (ordered)
            result.append(QString::number(++number) + u". " + body);
        else
            result.append(bulletMarker.toString() + body);
    }
    return result;
}

namespace {

// A block of a fragment as this editor writes it.
struct ReadBlock {
    // Item text comes without its marker, and span offsets count from the start of that text.
    enum class Kind { paragraph, spacer, item } kind = Kind::paragraph;
    bool ordered = false;
    int indent = 0;
    QString text{};
    QList<ComposeRichHTML::FormattedSpan> spans{};
};

// Returns the value still escaped; a link has to go through decode() before use.
std::optional<QString> attribute(QStringView tag, QStringView name)
{
    const QString key = name.toString() + u"=\"";
    const qsizetype at = tag.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + key.size();
    const qsizetype end = tag.indexOf(u'"', start);
    if (end < 0)
        return std::nullopt;
    return tag.sliced(start, end - start).toString();
}

int marginLeft(QStringView tag)
{
    const std::optional<QString> style = attribute(tag, u"style");
    if (!style)
        return 0;
    const qsizetype at = style->indexOf(u"margin-left:");
    if (at < 0)
        return 0;
    // 12 is the length of "margin-left:". Reading stops at the first non-digit, so
    // "margin-left:48px;" gives 48, and no digits at all give 0.
    const qsizetype start = at + 12;
    qsizetype end = start;
    while (end < style->size() && isAsciiDigit(style->at(end)))
        ++end;
    return QStringView(*style).sliced(start, end - start).toInt();
}

// Decodes the entities this editor writes (and the numeric ones); nothing on anything else.
std::optional<QString> decode(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        const qsizetype end = text.indexOf(u';', i);
        if (end < 0)
            return std::nullopt;
        const QStringView name = text.sliced(i + 1, end - i - 1);
        if (name == u"amp")
            out += u'&';
        else if (name == u"lt")
            out += u'<';
        else if (name == u"gt")
            out += u'>';
        else if (name == u"quot")
            out += u'"';
        else if (name == u"apos")
            out += u'\'';
        else if (name == u"nbsp")
            out += QChar(QChar::Nbsp);
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x") || name.startsWith(u"#X") ? name.sliced(2).toUInt(&ok, 16)
                                                                               : name.sliced(1).toUInt(&ok, 10);
            // Zero and values past the last Unicode code point make the whole text fail.
            if (!ok || code == 0 || code > 0x10FFFF)
                return std::nullopt;
            // A code point above 0xFFFF becomes two QChars, and span lengths count both.
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            return std::nullopt;
        }
        // Moves to the semicolon; the loop's own increment then steps past it.
        i = end;
    }
    return out;
}

// A single pass that accepts only the element names handled below and returns nothing at the first
// surprise. At most one block and one list are open at a time, and text belongs to the open block.
std::optional<QList<ReadBlock>> parse(QStringView html)
{
    QList<ReadBlock> blocks;
    std::optional<ReadBlock> current;
    qsizetype contentStart = 0;
    std::optional<bool> list; // ordered or not, while a list is open
    int bold = 0, italic = 0, underline = 0;
    QStringList links;
    // Inline elements close inside the block they open in.
    const auto balanced = [&] { return bold == 0 && italic == 0 && underline == 0 && links.isEmpty(); };

    qsizetype i = 0;
    while (i < html.size()) {
        if (html[i] != u'<') {
            qsizetype end = html.indexOf(u'<', i);
            if (end < 0)
                end = html.size();
            // Text between blocks is refused, even white space or a line break.
            if (!current)
                return std::nullopt;
            const std::optional<QString> text = decode(html.sliced(i, end - i));
            if (!text)
                return std::nullopt;
            // The span starts where the block's text ends so far, which is why it is built before
            // the text is appended.
            ComposeRichHTML::FormattedSpan span{.start = current->text.size(),
                                                .length = text->size(),
                                                .bold = bold > 0,
                                                .italic = italic > 0,
                                                .underline = underline > 0,
                                                .link = links.isEmpty() ? QString() : links.last()};
            current->text += *text;
            if (!current->spans.isEmpty()) {
                ComposeRichHTML::FormattedSpan &previous = current->spans.last();
                // Neighbouring pieces with equal formatting merge into one span, so spans follow
                // changes of format and not the way the tags were cut.
                if (previous.bold == span.bold && previous.italic == span.italic
                    && previous.underline == span.underline && previous.link == span.link) {
                    previous.length += span.length;
                    i = end;
                    continue;
                }
            }
            current->spans.append(span);
            i = end;
            continue;
        }
        const qsizetype close = html.indexOf(u'>', i);
        if (close < 0)
            return std::nullopt;
        const QStringView tag = html.sliced(i + 1, close - i - 1);
        const qsizetype tagEnd = close + 1;
        const bool closing = tag.startsWith(u'/');
        QStringView name = closing ? tag.sliced(1) : tag;
        qsizetype nameLength = 0;
        while (nameLength < name.size() && name[nameLength].isLetter())
            ++nameLength;
        name = name.first(nameLength);

        if (name == u"p" && !closing) {
            if (current || list)
                return std::nullopt;
            current = ReadBlock{.indent = marginLeft(tag)};
            contentStart = tagEnd;
        } else if (name == u"p") {
            if (!current || current->kind != ReadBlock::Kind::paragraph || !balanced())
                return std::nullopt;
            // Compares the undecoded source, so only the written entity makes a spacer. A
            // paragraph holding a literal no-break space keeps it as text.
            if (html.sliced(contentStart, i - contentStart) == u"&nbsp;") {
                current->kind = ReadBlock::Kind::spacer;
                current->text.clear();
                current->spans.clear();
            }
            blocks.append(*current);
            current.reset();
        } else if ((name == u"ul" || name == u"ol") && !closing) {
            // Lists don't nest; depth is carried by the margin of each item.
            if (current || list)
                return std::nullopt;
            list = name == u"ol";
        } else if (name == u"ul" || name == u"ol") {
            if (current || !list || *list != (name == u"ol"))
                return std::nullopt;
            list.reset();
        } else if (name == u"li" && !closing) {
            if (current || !list)
                return std::nullopt;
            current = ReadBlock{.kind = ReadBlock::Kind::item, .ordered = *list, .indent = marginLeft(tag)};
        } else if (name == u"li") {
            if (!current || current->kind != ReadBlock::Kind::item || !balanced())
                return std::nullopt;
            blocks.append(*current);
            current.reset();
        } else if (name == u"strong" || name == u"em" || name == u"u") {
            int &depth = name == u"strong" ? bold : name == u"em" ? italic : underline;
            // Counted per element, so the order in which different inline elements close is not
            // checked, only that each is closed by the end of the block.
            depth += closing ? -1 : 1;
            if (depth < 0 || !current)
                return std::nullopt;
        } else if (name == u"a") {
            if (!current)
                return std::nullopt;
            if (closing) {
                if (links.isEmpty())
                    return std::nullopt;
                links.removeLast();
            } else {
                const std::optional<QString> href = attribute(tag, u"href");
                const std::optional<QString> address = href ? decode(*href) : std::nullopt;
                if (!address)
                    return std::nullopt;
                links.append(*address);
            }
        } else {
            return std::nullopt;
        }
        i = tagEnd;
    }
    if (current || list)
        return std::nullopt;
    return blocks;
}

} // namespace

// Gives one formatted line per line of the body, or nothing when the two don't describe the same
// text. The body supplies the text, markers included, and the fragment supplies only indents and
// spans.
std::optional<QList<ComposeRichHTML::FormattedLine>> ComposeRichHTML::read(const QString &fragment,
                                                                           const QString &body)
{
    const std::optional<QList<ReadBlock>> blocks = parse(fragment);
    if (!blocks)
        return std::nullopt;
    const QStringList lines = body.split(u'\n');
    // A final line break adds no block to the fragment.
    const qsizetype aligned = lines.size() > 1 && lines.last().isEmpty() ? lines.size() - 1 : lines.size();
    // Splitting an empty body still gives one empty line, so this case is settled apart: no
    // blocks, one empty line in the result.
    if (body.isEmpty())
        return blocks->isEmpty() ? std::optional(QList<FormattedLine>{FormattedLine{}}) : std::nullopt;

    QList<FormattedLine> result;
    result.reserve(lines.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < aligned; ++i) {
        const QString &line = lines[i];
        if (next >= blocks->size())
            return std::nullopt;
        const ReadBlock &block = blocks->at(next);
        if (line.isEmpty()) {
            // One spacer stands for a whole run of empty lines.
            if (block.kind != ReadBlock::Kind::spacer)
                return std::nullopt;
            // For "a", "", "", "b" the single spacer yields two lines, both with its indent.
            for (; i < aligned && lines[i].isEmpty(); ++i)
                result.append(FormattedLine{.indent = block.indent});
            // The inner loop stops on the first non-empty line, and the outer increment would skip
            // it without this step back.
            --i;
            ++next;
            continue;
        }
        qsizetype offset = 0;
        switch (block.kind) {
        case ReadBlock::Kind::spacer:
            return std::nullopt;
        case ReadBlock::Kind::paragraph:
            break;
        case ReadBlock::Kind::item:
            // Only the kind of marker is compared; the number shown is the one in the body.
            if (blockKind(line) != (block.ordered ? Block::numbered : Block::bulleted))
                return std::nullopt;
            offset = markerPrefix(line).size();
            break;
        }
        if (QStringView(line).sliced(offset) != block.text)
            return std::nullopt;
        FormattedLine formatted{.text = line, .indent = block.indent};
        for (FormattedSpan span : block.spans) {
            // Spans move from the item's text to the full line: one starting at 0 in "12. Hi" ends
            // up at 4. The marker itself has no span.
            span.start += offset;
            formatted.spans.append(span);
        }
        result.append(formatted);
        ++next;
    }
    // Blocks left over mean the fragment holds more than the body, which is a mismatch as well.
    if (next != blocks->size())
        return std::nullopt;
    // Puts back the line after a final line break, so the result has as many lines as the body.
    for (qsizetype i = aligned; i < lines.size(); ++i)
        result.append(FormattedLine{});
    return result;
}

} // namespace tavix
