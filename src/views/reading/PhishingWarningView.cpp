/*
 * Builds a dimmed child widget that covers its host, with a centred card, and keeps it sized,
 * coloured and laid out while it shows. The constructor makes the labels and buttons once, without
 * colours; applyColours() then colours them from the current palette, and changeEvent() repeats
 * that on a palette change. A host resize reaches eventFilter(), which resizes the view; its own
 * resizeEvent() then calls placeCard(), which has layoutAddress() refit the address before it
 * measures the card. Button clicks are only forwarded as signals, so whoever listens has to take
 * the view away.
 */
#include "views/reading/PhishingWarningView.h"

#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

// Kept free on each side of the card, so a host 400 wide gets a card of 400 - 48 = 352.
constexpr int backdropInset = 24;
// This and the reason's limit lie below the 456 that the two margins of 32 leave inside a full
// card of 520.
constexpr int contentMaximumWidth = 440;
constexpr int reasonMaximumWidth = 420;
// The box's layout sets this padding and layoutAddress() subtracts it twice, so both must use the
// same value.
constexpr int addressPadding = 10;

// The card's two buttons: "Go back" filled with the accent, "Continue anyway" outlined in the
// danger colour, so the safe way out is the one that stands out.
class WarningButton : public QAbstractButton {
public:
    enum class Look { prominent, bordered };

    // The font is held here and not set on the widget, so sizeHint() and paintEvent() must both
    // use m_font for the text to fit its button.
    WarningButton(const QString &title, Look look, int weight, QWidget *parent)
        : QAbstractButton(parent), m_look(look), m_font(systemFont(14, weight))
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // A text 80.3 wide and 17 high asks for 81 + 28 = 109 by 17 + 20 = 37; rounding up keeps a
        // fraction of a pixel from being lost.
        const QFontMetricsF metrics(m_font);
        return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 28, int(std::ceil(metrics.height())) + 20);
    }
    // On a narrow card the width may shrink to 60, while the height never gives way.
    QSize minimumSizeHint() const override { return QSize(60, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel outline on whole pixels; without it the line
        // would blur and lose its outer half at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double shade = isDown() ? 0.8 : 1.0;
        QColor label;
        if (m_look == Look::prominent) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(palette.accentFill, shade));
            // White on the accent, as the kit's prominent buttons draw their label.
            label = Qt::white;
        } else {
            painter.setPen(QPen(withOpacity(palette.danger, 0.7), 1));
            // Pressing strengthens this tint from 0.12 to 0.12 * 0.8 + 0.08 = 0.176, whereas the
            // filled button fades to 0.8 when pressed.
            painter.setBrush(withOpacity(palette.danger, 0.12 * shade + (isDown() ? 0.08 : 0)));
            label = palette.danger;
        }
        painter.drawRoundedRect(box, 8, 8);
        if (hasFocus()) {
            // The ring on the filled button takes the text colour, as an accent ring would have
            // little contrast with the accent fill.
            painter.setPen(QPen(withOpacity(m_look == Look::prominent ? palette.text : palette.accent, 0.6), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
        }
        painter.setFont(m_font);
        painter.setPen(label);
        painter.drawText(box, Qt::AlignCenter, text());
    }

private:
    Look m_look;
    QFont m_font;
};

// The card: the surface in a rounded rectangle with a hairline border.
class WarningCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedFace(painter, QRectF(rect()), 16, palette.surface, palette.border);
    }
};

// The address's box: the window background, softened, behind the monospaced address.
class AddressBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).background, 0.6));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// layoutAddress() measures one letter and takes it for the width of every character, which needs a
// fixed-pitch font such as this.
QFont addressFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(12);
    return font;
}

} // namespace

// Counts characters only, so the caller has to derive `columns` from the font. With 10 columns and
// 2 lines the capacity is 20: a 50-character address keeps its first 10 and last 9 characters
// around the ellipsis, 20 in all, and breaks into two lines of 10.
QString PhishingWarningView::elidedAddress(const QString &address, int columns, int lines)
{
    // A very narrow card can yield zero or negative columns. The lower bound keeps the loop below
    // advancing and leaves characters on both sides of the ellipsis: a capacity of 4 keeps 2 at
    // the start and 1 at the end.
    columns = std::max(columns, 4);
    lines = std::max(lines, 1);
    const qsizetype capacity = qsizetype(columns) * lines;
    QString shown = address;
    if (shown.size() > capacity) {
        const qsizetype kept = capacity - 1;
        const qsizetype head = (kept + 1) / 2;
        shown = address.left(head) + QChar(0x2026) + address.right(kept - head);
    }
    QStringList broken;
    for (qsizetype at = 0; at < shown.size(); at += columns)
        broken.append(shown.mid(at, columns));
    return broken.join(QLatin1Char('\n'));
}

// `host` must not be null: it becomes the parent, and so the owner, and is used directly below. On
// a host that is already visible the new view stays hidden until it is shown.
PhishingWarningView::PhishingWarningView(BrowserWarning warning, QWidget *host)
    : QWidget(host), m_warning(std::move(warning))
{
    setObjectName(QStringLiteral("phishingWarning"));
    // Clicks on the backdrop stop here; Qt would otherwise pass unhandled mouse events on to the
    // host.
    setAttribute(Qt::WA_NoMousePropagation);

    m_card = new WarningCard(this);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 12);
    shadow->setColor(withOpacity(ThemePalette::shadowColor(), 0.4));
    m_card->setGraphicsEffect(shadow);
    // Every colour below is set by applyColours(), from the palette of the moment.
    const QColor unset;

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(18);

    m_shield = new QLabel(m_card);
    m_shield->setAlignment(Qt::AlignCenter);
    m_shield->setObjectName(QStringLiteral("warningShield"));
    column->addWidget(m_shield, 0, Qt::AlignHCenter);

    m_title = textLabel(QStringLiteral("This link may not be safe"), systemFont(19, QFont::Bold), unset, m_card);
    m_title->setObjectName(QStringLiteral("warningTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title, 0, Qt::AlignHCenter);

    m_reason = textLabel(m_warning.reason, systemFont(13, QFont::Normal), unset, m_card);
    m_reason->setObjectName(QStringLiteral("warningReason"));
    m_reason->setAlignment(Qt::AlignHCenter);
    m_reason->setWordWrap(true);
    m_reason->setMaximumWidth(reasonMaximumWidth);
    column->addWidget(m_reason, 0, Qt::AlignHCenter);

    auto *box = new AddressBox(m_card);
    box->setMaximumWidth(contentMaximumWidth);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(addressPadding, addressPadding, addressPadding, addressPadding);
    m_address = textLabel(QString(), addressFont(), unset, box);
    m_address->setObjectName(QStringLiteral("warningAddress"));
    // Keeps any markup in the address literal and preserves the line breaks that elidedAddress()
    // inserts.
    m_address->setTextFormat(Qt::PlainText);
    // The label may leave out the middle, so the tooltip carries the whole address.
    m_address->setToolTip(m_warning.url.toString(QUrl::FullyEncoded));
    boxLayout->addWidget(m_address);
    column->addWidget(box, 0, Qt::AlignHCenter);

    auto *buttons = new QWidget(m_card);
    buttons->setMaximumWidth(contentMaximumWidth);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_goBack = new WarningButton(QStringLiteral("Go back"), WarningButton::Look::prominent, QFont::DemiBold, buttons);
    m_continue =
        new WarningButton(QStringLiteral("Continue anyway"), WarningButton::Look::bordered, QFont::Medium, buttons);
    // Equal stretch gives both buttons the same width: in a row of 440, (440 - 12) / 2 = 214 each.
    row->addWidget(m_goBack, 1);
    row->addWidget(m_continue, 1);
    column->addWidget(buttons);

    connect(m_goBack, &QAbstractButton::clicked, this, &PhishingWarningView::cancelRequested);
    connect(m_continue, &QAbstractButton::clicked, this, &PhishingWarningView::proceedRequested);

    applyColours();
    // A child gets no event when its parent is resized, so the view has to watch the host's
    // events.
    host->installEventFilter(this);
    setGeometry(host->rect());
    raise();
    // Qt holds back the resize event of a hidden widget until it is shown, so the card is placed
    // here for the first time.
    placeCard();
}

void PhishingWarningView::applyColours()
{
    // The labels keep the colours they are given; the rest is painted from the palette each time.
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // The symbol's colour is fixed in the pixmap, so a new palette needs a new pixmap and not just
    // a repaint.
    setSymbolPixmap(m_shield, QStringLiteral("exclamationmark.shield.fill"), symbolSide(systemFont(44, QFont::Normal)),
                    palette.danger);
    setTextColour(m_title, palette.text);
    setTextColour(m_reason, palette.subtext);
    setTextColour(m_address, palette.muted);
    update();
}

// m_address is the last label the constructor makes, so once it is set the shield, title and
// reason exist too.
void PhishingWarningView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The window hands down a new palette when its appearance changes between light and dark; the
    // labels are coloured once they all exist.
    if (event->type() == QEvent::PaletteChange && m_address)
        applyColours();
}

bool PhishingWarningView::eventFilter(QObject *watched, QEvent *event)
{
    // The host already has its new size when this event arrives. The event is not consumed, so the
    // host still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void PhishingWarningView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ThemePalette::shadowColor(), 0.55));
}

void PhishingWarningView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

// A view 800 wide gets a card of 520 at x = 140, one 400 wide a card of 352 at x = 24. The lower
// bound of 1 keeps the width positive on a tiny host.
void PhishingWarningView::placeCard()
{
    // On a narrow window the card gives up width before it touches the window's edges.
    const int width = std::max(1, std::min(cardMaximumWidth, this->width() - 2 * backdropInset));
    // Must come before the measuring: the address may take one line or two, which changes the
    // card's height.
    layoutAddress();
    QLayout *layout = m_card->layout();
    layout->activate();
    // The wrapped title and reason grow taller as the card narrows, so the height has to be asked
    // for at this very width.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    // A card taller than the view starts at the top edge instead of above it, which keeps the
    // warning itself in sight.
    m_card->setGeometry((this->width() - width) / 2, std::max(0, (this->height() - height) / 2), width, height);
}

// With a full card the text gets min(440, 520 - 64) - 20 = 420, where 64 is the card's two side
// margins; a letter 7.2 wide then gives 58 columns, so two lines hold 116 characters.
void PhishingWarningView::layoutAddress()
{
    const int cardWidth = std::min(cardMaximumWidth, width() - 2 * backdropInset);
    const int textWidth = std::min(contentMaximumWidth, cardWidth - 64) - 2 * addressPadding;
    const double advance = QFontMetricsF(m_address->font()).horizontalAdvance(QLatin1Char('M'));
    // A font that reports no width would cause a division by zero, hence the fixed 40.
    const int columns = advance > 0 ? int(textWidth / advance) : 40;
    m_address->setText(elidedAddress(m_warning.url.toString(QUrl::FullyEncoded), columns));
}

} // namespace tavix
