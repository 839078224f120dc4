/*
 * Shows the toast centre's current toast as a capsule that slides and fades in from below the
 * host, and out again when the centre has none. The centre's change signal drives it all through
 * follow, which fills the labels, colours them and starts the animations. m_showing is the shared
 * state: it turns true as a toast enters and false as it starts to leave, and the end of the fade,
 * the host's event filter and setVisible act on it. The buttons call the centre and do not close
 * the overlay themselves.
 */
#include "views/kit/ToastOverlay.h"

#include "services/state/ToastCenter.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

namespace tavix {

namespace {

// Room around the capsule for its shadow.
constexpr int shadowMargin = 12;
constexpr int enterMs = 350;

QString colourRule(const QColor &colour)
{
    return QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb));
}

// Without a focus policy, a click on a toast leaves the keyboard focus where it was.
QPushButton *plainButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

} // namespace

ToastOverlay::ToastOverlay(ToastCenter &center, QWidget *host)
    : QWidget(host), m_center(center), m_host(host), m_symbol(new QLabel(this)), m_message(new QLabel(this)),
      m_divider(new QFrame(this)), m_action(plainButton(this)), m_close(plainButton(this)),
      m_opacity(new QGraphicsOpacityEffect(this)), m_move(new QPropertyAnimation(this, "pos", this)),
      m_fade(new QPropertyAnimation(m_opacity, "opacity", this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setGraphicsEffect(m_opacity);
    auto *row = new QHBoxLayout(this);
    // 16 and 12 are the padding inside the capsule. The shadow margin comes on top because
    // paintEvent draws the capsule that much smaller than the widget.
    row->setContentsMargins(16 + shadowMargin, 12 + shadowMargin, 16 + shadowMargin, 12 + shadowMargin);
    row->setSpacing(12);
    m_symbol->setFont(systemFont(15, QFont::DemiBold));
    m_message->setFont(systemFont(13, QFont::Medium));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    // Two lines at most; the rest is cut.
    m_message->setMaximumHeight(int(std::ceil(2 * QFontMetricsF(m_message->font()).lineSpacing())));
    m_message->setMaximumWidth(maximumMessageWidth);
    m_divider->setFrameShape(QFrame::VLine);
    m_divider->setFixedHeight(18);
    m_action->setFont(systemFont(13, QFont::Bold));
    m_close->setFont(systemFont(10, QFont::Bold));
    m_close->setIconSize(QSize(11, 11));
    m_close->setToolTip(QStringLiteral("Close"));
    row->addWidget(m_symbol);
    row->addWidget(m_message, 1);
    row->addWidget(m_divider);
    row->addWidget(m_action);
    row->addWidget(m_close);

    connect(m_action, &QPushButton::clicked, &m_center, &ToastCenter::performAction);
    connect(m_close, &QPushButton::clicked, &m_center, &ToastCenter::dismiss);
    connect(&m_center, &ToastCenter::currentChanged, this, &ToastOverlay::follow);
    // The fade also finishes after entering, so the flag decides: follow clears it before the
    // leaving animation starts. A toast that arrives during the fade sets it again and stays
    // visible.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (!m_showing)
            hide();
    });
    host->installEventFilter(this);
    // Hidden first, then brought up at once if the centre already holds a toast from before the
    // overlay was built.
    hide();
    follow();
}

QPoint ToastOverlay::restingPosition() const
{
    const QWidget *host = parentWidget();
    // The bottom margin of the widget holds only shadow, so it is added back to put the capsule
    // itself bottomPadding above the edge. With a host 800 high and an overlay 64 high, y is 800 -
    // 64 - 26 + 12 = 722, and the capsule ends at 774.
    return QPoint((host->width() - width()) / 2, host->height() - height() - bottomPadding + shadowMargin);
}

void ToastOverlay::placeAtRest()
{
    adjustSize();
    // A running animation sets the position at each step and would overwrite a move made here.
    if (m_move->state() != QAbstractAnimation::Running)
        move(restingPosition());
}

// Every change of the current toast moves it in or out; a replacement enters afresh.
void ToastOverlay::follow()
{
    const std::optional<ToastItem> &toast = m_center.current();
    if (!toast) {
        // The labels keep the last toast's text while the capsule leaves. If nothing is showing,
        // there is nothing to animate.
        if (m_showing) {
            m_showing = false;
            animate(false);
        }
        return;
    }
    m_message->setText(toast->message);
    // A short sentence stays on one line; a long one wraps at the cap.
    m_message->setMinimumWidth(qMin(maximumMessageWidth,
                                    int(std::ceil(QFontMetricsF(m_message->font()).horizontalAdvance(toast->message))) + 1));
    m_divider->setVisible(toast->actionTitle.has_value());
    m_action->setVisible(toast->actionTitle.has_value());
    m_action->setText(toast->actionTitle.value_or(QString()));
    applyColours(*toast);
    // This must come before show(): setVisible turns down a hidden overlay that has no toast.
    m_showing = true;
    show();
    raise();
    animate(true);
}

void ToastOverlay::applyColours(const ToastItem &toast)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // An error differs only in the colour of its symbol.
    const QColor symbolColour = toast.isError ? palette.danger : palette.accent;
    m_symbol->setStyleSheet(colourRule(symbolColour));
    setSymbolPixmap(m_symbol, toast.systemImage, 18, symbolColour);
    m_message->setStyleSheet(colourRule(palette.text));
    m_divider->setStyleSheet(colourRule(palette.border));
    m_action->setStyleSheet(colourRule(palette.accent) + QStringLiteral("border: none;"));
    m_close->setStyleSheet(colourRule(palette.muted) + QStringLiteral("border: none;"));
    m_close->setIcon(symbolIcon(QStringLiteral("xmark"), palette.muted));
}

void ToastOverlay::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The labels hold their colours; a toast still showing takes those of the new appearance.
    if (event->type() == QEvent::PaletteChange)
        if (const std::optional<ToastItem> &toast = m_center.current())
            applyColours(*toast);
}

void ToastOverlay::animate(bool entering)
{
    // Both are stopped before their values are read, so a toast that leaves while still entering
    // goes on from its present place and opacity without a jump. The size is settled next, because
    // the resting position depends on it.
    m_move->stop();
    m_fade->stop();
    adjustSize();
    const QPoint rest = restingPosition();
    // The host's lower edge: from here down the overlay is wholly out of sight.
    const QPoint below(rest.x(), parentWidget()->height());
    m_move->setDuration(enterMs);
    m_move->setEasingCurve(QEasingCurve::OutCubic);
    m_move->setStartValue(entering ? below : pos());
    m_move->setEndValue(entering ? rest : below);
    m_fade->setDuration(enterMs);
    m_fade->setStartValue(entering ? 0.0 : m_opacity->opacity());
    m_fade->setEndValue(entering ? 1.0 : 0.0);
    m_move->start();
    m_fade->start();
}

void ToastOverlay::setVisible(bool visible)
{
    // Leaving, it is still on screen until its fade ends and hides it.
    QWidget::setVisible(visible && (m_showing || isVisible()));
}

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && m_showing)
        placeAtRest();
    // A new child is stacked above its siblings, so the toast is raised over it again.
    if (watched == m_host && event->type() == QEvent::ChildAdded && m_showing)
        raise();
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // Half the height as radius makes the ends full half circles.
    const double radius = capsule.height() / 2;
    // A soft shadow 6 points down: rings of black that fade outwards.
    painter.setPen(Qt::NoPen);
    for (int ring = shadowMargin; ring > 0; ring -= 2) {
        // The factor is 0 for the ring of 12, about 0.014 for 10 and about 0.069 for 2. As the
        // rings also overlap, the shadow darkens towards the capsule.
        painter.setBrush(withOpacity(ThemePalette::shadowColor(), 0.25 * (1.0 - double(ring) / shadowMargin) / 3.0));
        const QRectF spread = capsule.adjusted(-ring, -ring + 6, ring, ring + 6);
        // Moved down by 6, the wider rings reach past the 12 pixels of margin below and are cut at
        // the widget's edge.
        painter.drawRoundedRect(spread.intersected(rect()), radius + ring, radius + ring);
    }
    painter.setBrush(palette.elevated);
    painter.setPen(QPen(withOpacity(palette.border, 0.6), 1));
    // Half a pixel inwards, the outline of width 1 falls on whole pixels and stays sharp.
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace tavix
