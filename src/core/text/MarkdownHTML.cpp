/*
 * Turns lightly marked-up plain text into HTML blocks with inline formatting. The text is cut at
 * line breaks, and a small state machine sorts each line as blank, bullet, numbered item or
 * paragraph text, collecting neighbours of one kind until a different kind closes the block.
 * Inline formatting is applied line by line, so a pair of markers never spans two lines. It
 * escapes first and adds tags afterwards, so the block builder must not escape the result again.
 */
#include "core/text/MarkdownHTML.h"

#include "core/base/Regex.h"
#include "core/base/Tokens.h"

#include <QStringList>

#include <unicode/uchar.h>

#include <array>

namespace tavix::MarkdownHTML {
namespace {

constexpr QStringView kParagraphOpen = u"<p style=\"margin:0 0 1em 0;\">";
constexpr QStringView kBulletOpen = u"<ul style=\"margin:0 0 1em 1.2em;padding:0;\">";
constexpr QStringView kNumberedOpen = u"<ol style=\"margin:0 0 1em 1.2em;padding:0;\">";

// Goes by Unicode numeric type, so "½" and "Ⅳ" pass as well as "12". Empty text also passes;
// numberedContent rules that out by requiring the dot at index 1 or later.
bool allNumbers(QStringView text)
{
    for (qsizetype i = 0; i < text.size();) {
        char32_t codePoint = text[i].unicode();
        // A surrogate pair has to be looked up as one code point, since its halves have no numeric
        // type of their own.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        ++i;
        if (u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            return false;
    }
    return true;
}

// The blocks being built: a paragraph of lines, or the items of one open list.
class Renderer {
public:
    void addLine(QStringView line)
    {
        const QStringView trimmed = trimmedSpacesAndTabs(line);
        if (trimmed.isEmpty()) {
            flushParagraph();
            flushList();
        } else if (auto item = bulletContent(trimmed)) {
            addItem(*item, false);
        } else if (auto numbered = numberedContent(trimmed)) {
            addItem(*numbered, true);
        } else {
            // Closing the list here, as addItem closes the paragraph, means at most one block is
            // pending, so output keeps the input order.
            flushList();
            m_paragraph.append(inlineMarkup(line));
        }
    }

    QString finish()
    {
        flushParagraph();
        flushList();
        return m_output.isEmpty() ? QStringLiteral("<p>&nbsp;</p>") : m_output;
    }

private:
    void addItem(QStringView item, bool numbered)
    {
        // A change of kind also ends the open list: "- a" followed by "1. b" gives a bullet list,
        // then a numbered one.
        flushParagraph();
        if (m_listOpen && m_numbered != numbered)
            flushList();
        m_listOpen = true;
        m_numbered = numbered;
        m_items.append(inlineMarkup(item));
    }

    void flushParagraph()
    {
        if (m_paragraph.isEmpty())
            return;
        m_output += kParagraphOpen + m_paragraph.join(QStringLiteral("<br>")) + u"</p>";
        m_paragraph.clear();
    }

    // The typed numbers are not kept: a numbered list always counts from one.
    void flushList()
    {
        if (m_listOpen && !m_items.isEmpty()) {
            m_output += m_numbered ? kNumberedOpen : kBulletOpen;
            for (const QString &item : std::as_const(m_items))
                m_output += u"<li>" + item + u"</li>";
            m_output += m_numbered ? u"</ol>" : u"</ul>";
        }
        m_items.clear();
        m_listOpen = false;
    }

    QString m_output;
    // Both lists hold markup that inlineMarkup has already escaped, so flushing only wraps it in
    // tags.
    QStringList m_paragraph;
    QStringList m_items;
    bool m_listOpen = false;
    bool m_numbered = false;
};

} // namespace

QString render(QStringView text)
{
    Renderer renderer;
    qsizetype start = 0;
    while (true) {
        // Text after the last break counts as a line even when empty, so empty input still reaches
        // finish, which returns the placeholder paragraph.
        const qsizetype end = text.indexOf(u'\n', start);
        renderer.addLine(text.sliced(start, (end < 0 ? text.size() : end) - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    return renderer.finish();
}

QString escape(QStringView text)
{
    QString result;
    result.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            result += u"&amp;";
            break;
        case u'<':
            result += u"&lt;";
            break;
        case u'>':
            result += u"&gt;";
            break;
        case u'"':
            result += u"&quot;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

std::optional<QString> bulletContent(QStringView line)
{
    // Each prefix includes its space, so "**bold**" is not taken for a bullet.
    for (QStringView prefix : {QStringView(u"- "), QStringView(u"* "), QStringView(u"\u2022 ")}) {
        if (line.startsWith(prefix))
            return line.sliced(prefix.size()).toString();
    }
    return std::nullopt;
}

std::optional<QString> numberedContent(QStringView line)
{
    // For "12. Milk" the dot is at 2 and the content starts at 4; "1.5 litres" fails because no
    // space follows the first dot.
    const qsizetype stop = line.indexOf(u'.');
    if (stop < 1 || stop + 1 >= line.size() || line[stop + 1] != u' ' || !allNumbers(line.first(stop)))
        return std::nullopt;
    return line.sliced(stop + 2).toString();
}

QString replace(QStringView text, QStringView pattern, QStringView replacementTemplate)
{
    const Regex regex = Regex::compile(pattern);
    return regex.isValid() ? regex.replaceAll(text, replacementTemplate) : text.toString();
}

QString inlineMarkup(QStringView text)
{
    // Escaping first: typed HTML stays text, and a link's address is already safe in its attribute.
    static constexpr std::array<std::pair<QStringView, QStringView>, 6> kRules{{
        {uR"(\[(.+?)\]\((.+?)\))", u"<a href=\"$2\">$1</a>"},
        {uR"(\*\*(.+?)\*\*)", u"<strong>$1</strong>"},
        {uR"(__(.+?)__)", u"<strong>$1</strong>"},
        {uR"((?<![\*])\*(?![\*])(.+?)(?<![\*])\*(?![\*]))", u"<em>$1</em>"},
        {uR"((?<![A-Za-z0-9_])_(?!_)(.+?)(?<!_)_(?![A-Za-z0-9_]))", u"<em>$1</em>"},
        {uR"(`(.+?)`)", u"<code>$1</code>"},
    }};
    QString result = escape(text);
    // Each rule works on the previous rule's output, so reordering the table can change the
    // result.
    for (const auto &[pattern, replacement] : kRules)
        result = replace(result, pattern, replacement);
    return result;
}

} // namespace tavix::MarkdownHTML
