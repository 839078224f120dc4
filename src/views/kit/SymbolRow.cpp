#include "views/kit/SymbolRow.h"

#include "views/kit/SymbolGlyph.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tavix {

double symbolRowContentHeight(const SymbolRowLook &look, bool hasSubtitle)
{
    const double title = QFontMetricsF(look.titleFont).height();
    if (!hasSubtitle)
        return title;
    return title + look.lineGap + QFontMetricsF(look.subtitleFont).height();
}

void paintSymbolRow(QPainter &painter, const QRectF &content, const SymbolRowLook &look, const QString &symbol,
                    const QString &title, const QString &subtitle)
{
    painter.save();
    QFont symbolFont;
    symbolFont.setPixelSize(qMax(1, qRound(look.symbolPoints)));
    const QRectF column(content.left(), content.top(), look.symbolColumn, content.height());
    paintSymbol(painter, column, symbol, symbolFont, look.symbolColour);

    const double left = column.right() + look.gap;
    const double width = std::max(0.0, content.right() - left);
    const QFontMetricsF titleMetrics(look.titleFont);
    const double block = symbolRowContentHeight(look, !subtitle.isEmpty());
    double y = content.center().y() - block / 2;
    painter.setFont(look.titleFont);
    painter.setPen(look.titleColour);
    painter.drawText(QRectF(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title, Qt::ElideRight, width));
    if (!subtitle.isEmpty()) {
        y += titleMetrics.height() + look.lineGap;
        const QFontMetricsF subtitleMetrics(look.subtitleFont);
        painter.setFont(look.subtitleFont);
        painter.setPen(look.subtitleColour);
        painter.drawText(QRectF(left, y, width, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(subtitle, Qt::ElideRight, width));
    }
    painter.restore();
}

} // namespace tavix
