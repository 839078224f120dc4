#include "views/kit/SymbolGlyph.h"

#include <QHash>
#include <QPainter>

namespace tavix {

QString symbolGlyph(const QString &symbol)
{
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("tray.fill"), QStringLiteral("\u21E9")},
        {QStringLiteral("star.fill"), QStringLiteral("\u2605")},
        {QStringLiteral("paperplane.fill"), QStringLiteral("\u27A4")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("\u2630")},
        {QStringLiteral("archivebox.fill"), QStringLiteral("\u25A4")},
        {QStringLiteral("trash.fill"), QStringLiteral("\u2716")},
        {QStringLiteral("trash"), QStringLiteral("\u2716")},
        {QStringLiteral("clock"), QStringLiteral("\u25F7")},
        {QStringLiteral("envelope.arrow.triangle.branch"), QStringLiteral("\u2709")},
        {QStringLiteral("envelope.fill"), QStringLiteral("\u2709")},
        {QStringLiteral("envelope"), QStringLiteral("\u2709")},
        {QStringLiteral("bolt.fill"), QStringLiteral("\u26A1")},
        {QStringLiteral("flag"), QStringLiteral("\u2691")},
        {QStringLiteral("tray.and.arrow.up"), QStringLiteral("\u21EA")},
        {QStringLiteral("envelope.badge.shield.half.filled"), QStringLiteral("\u2709")},
        {QStringLiteral("paperclip"), QStringLiteral("\u2398")},
        {QStringLiteral("sparkles"), QStringLiteral("\u2726")},
        {QStringLiteral("bookmark"), QStringLiteral("\u2690")},
        {QStringLiteral("gearshape"), QStringLiteral("\u2699")},
        {QStringLiteral("circle.lefthalf.filled"), QStringLiteral("\u25D0")},
        {QStringLiteral("moon.fill"), QStringLiteral("\u263E")},
        {QStringLiteral("sun.max.fill"), QStringLiteral("\u2600")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("\u270E")},
        {QStringLiteral("plus"), QStringLiteral("+")},
        {QStringLiteral("leaf.fill"), QStringLiteral("\u2766")},
        {QStringLiteral("person.2.fill"), QStringLiteral("\u263A")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("\u21BB")},
        {QStringLiteral("line.3.horizontal"), QStringLiteral("\u2261")},
        {QStringLiteral("sidebar.left"), QStringLiteral("\u25E7")},
        {QStringLiteral("eye"), QStringLiteral("\u25C9")},
        {QStringLiteral("eye.slash"), QStringLiteral("\u25CE")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("\u2315")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("\u2297")},
        {QStringLiteral("checklist"), QStringLiteral("\u2611")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("\u229E")},
        {QStringLiteral("rectangle.split.3x1"), QStringLiteral("\u25A5")},
        {QStringLiteral("paintbrush"), QStringLiteral("\u270E")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("\u21BB")},
        {QStringLiteral("hand.raised"), QStringLiteral("\u261A")},
        {QStringLiteral("link"), QStringLiteral("\u26AD")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("\u2261")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("\u263A")},
        {QStringLiteral("keyboard"), QStringLiteral("\u2328")},
        {QStringLiteral("info.circle"), QStringLiteral("\u2139")},
        {QStringLiteral("chevron.right"), QStringLiteral("\u203A")},
        {QStringLiteral("chevron.left"), QStringLiteral("\u2039")},
        {QStringLiteral("envelope.badge.fill"), QStringLiteral("\u2709")},
        {QStringLiteral("icloud.fill"), QStringLiteral("\u2601")},
        {QStringLiteral("envelope.open.fill"), QStringLiteral("\u2709")},
        {QStringLiteral("server.rack"), QStringLiteral("\u2630")},
        {QStringLiteral("globe"), QStringLiteral("\u25CE")},
        {QStringLiteral("lock.circle"), QStringLiteral("\u25C9")},
        {QStringLiteral("paperplane"), QStringLiteral("\u27A4")},
        {QStringLiteral("lock.shield"), QStringLiteral("\u2617")},
        {QStringLiteral("key"), QStringLiteral("\u26B7")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("\u2714")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("\u26A0")},
        {QStringLiteral("xmark"), QStringLiteral("\u2715")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("\u2295")},
        {QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("\u2726")},
        {QStringLiteral("sparkle.magnifyingglass"), QStringLiteral("\u2315")},
        {QStringLiteral("calendar"), QStringLiteral("\u25A6")},
        {QStringLiteral("note.text"), QStringLiteral("\u2630")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("\u2713")},
        {QStringLiteral("person.badge.plus"), QStringLiteral("\u263A")},
        {QStringLiteral("text.alignleft"), QStringLiteral("\u2261")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("\u279C")},
        {QStringLiteral("person.2"), QStringLiteral("\u263A")},
        {QStringLiteral("chevron.down"), QStringLiteral("\u2304")},
        {QStringLiteral("chevron.up"), QStringLiteral("\u2303")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("\u271A")},
        {QStringLiteral("doc.text"), QStringLiteral("\u2637")},
        {QStringLiteral("signature"), QStringLiteral("\u270D")},
        {QStringLiteral("calendar.badge.clock"), QStringLiteral("\u25A6")},
        {QStringLiteral("sunset"), QStringLiteral("\u263D")},
        {QStringLiteral("sunrise"), QStringLiteral("\u2600")},
        {QStringLiteral("beach.umbrella"), QStringLiteral("\u2602")},
        {QStringLiteral("arrowshape.turn.up.left.fill"), QStringLiteral("\u21A9")},
        {QStringLiteral("arrowshape.turn.up.right.fill"), QStringLiteral("\u21AA")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("\u2922")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("\u2921")},
    };
    return glyphs.value(symbol, QStringLiteral("\u2022"));
}

void paintSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QFont &font, const QColor &colour)
{
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, symbolGlyph(symbol));
    painter.restore();
}

} // namespace tavix
