/*
 * Walks plain text line by line, passing over quotes, attributions and header blocks, until a line
 * is left that only the writer can have typed; the yes-or-no question is answered from that same
 * walk. For HTML, a separate scan first flattens the markup into such lines. The two halves are
 * tied by the markers the scan writes ("> ", "-- " and "wrote:"), which the line tests must go on
 * recognising. Nothing is kept between calls.
 */
#include "core/text/QuotedTail.h"

#include "core/text/HTMLEntities.h"
#include "core/base/TextSemantics.h"

#include <QList>

#include <array>

namespace tavix::QuotedTail {
namespace {

// The longest attribution a client writes, wrapped over at most three lines.
constexpr qsizetype kAttributionLines = 3;
// Applied to the one trimmed line that ends in "wrote:", not to the sum of the wrapped lines.
constexpr qsizetype kAttributionLength = 300;

// Matched as prefixes without regard to case, so whatever follows the words on the line does not
// matter.
constexpr std::array<QStringView, 3> kForwardedLines{u"---------- forwarded message", u"-----zarivudi message-----",
                                                     u"----- zarivudi message -----"};
// The colon is part of each name, so "To: Ann" is a header line and "Today I" is not.
constexpr std::array<QStringView, 7> kHeaderNames{u"from:", u"sent:", u"date:", u"to:", u"cc:", u"subject:",
                                                  u"reply-to:"};

QStringView trimmed(QStringView line)
{
    return text::trimmedWhitespaceAndNewlinesView(line);
}

bool isQuoted(QStringView line)
{
    return trimmed(line).startsWith(u'>');
}

bool isBlank(QStringView line)
{
    return trimmed(line).isEmpty();
}

bool endsWithWrote(QStringView line)
{
    const QStringView text = trimmed(line);
    return text.size() <= kAttributionLength && text.endsWith(u"wrote:", Qt::CaseInsensitive);
}

bool isHeaderLine(QStringView line)
{
    const QStringView text = trimmed(line);
    for (QStringView name : kHeaderNames) {
        if (text.startsWith(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isForwardedLine(QStringView line)
{
    const QStringView text = trimmed(line);
    for (QStringView marker : kForwardedLines) {
        if (text.startsWith(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The lines of a text, split only as far as they are read: most checks end a few lines in, and a
// long body is asked about at many places.
class Lines {
public:
    // Keeps only a view, so the text must outlive this object.
    explicit Lines(QStringView text) : m_text(text) {}

    bool has(qsizetype index)
    {
        // The "<=" lets the empty piece after a final line break count as a line: "a\n" gives "a"
        // and "". Once the last line is taken m_next is size + 1, which ends the splitting for
        // good.
        while (m_lines.size() <= index && m_next <= m_text.size()) {
            qsizetype end = m_text.indexOf(u'\n', m_next);
            if (end < 0)
                end = m_text.size();
            m_lines.append(m_text.sliced(m_next, end - m_next));
            m_next = end + 1;
        }
        return index < m_lines.size();
    }
    // Past the end this gives an empty view, which reads as a blank line, so a loop over blank
    // lines has to ask has() as well or it would not stop.
    QStringView operator[](qsizetype index) { return has(index) ? m_lines[index] : QStringView(); }
    // The offset of the line in the text.
    qsizetype startOf(qsizetype index) { return has(index) ? m_lines[index].data() - m_text.data() : m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_next = 0;
    // Views into m_text, not copies: startOf subtracts the two data pointers to get an offset.
    QList<QStringView> m_lines;
};

// The index of the last line of an attribution that starts at `at`, or -1.
qsizetype attributionEnd(Lines &lines, qsizetype at)
{
    const QStringView first = trimmed(lines[at]);
    if (endsWithWrote(first))
        return at;
    // An em dash counts only when the next line with text, after any number of blank ones, ends in
    // "wrote:".
    if (first == u"\u2014") {
        qsizetype next = at + 1;
        while (lines.has(next) && isBlank(lines[next]))
            ++next;
        return lines.has(next) && endsWithWrote(lines[next]) ? next : -1;
    }
    if (first.startsWith(u"On ", Qt::CaseInsensitive)) {
        for (qsizetype k = at + 1; k < at + kAttributionLines && lines.has(k); ++k) {
            // A blank or quoted line ends the sentence, so a writer's own "On ..." is not joined
            // to an attribution further down.
            if (isBlank(lines[k]) || isQuoted(lines[k]))
                return -1;
            if (endsWithWrote(lines[k]))
                return k;
        }
    }
    return -1;
}

} // namespace

bool isQuotedTail(QStringView rest)
{
    return writersTextAt(rest) < 0;
}

// Sorts each line in turn, and the first one that no test claims is the writer's. The order
// matters: attributions and header blocks can span several lines, so they are measured as a whole
// and the index jumps past them. For "Ann wrote:\n> hi\nThanks" the attribution and the quote are
// passed over and the result is 16, the offset of "Thanks".
qsizetype writersTextAt(QStringView rest)
{
    Lines lines(rest);
    bool quoteSeen = false;
    for (qsizetype i = 0; lines.has(i); ++i) {
        const QStringView line = lines[i];
        if (isBlank(line))
            continue;
        if (isQuoted(line)) {
            quoteSeen = true;
            continue;
        }
        // A signature, or a forwarded message: everything after it belongs to it.
        if (trimmed(line) == u"--" || isForwardedLine(line))
            return -1;
        // Tried before the header test, since an attribution may span lines; -1 leaves the line to
        // the tests below.
        qsizetype end = attributionEnd(lines, i);
        if (end < 0 && isHeaderLine(line) && trimmed(line).startsWith(u"from:", Qt::CaseInsensitive)) {
            end = i;
            // Takes in the whole run of header lines, so "From:", "Sent:" and "To:" in a row end
            // at the third.
            while (lines.has(end + 1) && isHeaderLine(lines[end + 1]))
                ++end;
            // A lone "From:" line is only a header when nothing of the writer's follows it.
            if (end == i)
                continue;
        }
        if (end >= 0) {
            qsizetype next = end + 1;
            while (lines.has(next) && isBlank(lines[next]))
                ++next;
            // The earlier message quoted without markers, as Outlook and plain replies write it;
            // only where the tail begins, since below a quote such lines are the writer's again.
            if (!lines.has(next))
                return -1;
            // With a quote already passed, the result is the start of the attribution line itself,
            // not of the text below it.
            if (!isQuoted(lines[next]))
                return quoteSeen ? lines.startOf(i) : -1;
            // The loop's own increment then lands on the quoted line, which sets quoteSeen.
            i = next - 1;
            continue;
        }
        // A dash that led to no attribution is a mere separator and does not count as text of the
        // writer's.
        if (trimmed(line) == u"\u2014")
            continue;
        return lines.startOf(i);
    }
    return -1;
}

namespace {

// The character after the name must not be a letter or digit, so "p" does not match "<pre" and
// "head" does not match "<header".
bool tagNameIs(QStringView html, qsizetype nameStart, QStringView name)
{
    if (nameStart + name.size() > html.size() || html.sliced(nameStart, name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    if (nameStart + name.size() == html.size())
        return true;
    const QChar after = html[nameStart + name.size()];
    return !after.isLetterOrNumber();
}

// The offset just past the element's closing tag, or the end of the text.
qsizetype pastClosing(QStringView html, qsizetype from, QStringView closing)
{
    const qsizetype found = html.indexOf(closing, from, Qt::CaseInsensitive);
    return found < 0 ? html.size() : found + closing.size();
}

// The class and id names looked for are distinctive enough to be found anywhere in the tag.
bool tagMentions(QStringView tag, QStringView name)
{
    return tag.contains(name, Qt::CaseInsensitive);
}

} // namespace

// Scans from the start of the document even when `from` is far in, because the counters must know
// which quotes are open there; write() drops what lies before `from`. Quotes collapse to a
// placeholder, and text in a header div is left out, its opening having been written as "wrote:".
QString htmlReadingTextFrom(QStringView html, qsizetype from)
{
    enum class DivKind { plain, quote, header, signature };
    // One entry for each open div, so a closing tag lowers the counter that its own opening
    // raised.
    QList<DivKind> divs;
    int quoteBlocks = 0;
    int quoteDivs = 0;
    int headerDivs = 0;
    bool placeholderWritten = false;
    QString out;
    const auto inQuote = [&] { return quoteBlocks > 0 || quoteDivs > 0; };
    const auto write = [&](qsizetype at, QStringView text) {
        // A quote nested in a header div still leaves its placeholder, hence the second half of
        // the test.
        if (at < from || (headerDivs > 0 && !inQuote()))
            return;
        if (inQuote()) {
            // Later pieces of the same quote add nothing; the flag is cleared once something
            // outside a quote is written.
            if (!placeholderWritten) {
                out += u"\n> \n";
                placeholderWritten = true;
            }
            return;
        }
        placeholderWritten = false;
        out += text;
    };

    qsizetype i = 0;
    const qsizetype size = html.size();
    while (i < size) {
        const QChar c = html[i];
        if (c != u'<') {
            const qsizetype next = html.indexOf(u'<', i);
            const qsizetype end = next < 0 ? size : next;
            if (end > from) {
                // A run that straddles `from` is cut there: text at 10 to 30 with `from` at 20
                // gives 20 to 30.
                const qsizetype start = std::max(i, from);
                QString run = html.sliced(start, end - start).toString();
                // A line break in the source is only white space in HTML; kept, it would split a
                // sentence into lines that are then judged apart.
                run.replace(u'\n', u' ');
                run.replace(u'\r', u' ');
                write(start, run);
            }
            i = end;
            continue;
        }
        if (html.sliced(i).startsWith(u"<!--")) {
            i = pastClosing(html, i + 4, u"-->");
            continue;
        }
        const qsizetype close = html.indexOf(u'>', i);
        const qsizetype tagEnd = close < 0 ? size : close + 1;
        const QStringView tag = html.sliced(i, tagEnd - i);
        const bool closing = i + 1 < size && html[i + 1] == u'/';
        const qsizetype nameStart = i + (closing ? 2 : 1);
        const auto named = [&](QStringView name) { return tagNameIs(html, nameStart, name); };

        // The content of these elements is not reading text, so the scan jumps past the closing
        // tag; without one, the rest of the document is dropped.
        if (!closing && (named(u"style") || named(u"script") || named(u"head") || named(u"title"))) {
            const QStringView end = named(u"style") ? QStringView(u"</style") : named(u"script") ? QStringView(u"</script")
                                  : named(u"head")  ? QStringView(u"</head")  : QStringView(u"</title");
            const qsizetype found = html.indexOf(end, tagEnd, Qt::CaseInsensitive);
            const qsizetype gt = found < 0 ? -1 : html.indexOf(u'>', found);
            i = gt < 0 ? size : gt + 1;
            continue;
        }
        if (named(u"blockquote")) {
            if (closing) {
                write(i, u"\n");
                // A stray closing tag must not take the count below zero, or the next real quote
                // would go unnoticed.
                quoteBlocks = std::max(0, quoteBlocks - 1);
            } else {
                // Raised before the write, so even an empty blockquote leaves its placeholder.
                ++quoteBlocks;
                write(i, u"\n");
            }
        } else if (named(u"div")) {
            if (closing) {
                write(i, u"\n");
                if (!divs.isEmpty()) {
                    const DivKind kind = divs.takeLast();
                    if (kind == DivKind::quote)
                        --quoteDivs;
                    else if (kind == DivKind::header)
                        --headerDivs;
                }
            } else if (!tag.endsWith(u"/>")) {
                DivKind kind = DivKind::plain;
                if (tagMentions(tag, u"gmail_quote") || tagMentions(tag, u"gmail_extra"))
                    kind = DivKind::quote;
                else if (tagMentions(tag, u"gmail_signature"))
                    kind = DivKind::signature;
                else if (tagMentions(tag, u"divRplyFwdMsg"))
                    kind = DivKind::header;
                // Outlook's header of the earlier message reads as the attribution it is.
                write(i, kind == DivKind::signature ? QStringView(u"\n-- \n")
                         : kind == DivKind::header  ? QStringView(u"\nwrote:\n")
                                                    : QStringView(u"\n"));
                // Counted only after the write above: with headerDivs already raised, the "wrote:"
                // line would be dropped.
                divs.append(kind);
                if (kind == DivKind::quote)
                    ++quoteDivs;
                else if (kind == DivKind::header)
                    ++headerDivs;
            }
        } else if (named(u"br") || named(u"p") || named(u"li") || named(u"tr") || named(u"hr") || named(u"pre")
                   || named(u"h1") || named(u"h2") || named(u"h3") || named(u"h4") || named(u"h5") || named(u"h6")) {
            write(i, u"\n");
        } else {
            // A space keeps the words of neighbouring table cells apart.
            write(i, u" ");
        }
        i = tagEnd;
    }
    // Decoded after the scan, so an "&lt;" in the text is never taken for the start of a tag.
    QString decoded = HTMLEntities::decodeHTMLEntities(out);
    // The line tests look for plain spaces: "On&nbsp;Monday" must begin with "On " to be seen as
    // an attribution.
    decoded.replace(QChar(0x00A0), u' ');
    return decoded;
}

} // namespace tavix::QuotedTail
