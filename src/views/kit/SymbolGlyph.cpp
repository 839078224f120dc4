#include "views/kit/SymbolGlyph.h"

#include <QCache>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

struct SymbolEntry {
    const char *name;
    // The bundled icon, a file of the kit's symbols resource.
    const char *file;
    const char16_t *glyph;
    // The freedesktop icon name that stands for the same thing, where one does.
    const char *themeName;
};

// Names without a glyph of their own have no one-character form that reads as the icon.
constexpr SymbolEntry entries[] = {
    {"archivebox", "archive", u"", nullptr},
    {"archivebox.fill", "archive-filled", u"\u25A4", nullptr},
    {"arrow.clockwise", "reload", u"\u21BB", "view-refresh"},
    {"arrow.down.circle", "circle-arrow-down", u"", nullptr},
    {"arrow.down.right.and.arrow.up.left", "arrows-minimize", u"", nullptr},
    {"arrow.right.circle", "circle-arrow-right", u"", nullptr},
    {"arrow.triangle.2.circlepath", "refresh", u"\u21BB", nullptr},
    {"arrow.up", "arrow-up", u"", "go-up"},
    {"arrow.up.circle.fill", "circle-arrow-up-filled", u"\u2B06", nullptr},
    {"arrow.up.forward.app", "external-link", u"", nullptr},
    {"arrow.up.left.and.arrow.down.right", "arrows-maximize", u"", nullptr},
    {"arrow.up.right", "arrow-up-right", u"\u2197", nullptr},
    {"arrow.uturn.backward", "arrow-back-up", u"", nullptr},
    {"arrowshape.turn.up.left", "arrow-back-up", u"", nullptr},
    {"arrow.up.right.square", "external-link", u"", nullptr},
    {"arrowshape.turn.up.left.2.fill", "arrow-back-up-double", u"", "mail-reply-all"},
    {"arrowshape.turn.up.left.fill", "arrow-back-up", u"", "mail-reply-sender"},
    {"arrowshape.turn.up.right.fill", "arrow-forward-up", u"", "mail-forward"},
    {"beach.umbrella", "beach", u"", nullptr},
    {"bell", "bell", u"", nullptr},
    {"bell.slash", "bell-off", u"", nullptr},
    {"bold", "bold", u"", "format-text-bold"},
    {"bolt.fill", "bolt-filled", u"\u26A1", nullptr},
    {"bookmark", "bookmark", u"\u2690", nullptr},
    {"bookmark.fill", "bookmark-filled", u"", nullptr},
    {"briefcase.fill", "briefcase-filled", u"", nullptr},
    {"calendar", "calendar", u"\u25A6", nullptr},
    {"calendar.badge.checkmark", "calendar-check", u"", nullptr},
    {"calendar.badge.clock", "calendar-clock", u"", nullptr},
    {"calendar.badge.plus", "calendar-plus", u"", nullptr},
    {"character.bubble", "language", u"", nullptr},
    {"checklist", "checklist", u"\u2611", nullptr},
    {"checkmark", "check", u"\u2713", nullptr},
    {"checkmark.circle", "circle-check", u"\u2713", nullptr},
    {"checkmark.circle.fill", "circle-check-filled", u"", nullptr},
    {"checkmark.seal", "rosette-discount-check", u"\u2714", nullptr},
    {"checkmark.seal.fill", "rosette-discount-check-filled", u"\u2714", nullptr},
    {"chevron.backward", "chevron-left", u"\u2039", "go-previous"},
    {"chevron.down", "chevron-down", u"", "go-down"},
    {"chevron.forward", "chevron-right", u"\u203A", "go-next"},
    {"chevron.left", "chevron-left", u"\u2039", "go-previous"},
    {"chevron.right", "chevron-right", u"\u203A", "go-next"},
    {"chevron.up", "chevron-up", u"", "go-up"},
    {"circle", "circle", u"", nullptr},
    {"circle.grid.2x2.fill", "layout-grid-filled", u"", nullptr},
    {"circle.lefthalf.filled", "circle-half-2", u"\u25D0", nullptr},
    {"clock", "clock", u"\u25F7", nullptr},
    {"clock.arrow.circlepath", "history", u"", nullptr},
    {"clock.badge.checkmark", "clock-check", u"", nullptr},
    {"clock.badge.exclamationmark", "clock-exclamation", u"", nullptr},
    {"cursorarrow", "pointer", u"", nullptr},
    {"decrease.indent", "indent-decrease", u"", "format-indent-less"},
    {"doc", "file", u"", nullptr},
    {"doc.fill", "file-filled", u"", nullptr},
    {"doc.on.clipboard", "clipboard-copy", u"", "edit-paste"},
    {"doc.on.doc", "copy", u"", "edit-copy"},
    {"doc.richtext", "file-text", u"", nullptr},
    {"doc.richtext.fill", "file-text-filled", u"\u2630", nullptr},
    {"doc.text", "file-text", u"", nullptr},
    {"doc.text.fill", "file-text-filled", u"\u2630", nullptr},
    {"doc.zipper", "file-zip", u"", "package-x-generic"},
    {"ellipsis.circle.fill", "dots-circle-horizontal", u"", nullptr},
    {"envelope", "mail", u"\u2709", nullptr},
    {"envelope.arrow.triangle.branch", "mail-share", u"\u2709", nullptr},
    {"envelope.badge", "mail-exclamation", u"", nullptr},
    {"envelope.badge.fill", "mail-filled", u"\u2709", nullptr},
    {"envelope.badge.shield.half.filled", "mail-off", u"\u2709", nullptr},
    {"envelope.fill", "mail-filled", u"\u2709", nullptr},
    {"envelope.open", "mail-opened", u"", nullptr},
    {"envelope.open.fill", "mail-opened-filled", u"\u2709", nullptr},
    {"exclamationmark.shield.fill", "shield-exclamation", u"", nullptr},
    {"exclamationmark.triangle", "alert-triangle", u"\u26A0", nullptr},
    {"exclamationmark.triangle.fill", "alert-triangle-filled", u"\u26A0", nullptr},
    {"eye", "eye", u"\u25C9", nullptr},
    {"eye.slash", "eye-off", u"\u25CE", nullptr},
    {"face.smiling.fill", "mood-smile-filled", u"", nullptr},
    {"flag", "flag", u"\u2691", nullptr},
    {"flag.fill", "flag-filled", u"", nullptr},
    {"folder", "folder", u"", nullptr},
    {"gearshape", "settings", u"\u2699", nullptr},
    {"globe", "world", u"\u25CE", nullptr},
    {"hammer.fill", "hammer", u"", nullptr},
    {"hand.raised", "hand-stop", u"\u261A", nullptr},
    {"hand.tap", "hand-finger", u"", nullptr},
    {"hand.tap.fill", "hand-click", u"", nullptr},
    {"heart.fill", "heart-filled", u"", nullptr},
    {"highlighter", "highlight", u"", nullptr},
    {"icloud.fill", "cloud-filled", u"\u2601", nullptr},
    {"increase.indent", "indent-increase", u"", "format-indent-more"},
    {"info.circle", "info-circle", u"\u2139", nullptr},
    {"italic", "italic", u"", "format-text-italic"},
    {"key", "key", u"\u26B7", nullptr},
    {"key.fill", "key", u"\u26B7", nullptr},
    {"key.viewfinder", "scan", u"", nullptr},
    {"keyboard", "keyboard", u"\u2328", nullptr},
    {"leaf", "leaf", u"", nullptr},
    {"leaf.fill", "leaf-filled", u"\u2766", nullptr},
    {"line.3.horizontal", "menu-2", u"\u2261", nullptr},
    {"line.3.horizontal.decrease.circle", "filter", u"\u2261", nullptr},
    {"link", "link", u"\u26AD", nullptr},
    {"list.bullet", "list", u"", nullptr},
    {"list.bullet.rectangle", "list-details", u"", nullptr},
    {"list.number", "list-numbers", u"", nullptr},
    {"lock.circle", "lock", u"\u25C9", nullptr},
    {"lock.fill", "lock-filled", u"", nullptr},
    {"lock.shield", "shield-lock", u"\u2617", nullptr},
    {"macwindow", "app-window", u"", nullptr},
    {"magnifyingglass", "search", u"\u2315", "edit-find"},
    {"moon.fill", "moon-filled", u"\u263E", nullptr},
    {"note.text", "notes", u"\u2630", nullptr},
    {"paintbrush", "brush", u"\u270E", nullptr},
    {"paperclip", "paperclip", u"\u2398", "mail-attachment"},
    {"paperplane", "send", u"\u27A4", "mail-send"},
    {"paperplane.fill", "send", u"\u27A4", "mail-send"},
    {"pencil", "pencil", u"\u270E", nullptr},
    {"pencil.and.scribble", "signature", u"", nullptr},
    {"pencil.tip.crop.circle", "ballpen", u"", nullptr},
    {"person.2", "users", u"", nullptr},
    {"person.2.fill", "users", u"\u263A", nullptr},
    {"person.badge.plus", "user-plus", u"\u263A", nullptr},
    {"person.crop.circle", "user-circle", u"\u263A", nullptr},
    {"person.crop.circle.fill", "user-circle", u"\u263A", nullptr},
    {"person.crop.circle.badge.plus", "user-plus", u"\u263A", nullptr},
    {"photo", "photo", u"", "image-x-generic"},
    {"photo.fill", "photo-filled", u"", "image-x-generic"},
    {"play.circle", "circle-play", u"\u25B6", nullptr},
    {"plus", "plus", u"+", "list-add"},
    {"plus.circle", "circle-plus", u"\u2295", nullptr},
    {"plus.circle.fill", "circle-plus-filled", u"\u2295", nullptr},
    {"printer", "printer", u"", "document-print"},
    {"progress", "loader-2", u"", nullptr},
    {"rectangle.compress.vertical", "baseline-density-small", u"", nullptr},
    {"rectangle.split.3x1", "layout-columns", u"\u25A5", nullptr},
    {"safari", "compass", u"", nullptr},
    {"scribble", "scribble", u"", nullptr},
    {"server.rack", "server", u"\u2630", nullptr},
    {"sidebar.left", "layout-sidebar", u"\u25E7", nullptr},
    {"signature", "signature", u"", nullptr},
    {"sparkle.magnifyingglass", "zoom-question", u"\u2315", nullptr},
    {"sparkles", "sparkles", u"\u2726", nullptr},
    {"sparkles.rectangle.stack", "stack-2", u"\u2726", nullptr},
    {"square.and.arrow.down", "download", u"\u2913", "document-save"},
    {"square.and.arrow.down.on.square", "folder-down", u"", nullptr},
    {"square.and.pencil", "edit", u"\u270E", nullptr},
    {"square.grid.2x2", "layout-grid", u"\u229E", nullptr},
    {"star", "star", u"", "non-starred"},
    {"star.circle.fill", "award-filled", u"", nullptr},
    {"star.fill", "star-filled", u"\u2605", "starred"},
    {"star.slash", "star-off", u"", nullptr},
    {"strikethrough", "strikethrough", u"", "format-text-strikethrough"},
    {"sun.max.fill", "sun-filled", u"\u2600", nullptr},
    {"sunrise", "sunrise", u"", nullptr},
    {"sunset", "sunset", u"", nullptr},
    {"text.alignleft", "align-left", u"", "format-justify-left"},
    {"text.badge.plus", "text-plus", u"", nullptr},
    {"text.cursor", "cursor-text", u"", nullptr},
    {"text.line.first.and.arrowtriangle.forward", "align-left", u"", nullptr},
    {"textbox", "forms", u"", nullptr},
    {"textformat", "typography", u"", nullptr},
    {"textformat.size", "text-size", u"", nullptr},
    {"textformat.size.larger", "text-increase", u"", nullptr},
    {"textformat.size.smaller", "text-decrease", u"", nullptr},
    {"trash", "trash", u"\u2716", "user-trash"},
    {"trash.fill", "trash-filled", u"\u2716", "user-trash"},
    {"tray", "inbox", u"", nullptr},
    {"tray.2.fill", "box-multiple", u"", nullptr},
    {"tray.and.arrow.down", "mail-down", u"", nullptr},
    {"tray.and.arrow.up", "mail-up", u"\u21EA", nullptr},
    {"tray.fill", "inbox", u"\u21E9", nullptr},
    {"tray.full", "inbox", u"", nullptr},
    {"tray.full.fill", "inbox", u"", nullptr},
    {"underline", "underline", u"", "format-text-underline"},
    {"wand.and.stars", "wand", u"", nullptr},
    {"xmark", "x", u"\u2715", "window-close"},
    {"xmark.circle", "circle-x", u"\u2297", nullptr},
    {"xmark.circle.fill", "circle-x-filled", u"\u2297", nullptr},
};

const QHash<QString, const SymbolEntry *> &symbolTable()
{
    static const QHash<QString, const SymbolEntry *> table = [] {
        QHash<QString, const SymbolEntry *> byName;
        for (const SymbolEntry &entry : entries)
            byName.insert(QString::fromLatin1(entry.name), &entry);
        return byName;
    }();
    return table;
}

const SymbolEntry *entryFor(const QString &symbol)
{
    const SymbolEntry *entry = symbolTable().value(symbol);
    if (!entry && !symbol.isEmpty()) {
        static QSet<QString> reported;
        if (!reported.contains(symbol)) {
            reported.insert(symbol);
            qWarning("No icon for the symbol \"%s\"", qPrintable(symbol));
        }
    }
    return entry;
}

// The desktop theme's icon for an entry, looked up once: its symbolic (one-colour) form first.
QIcon themeIcon(const SymbolEntry &entry)
{
    static QHash<const SymbolEntry *, QIcon> found;
    const auto known = found.constFind(&entry);
    if (known != found.constEnd())
        return *known;
    QIcon icon;
    if (entry.themeName) {
        const QString name = QString::fromLatin1(entry.themeName);
        for (const QString &candidate : {QString(name + QStringLiteral("-symbolic")), name}) {
            if (QIcon::hasThemeIcon(candidate)) {
                icon = QIcon::fromTheme(candidate);
                break;
            }
        }
    }
    found.insert(&entry, icon);
    return icon;
}

// The bundled drawing, with its "current colour" made black: only its shape is used.
QByteArray bundledDrawing(const SymbolEntry &entry)
{
    static QHash<const SymbolEntry *, QByteArray> drawings;
    const auto known = drawings.constFind(&entry);
    if (known != drawings.constEnd())
        return *known;
    QFile file(QStringLiteral(":/tavix/symbols/") + QString::fromLatin1(entry.file) + QStringLiteral(".svg"));
    QByteArray drawing = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    drawing.replace("currentColor", "#000000");
    drawings.insert(&entry, drawing);
    return drawing;
}

// The icon `pixels` device pixels square, every covered pixel in `colour`.
QPixmap renderedSymbol(const SymbolEntry &entry, int pixels, const QColor &colour)
{
    static QCache<QString, QPixmap> rendered(8 * 1024);
    const QString key = QString::fromLatin1(entry.name) + QLatin1Char('/') + QString::number(pixels) +
                        QLatin1Char('/') + QString::number(colour.rgba(), 16);
    if (const QPixmap *held = rendered.object(key))
        return *held;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QIcon themed = themeIcon(entry);
        if (!themed.isNull()) {
            themed.paint(&painter, image.rect());
        } else {
            QSvgRenderer drawing(bundledDrawing(entry));
            drawing.render(&painter, QRectF(image.rect()));
        }
        // The shape keeps its coverage; its colour becomes the caller's.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
    const QPixmap copy = *pixmap;
    rendered.insert(key, pixmap, std::max(1, pixels * pixels * 4 / 1024));
    return copy;
}

// How many device pixels one unit of the painter's coordinates covers.
double deviceScale(const QPainter &painter)
{
    const QTransform transform = painter.combinedTransform();
    const double drawScale = std::hypot(transform.m11(), transform.m12());
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return std::max(0.01, drawScale) * ratio;
}

double textGap(const QFont &font)
{
    return std::round(symbolSide(font) * 0.4);
}

// Draws one symbol at any size a control asks for, so it stays sharp on every screen.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(const SymbolEntry &entry, const QColor &colour) : m_entry(entry), m_colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        paintSymbolIcon(*painter, rect, QString::fromLatin1(m_entry.name), tint(mode));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return QPixmap();
        const QPixmap square = renderedSymbol(m_entry, side, tint(mode));
        if (size.width() == size.height())
            return square;
        QPixmap framed(size);
        framed.fill(Qt::transparent);
        QPainter painter(&framed);
        painter.drawPixmap((size.width() - side) / 2, (size.height() - side) / 2, square);
        return framed;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_entry, m_colour); }
    QString key() const override { return QStringLiteral("TavixSymbol"); }
    QString iconName() override { return QString::fromLatin1(m_entry.name); }
    bool isNull() override { return false; }

private:
    QColor tint(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return m_colour;
        QColor faded = m_colour;
        faded.setAlphaF(faded.alphaF() * 0.4f);
        return faded;
    }

    const SymbolEntry &m_entry;
    QColor m_colour;
};

} // namespace

QStringList symbolNames()
{
    return symbolTable().keys();
}

bool hasSymbolIcon(const QString &symbol)
{
    return symbolTable().contains(symbol);
}

QIcon symbolIcon(const QString &symbol, const QColor &colour)
{
    const SymbolEntry *entry = entryFor(symbol);
    return entry ? QIcon(new SymbolIconEngine(*entry, colour)) : QIcon();
}

QPixmap symbolPixmap(const QString &symbol, double side, const QColor &colour, double devicePixelRatio)
{
    const SymbolEntry *entry = entryFor(symbol);
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int pixels = qCeil(side * ratio);
    if (!entry || pixels <= 0)
        return QPixmap();
    QPixmap pixmap = renderedSymbol(*entry, pixels, colour);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void setSymbolPixmap(QLabel *label, const QString &symbol, double side, const QColor &colour)
{
    label->setPixmap(symbolPixmap(symbol, side, colour, label->devicePixelRatioF()));
}

QLabel *symbolLabel(const QString &symbol, double points, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font;
    font.setPixelSize(qMax(1, qRound(points)));
    setSymbolPixmap(label, symbol, symbolSide(font), colour);
    return label;
}

double symbolSide(const QFont &font)
{
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // The icons leave a margin inside their square; this makes their ink about as tall as capitals
    // and figures of the same font.
    return std::round(pixels * 1.2);
}

void paintSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QFont &font, const QColor &colour)
{
    const double side = std::min({symbolSide(font), rect.width(), rect.height()});
    const QPointF centre = rect.center();
    paintSymbolIcon(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), symbol, colour);
}

void paintSymbolIcon(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &colour)
{
    const double side = std::min(rect.width(), rect.height());
    const SymbolEntry *entry = entryFor(symbol);
    if (!entry || side <= 0)
        return;
    const double scale = deviceScale(painter);
    const QPixmap pixmap = renderedSymbol(*entry, qCeil(side * scale), colour);
    const QPointF centre = rect.center();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), pixmap,
                       QRectF(pixmap.rect()));
    painter.restore();
}

double symbolTextWidth(const QString &symbol, const QString &text, const QFont &font)
{
    const double icon = symbol.isEmpty() ? 0 : symbolSide(font);
    const double words = text.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(text);
    return icon + words + (icon > 0 && words > 0 ? textGap(font) : 0);
}

void paintSymbolText(QPainter &painter, const QRectF &rect, const QString &symbol, const QString &text,
                     const QFont &font, const QColor &colour, Qt::Alignment alignment)
{
    const double width = std::min(rect.width(), symbolTextWidth(symbol, text, font));
    double x = rect.left();
    if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    else if (alignment & Qt::AlignRight)
        x = rect.right() - width;
    if (!symbol.isEmpty()) {
        const double side = std::min(symbolSide(font), rect.height());
        paintSymbolIcon(painter, QRectF(x, rect.center().y() - side / 2, side, side), symbol, colour);
        x += side + (text.isEmpty() ? 0 : textGap(font));
    }
    if (text.isEmpty())
        return;
    const QRectF room(x, rect.top(), std::max(0.0, rect.right() - x), rect.height());
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(text, Qt::ElideRight, room.width()));
    painter.restore();
}

QString symbolGlyph(const QString &symbol)
{
    const SymbolEntry *entry = symbolTable().value(symbol);
    return entry ? QString::fromUtf16(entry->glyph) : QString();
}

} // namespace tavix
