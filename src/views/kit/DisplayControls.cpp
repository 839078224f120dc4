/*
 * Draws small themed pieces (brand, badge, avatar, card, empty state, toolbar button) and offers
 * functions that paint similar faces onto a given painter. The badge, card and toolbar button look
 * up the palette as they paint, whereas the empty state writes its label colours into style sheets
 * when it is built. Avatars go through paintKept, which holds finished pictures in Qt's
 * application-wide QPixmapCache. Outlined shapes are inset by half the pen's width, which keeps
 * the outline inside the bounds.
 */
#include "views/kit/DisplayControls.h"

#include "views/kit/SymbolGlyph.h"
#include "views/kit/TavixMailMark.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

#include <cmath>

namespace tavix {

namespace {

// The wordmark: "Tavix" in a blue gradient, "Mail" in the text colour; never wraps or shrinks.
class Wordmark : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override
    {
        const QFontMetricsF bold(font(QFont::Bold));
        const QFontMetricsF medium(font(QFont::Medium));
        return QSize(int(bold.horizontalAdvance(QStringLiteral("Tavix")) + medium.horizontalAdvance(QStringLiteral("Mail"))) + 2,
                     int(bold.height()) + 2);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFont first = font(QFont::Bold);
        const double firstWidth = QFontMetricsF(first).horizontalAdvance(QStringLiteral("Tavix"));
        // The gradient spans exactly the first word, so its end colour falls on the last letter
        // and not at the widget's edge.
        QLinearGradient blue(0, 0, firstWidth, 0);
        blue.setColorAt(0, QColor::fromRgbF(0.12f, 0.48f, 0.92f));
        blue.setColorAt(1, QColor::fromRgbF(0.22f, 0.58f, 0.98f));
        painter.setFont(first);
        painter.setPen(QPen(QBrush(blue), 1));
        painter.drawText(QRectF(0, 0, firstWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tavix"));
        painter.setFont(font(QFont::Medium));
        painter.setPen(withOpacity(ViewEnvironment::palette(this).text, 0.88));
        painter.drawText(QRectF(firstWidth, 0, width() - firstWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Mail"));
    }

private:
    static QFont font(QFont::Weight weight)
    {
        QFont f = systemFont(18, weight);
        f.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
        return f;
    }
};

} // namespace

TavixMailBrand::TavixMailBrand(double markSize, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    row->addWidget(new TavixMailMark(markSize, this));
    row->addWidget(new Wordmark(this));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

TavixIconBadge::TavixIconBadge(QString symbol, double size, double iconSize, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_iconSize(iconSize), m_tint(std::move(tint))
{
    setFixedSize(int(size), int(size));
}

QColor TavixIconBadge::resolvedTint() const
{
    // An explicit tint wins; without one the accent is looked up at each call, so the badge paints
    // with the palette then in force.
    return m_tint.value_or(ViewEnvironment::palette(this).accent);
}

void TavixIconBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = resolvedTint();
    const QRectF box(0.5, 0.5, m_size - 1, m_size - 1);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius(m_size), cornerRadius(m_size));
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, withOpacity(tint, 0.22));
    fill.setColorAt(1, withOpacity(tint, 0.08));
    painter.fillPath(shape, fill);
    painter.setPen(QPen(withOpacity(tint, 0.2), 1));
    painter.drawPath(shape);
    paintSymbol(painter, box, m_symbol, systemFont(m_iconSize, QFont::DemiBold), tint);
}

AvatarView::AvatarView(QString initials, QColor colour, double diameter, QWidget *parent)
    : QWidget(parent), m_initials(std::move(initials)), m_colour(colour), m_diameter(diameter)
{
    setFixedSize(int(diameter), int(diameter));
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintAvatar(painter, QPointF(0, 0), m_initials, m_colour, m_diameter);
}

namespace {

void drawAvatar(QPainter &painter, QPointF topLeft, const QString &initials, const QColor &colour, double diameter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(topLeft);
    // Half of the 1.5 pen is left free on each side: a diameter of 32 gives a circle from 0.75 to
    // 31.25 whose outline reaches exactly 0 and 32.
    const QRectF circle(0.75, 0.75, diameter - 1.5, diameter - 1.5);
    QLinearGradient fill(circle.topLeft(), circle.bottomRight());
    fill.setColorAt(0, withOpacity(colour, 0.55));
    fill.setColorAt(1, withOpacity(colour, 0.28));
    painter.setBrush(fill);
    painter.setPen(QPen(withOpacity(colour, 0.35), 1.5));
    painter.drawEllipse(circle);
    painter.setFont(systemFont(diameter * 0.32, QFont::Bold));
    painter.setPen(withOpacity(colour, 0.95));
    // Long initials may run past the circle; the caller decides how many letters there are.
    painter.drawText(QRectF(-diameter, 0, 3 * diameter, diameter), Qt::AlignCenter, initials);
    painter.restore();
}

} // namespace

// `draw` paints with its origin at the point it is given, and `reach` is the area around that
// origin it may touch. `key` must name all that changes the picture, since a later call with the
// same key and pixel fraction shows the kept one without calling `draw`. Example: a device place
// of 10.25, 20 and a reach of 96 by 32 from -32, 0 put the corner at -21.75, 20, which is whole
// -22, 20 and fraction 16, 0.
void paintKept(QPainter &painter, QPointF at, QRectF reach, const QString &key,
               const std::function<void(QPainter &, QPointF)> &draw)
{
    // The picture is drawn with the same fraction of a pixel as the place it goes, so it shows as
    // drawn in place. Scaled or rotated painters (printing, a high-density screen), other blends
    // and see-through painters draw in place.
    const QTransform &toDevice = painter.deviceTransform();
    // Adding `reach` in device pixels and copying the picture unchanged are right only when the
    // transform does no more than move. The size limits bound the memory one picture takes.
    if (toDevice.type() > QTransform::TxTranslate || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.opacity() < 1 || reach.isEmpty() || reach.width() > 2048 || reach.height() > 512) {
        draw(painter, at);
        return;
    }
    const QPointF origin = toDevice.map(at) + reach.topLeft();
    const QPoint whole(int(std::floor(origin.x())), int(std::floor(origin.y())));
    // Fractions in 64ths of a pixel: finer than any difference the smoothing shows.
    const QPoint fraction(int(std::lround((origin.x() - whole.x()) * 64)), int(std::lround((origin.y() - whole.y()) * 64)));
    const QString fullKey = QStringLiteral("%1:%2:%3").arg(key, QString::number(fraction.x()), QString::number(fraction.y()));
    QPixmap picture;
    if (!QPixmapCache::find(fullKey, &picture)) {
        // The two spare pixels take in the shift by the fraction, which can round up to 64, a full
        // pixel.
        picture = QPixmap(int(std::ceil(reach.width())) + 2, int(std::ceil(reach.height())) + 2);
        picture.fill(Qt::transparent);
        QPainter onPicture(&picture);
        // A painter on a pixmap does not start with the caller's font, so it is passed on.
        onPicture.setFont(painter.font());
        // In the example the origin goes to 32.25, 0; with the picture set down at -22, that is
        // 10.25 again.
        draw(onPicture, QPointF(fraction.x() / 64.0 - reach.left(), fraction.y() / 64.0 - reach.top()));
        // Painting ends before the pixmap is shared with the cache. The local copy is what gets
        // drawn below, so a picture the cache does not keep only has to be drawn again next time.
        onPicture.end();
        QPixmapCache::insert(fullKey, picture);
    }
    painter.save();
    painter.resetTransform();
    // What is left of the device transform is the widget's whole-pixel offset in its window.
    painter.drawPixmap(QPointF(whole) - painter.deviceTransform().map(QPointF(0, 0)), picture);
    painter.restore();
}

void paintAvatar(QPainter &painter, QPointF topLeft, const QString &initials, const QColor &colour, double diameter)
{
    // A list draws the same few senders' avatars row after row, and a smoothed circle with its
    // letters is a good part of a row's drawing: each is drawn once into a picture kept for the
    // next rows. The letters may reach past the circle on either side.
    if (diameter <= 0 || diameter > 512) {
        drawAvatar(painter, topLeft, initials, colour, diameter);
        return;
    }
    // These are the arguments of drawAvatar that change the picture; the place is left to
    // paintKept. This form of arg() replaces all markers in one pass, so a percent sign in the
    // initials does no harm.
    const QString key = QStringLiteral("tavix-avatar:%1:%2:%3")
                            .arg(initials, QString::number(colour.rgba(), 16), QString::number(diameter));
    // The reach equals drawAvatar's text rectangle, so letters beyond the circle are in the
    // picture too. At the largest diameter, 512, it is 1536 by 512, still within paintKept's
    // limits.
    paintKept(painter, topLeft, QRectF(-diameter, 0, 3 * diameter, diameter), key,
              [&](QPainter &onto, QPointF at) { drawAvatar(onto, at, initials, colour, diameter); });
}

TavixCard::TavixCard(QWidget *content, int padding, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
}

void TavixCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainterPath shape;
    // The bottom leaves 3 points for the shadow, the same shape moved down: in a card 100 high the
    // surface ends at 96.5 and the shadow at 99.5. The shadow is filled first so that the surface
    // lies over it.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -3.5), 16, 16);
    painter.fillPath(shape.translated(0, 3), QColor::fromRgbF(0, 0, 0, 0.06f));
    painter.fillPath(shape, withOpacity(palette.surface, 0.85));
    painter.setPen(QPen(withOpacity(palette.border, 0.45), 1));
    painter.drawPath(shape);
}

TavixEmptyState::TavixEmptyState(const QString &symbol, const QString &title, const QString &message,
                                 std::optional<QString> actionTitle, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(18);
    column->addStretch();
    column->addWidget(new TavixIconBadge(symbol, 64, 28, std::nullopt, this), 0, Qt::AlignHCenter);
    auto *titleLabel = new QLabel(title, this);
    // Markup in the title is shown literally; by default the label would guess the format.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(systemFont(15, QFont::DemiBold));
    titleLabel->setStyleSheet(QStringLiteral("color: %1").arg(palette.text.name(QColor::HexArgb)));
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto *messageLabel = new TextLabel(message, this);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setMaximumWidth(300);
    messageLabel->setStyleSheet(QStringLiteral("color: %1").arg(palette.subtext.name(QColor::HexArgb)));
    // Centred by stretches rather than by an item alignment: an aligned item is given the height the
    // text needs at the column's full width but drawn narrower, which cuts the wrapped lines.
    auto *messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    // With 10 parts against 1 on each side the label gets most of the row until it reaches its
    // maximum of 300; the stretches then share the rest evenly.
    messageRow->addWidget(messageLabel, 10);
    messageRow->addStretch(1);
    column->addLayout(messageRow);
    // A title without an action, or an action without a title, makes no button.
    if (actionTitle && action) {
        m_button = new QPushButton(*actionTitle, this);
        connect(m_button, &QPushButton::clicked, this, action);
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    }
    column->addStretch();
}

TavixToolbarButton::TavixToolbarButton(const QString &title, const QString &symbol, ToolbarButtonLook look,
                                       std::function<void()> action, QWidget *parent)
    : InstantButton(parent), m_symbol(symbol), m_look(look)
{
    // The title is set even for an icon-only look: shownText keeps it out of the drawing, while
    // the tool tip and accessible name still carry it.
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    setAction(std::move(action));
}

QString TavixToolbarButton::shownText() const
{
    return m_look.iconOnly ? QString() : text();
}

QString TavixToolbarButton::shownSymbol() const
{
    // With both flags set iconOnly wins: shownText is already empty then, and dropping the symbol
    // as well would leave the button blank.
    return m_look.textOnly && !m_look.iconOnly ? QString() : m_symbol;
}

QColor TavixToolbarButton::fillColour() const
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // Prominent is tested before destructive here and in foregroundColour, so a look with both
    // gets a matching fill and text.
    if (m_look.prominent)
        return palette.accentFill;
    return m_look.destructive ? withOpacity(palette.danger, 0.1) : withOpacity(palette.elevated, 0.8);
}

QColor TavixToolbarButton::foregroundColour() const
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    if (m_look.prominent)
        return Qt::white;
    return m_look.destructive ? palette.danger : palette.subtext;
}

QSize TavixToolbarButton::sizeHint() const
{
    const QFontMetrics metrics(systemFont(12, QFont::Medium));
    const int side = m_look.iconOnly ? 10 : 12;
    // Measured with the same symbol, text and font that paintEvent draws, and rounded up so the
    // content fits. The sides add 20 points in all for an icon-only button and 24 otherwise.
    return QSize(qCeil(symbolTextWidth(shownSymbol(), shownText(), systemFont(12, QFont::Medium))) + 2 * side,
                 metrics.height() + 14);
}

void paintOutlinedFace(QPainter &painter, const QRectF &bounds, double radius, const QColor &fill, const QColor &outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

void paintOutlinedCapsule(QPainter &painter, const QRectF &bounds, const QColor &fill, const QColor &outline)
{
    // The face is drawn half a point in on each side, so bounds 24 high give a face of 23 and a
    // radius of 11.5, exact half circles at the ends.
    paintOutlinedFace(painter, bounds, (bounds.height() - 1) / 2, fill, outline);
}

void paintBorderedButtonFace(QPainter &painter, const QRectF &bounds, const ThemePalette &palette, bool pressed)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(palette.border, 0.9), 1));
    // A press lowers the fill's opacity from 0.9 to 0.72 and leaves the outline as it is.
    painter.setBrush(withOpacity(palette.elevated, 0.9 * (pressed ? 0.8 : 1.0)));
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.restore();
}

void preparePaintedRowList(QListView *list)
{
    list->setFrameShape(QFrame::NoFrame);
    // The view may take one row's size for all of them, so the rows of such a list must be equally
    // high.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The viewport's own fill and the style sheet's background are both off, so what lies behind
    // the list shows through.
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void TavixToolbarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColour());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    paintSymbolText(painter, box, shownSymbol(), shownText(), systemFont(12, QFont::Medium), foregroundColour());
}

} // namespace tavix
