#include "views/kit/EmojiText.h"

#include "views/kit/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>

namespace tavix {

namespace {

// Scalars that make the sequence around them emoji whatever their neighbours' default look.
bool isEmojiMarker(char32_t scalar)
{
    return scalar == 0xFE0F || scalar == 0x200D || scalar == 0x20E3;
}

bool hasEmojiPresentation(char32_t scalar)
{
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_EMOJI_PRESENTATION);
}

// The markers are looked for over the whole text before any property lookup.
bool scalarsShowEmoji(QStringView text)
{
    const auto scalars = text.toUcs4();
    for (const char32_t scalar : scalars)
        if (isEmojiMarker(scalar))
            return true;
    for (const char32_t scalar : scalars)
        if (hasEmojiPresentation(scalar))
            return true;
    return false;
}

// Sized as systemFont sizes the letters beside it, so both stand the same height on any screen.
QFont emojiFont(double size)
{
    QFont font = systemFont(size, QFont::Normal);
    font.setFamilies({QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji")});
    return font;
}

} // namespace

bool EmojiText::containsEmoji(QStringView text)
{
    // Nothing below U+00A9 is emoji on its own; plain text is answered without decoding it.
    bool onlyLow = true;
    for (const QChar c : text)
        if (c.unicode() >= 0xA9) {
            onlyLow = false;
            break;
        }
    return !onlyLow && scalarsShowEmoji(text);
}

QList<EmojiTextRun> EmojiText::preserving(const QString &text, double size, int weight, const QColor &colour)
{
    if (text.isEmpty())
        return {};
    const QFont base = systemFont(size, weight);
    if (!containsEmoji(text))
        return {EmojiTextRun{text, base, colour}};

    const QFont emoji = emojiFont(size);
    QList<EmojiTextRun> runs;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype offset = 0;
    while (offset < text.size()) {
        clusters.setPosition(int(offset));
        const qsizetype end = clusters.toNextBoundary();
        if (end <= offset)
            break;
        const QString cluster = text.mid(offset, end - offset);
        const bool isEmoji = scalarsShowEmoji(cluster);
        // Neighbouring clusters of one kind share a run, so drawing does not go glyph by glyph.
        if (!runs.isEmpty() && runs.last().colour.has_value() == !isEmoji)
            runs.last().text += cluster;
        else if (isEmoji)
            runs.append(EmojiTextRun{cluster, emoji, std::nullopt});
        else
            runs.append(EmojiTextRun{cluster, base, colour});
        offset = end;
    }
    return runs;
}

double EmojiText::lineWidth(const QList<EmojiTextRun> &runs)
{
    double width = 0;
    for (const EmojiTextRun &run : runs)
        width += QFontMetricsF(run.font).horizontalAdvance(run.text);
    return width;
}

namespace {

// A long text (a preview runs to hundreds of characters) is shaped only up to a little past the
// room it has: measuring and eliding all of it would cost a row's drawing most of its time. The
// cut keeps the whole text whenever the part kept is not already wider than the room, so what
// shows never differs; the cut falls past the ellipsis, where nothing is drawn.
struct MeasuredText {
    QString text;
    double width = 0;
};

MeasuredText measuredUpToRoom(const QFontMetricsF &metrics, const QString &text, double room)
{
    const double averageWidth = std::max(1.0, metrics.averageCharWidth());
    qsizetype cut = qsizetype(room / averageWidth) * 2 + 16;
    if (text.size() > cut) {
        if (text.at(cut - 1).isHighSurrogate())
            ++cut;
        QString kept = text.left(cut);
        const double keptWidth = metrics.horizontalAdvance(kept);
        if (keptWidth > room)
            return {std::move(kept), keptWidth};
    }
    return {text, metrics.horizontalAdvance(text)};
}

} // namespace

double EmojiText::drawLine(QPainter &painter, const QRectF &rect, const QList<EmojiTextRun> &runs)
{
    const QPen savedPen = painter.pen();
    const QFont savedFont = painter.font();
    double x = rect.left();
    for (const EmojiTextRun &run : runs) {
        const QFontMetricsF metrics(run.font);
        const double room = rect.right() - x;
        if (room <= 0)
            break;
        const auto [text, width] = measuredUpToRoom(metrics, run.text, room);
        const QString shown = width <= room ? text : metrics.elidedText(text, Qt::ElideRight, room);
        painter.setFont(run.font);
        painter.setPen(run.colour.value_or(savedPen.color()));
        const QRectF area(x, rect.top(), room, rect.height());
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        x += width <= room ? width : metrics.horizontalAdvance(shown);
        if (width > room)
            break;
    }
    painter.setPen(savedPen);
    painter.setFont(savedFont);
    return x - rect.left();
}

} // namespace tavix
