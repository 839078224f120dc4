/*
 * Lays out, draws and times out a box of error text. wrappedLines feeds both the height
 * calculation and the drawing, so the two agree on the lines as long as they start from the same
 * banner width. Each new text raises m_generation and starts hideLater, which hides the banner
 * only while its number is still the current one. The cross hides it through the same setShowing
 * and leaves the number alone, so the pending wait then just hides a hidden banner.
 */
#include "views/list/SyncErrorBanner.h"

#include "platform/Clock.h"
#include "views/kit/InstantButton.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

constexpr int padding = 10;
constexpr int spacing = 8;
constexpr int dismissSide = 22;
constexpr int symbolTopPadding = 2;
constexpr double cornerRadius = 10;

QFont symbolFont()
{
    return systemFont(12, QFont::Normal);
}

QFont messageFont()
{
    return systemFont(11, QFont::Normal);
}

int symbolWidth()
{
    return int(std::ceil(symbolSide(symbolFont())));
}

// The text wrapped at `width`, at most `limit` lines; when more would follow, the last line shown
// ends in an ellipsis. Line breaks in the text (blank lines between problems) are kept.
QStringList wrappedLines(const QString &text, const QFont &font, double width, int limit)
{
    // QTextLayout lays out one paragraph and does not break at a newline character, while a line
    // separator forces a break. The swap is one character for one, so positions in the text stay
    // the same.
    QString flowing = text;
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> spans;
    // A line has no extent until its width is set, so the span is read after setLineWidth. The
    // loop runs through the whole text and not just `limit` lines, because the number of spans
    // tells later whether something was left out.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    QStringList lines;
    for (int i = 0; i < spans.size() && i < limit; ++i) {
        QString line = flowing.mid(spans[i].first, spans[i].second);
        line.remove(QChar::LineSeparator);
        lines.append(line.trimmed().isEmpty() ? QString() : line);
    }
    // With six spans and a limit of four, the fourth line loses characters from its end until it
    // fits together with the ellipsis; if none fit, the ellipsis stands alone.
    if (spans.size() > limit && !lines.isEmpty()) {
        const QFontMetricsF metrics(font);
        const QString ellipsis(QChar(0x2026));
        QString last = lines.last().trimmed();
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width)
            last.chop(1);
        lines.last() = last + ellipsis;
    }
    return lines;
}

class DismissButton : public InstantButton {
public:
    explicit DismissButton(QWidget *parent) : InstantButton(parent)
    {
        setFixedSize(dismissSide, dismissSide);
        setToolTip(QStringLiteral("Dismiss"));
        setAccessibleName(QStringLiteral("Dismiss"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, QRectF(rect()), QStringLiteral("xmark"), systemFont(10, QFont::Bold),
                    ViewEnvironment::palette(this).danger);
    }
};

} // namespace

SyncErrorBanner::SyncErrorBanner(QString message, QMargins margins, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_dismiss(new DismissButton(this))
{
    setObjectName(QStringLiteral("syncErrorBanner"));
    setContentsMargins(margins);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_dismiss->setAction([this] { setShowing(false); });
    setShowing(true);
    startHiding();
}

void SyncErrorBanner::setMessage(const QString &message)
{
    // The same text returns early even when its box has been dismissed or has timed out, so
    // repeating it does not bring the box back.
    if (message == m_message)
        return;
    m_message = message;
    setShowing(true);
    startHiding();
    updateGeometry();
    update();
}

void SyncErrorBanner::setShowing(bool showing)
{
    m_showing = showing;
    // A banner without a host would open as a window of its own.
    if (parentWidget() || !showing)
        setVisible(showing);
}

void SyncErrorBanner::startHiding()
{
    // The task is not kept: a QCoro coroutine starts at once and runs on without its handle.
    hideLater(this, ++m_generation);
}

// Static and with its arguments by value, since the banner can be destroyed during the wait; the
// QPointer is then null. If text A starts with number 1 and text B with 2 four seconds later, A's
// wait ends at second 10, finds 2 and stops, and B's hides the banner at second 14.
QCoro::Task<void> SyncErrorBanner::hideLater(QPointer<SyncErrorBanner> banner, std::uint64_t generation)
{
    co_await Clock::shared().sleep(showFor);
    // A newer text started its own 10 seconds; this one hides nothing.
    if (!banner || banner->m_generation != generation)
        co_return;
    banner->setShowing(false);
}

int SyncErrorBanner::textWidth(int bannerWidth) const
{
    const QMargins margins = contentsMargins();
    const int inner = bannerWidth - margins.left() - margins.right() - 2 * padding;
    return std::max(1, inner - symbolWidth() - spacing - spacing - dismissSide);
}

// The tallest of text, symbol and button decides, plus padding above and below: three lines of 16
// pixels give 48 + 20 = 68. Four lines of 20 would give 100 and are held at 96; the clip in
// paintEvent cuts what goes past the box.
int SyncErrorBanner::boxHeight(int bannerWidth) const
{
    const QStringList lines = wrappedLines(m_message, messageFont(), textWidth(bannerWidth), maximumLines);
    const double textHeight = std::max<qsizetype>(1, lines.size()) * QFontMetricsF(messageFont()).lineSpacing();
    const double symbolHeight = symbolTopPadding + QFontMetricsF(symbolFont()).height();
    const double content = std::max({textHeight, symbolHeight, double(dismissSide)});
    return std::min(maximumBoxHeight, int(std::ceil(content)) + 2 * padding);
}

int SyncErrorBanner::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return boxHeight(width) + margins.top() + margins.bottom();
}

QSize SyncErrorBanner::sizeHint() const
{
    const int width = std::max(this->width(), 300);
    return {width, heightForWidth(width)};
}

QSize SyncErrorBanner::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + 2 * padding + symbolWidth() + 2 * spacing + dismissSide + 40,
            heightForWidth(width())};
}

QStringList SyncErrorBanner::shownLines() const
{
    return wrappedLines(m_message, messageFont(), textWidth(width()), maximumLines);
}

QRect SyncErrorBanner::boxRect() const
{
    const QRect content = contentsRect();
    return {content.left(), content.top(), content.width(), boxHeight(width())};
}

void SyncErrorBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect box = boxRect();
    // QRect::right() is left + width - 1, so 1 is added back: a box 300 wide from 0 puts the
    // button at 299 + 1 - 10 - 22 = 268, ten pixels from the edge.
    m_dismiss->move(box.right() + 1 - padding - dismissSide, box.top() + padding);
}

void SyncErrorBanner::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so that the one-pixel outline falls on whole pixels and is not
    // smeared over two.
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(withOpacity(palette.danger, 0.08));
    painter.setPen(QPen(withOpacity(palette.danger, 0.25), 1));
    painter.drawRoundedRect(box, cornerRadius, cornerRadius);

    painter.setClipRect(box);
    const double left = box.left() + padding;
    const double top = box.top() + padding;
    const int symbol = symbolWidth();
    const QFontMetricsF symbolMetrics(symbolFont());
    paintSymbol(painter, QRectF(left, top + symbolTopPadding, symbol, symbolMetrics.height()),
                QStringLiteral("exclamationmark.triangle.fill"), symbolFont(), palette.danger);

    const QFont font = messageFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(palette.danger);
    const double textLeft = left + symbol + spacing;
    const double width = textWidth(this->width());
    double y = top;
    for (const QString &line : shownLines()) {
        painter.drawText(QRectF(textLeft, y, width, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop, line);
        y += metrics.lineSpacing();
    }
}

} // namespace tavix
