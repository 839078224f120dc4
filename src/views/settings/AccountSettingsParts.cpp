#include "views/settings/AccountSettingsParts.h"

#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tavix::account_settings_parts {

namespace {

void fillRounded(QPainter &painter, const QRectF &rect, double radius, const QColor &fill, const QPen &outline)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(outline);
    painter.drawRoundedRect(rect, radius, radius);
}

} // namespace

// --- Header ------------------------------------------------------------------------------------

HeaderAvatar::HeaderAvatar(double diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setObjectName(QStringLiteral("accountAvatar"));
    setFixedSize(int(diameter), int(diameter));
}

void HeaderAvatar::setLook(const QString &initials, const QColor &colour)
{
    if (initials == m_initials && colour == m_colour)
        return;
    m_initials = initials;
    m_colour = colour;
    update();
}

void HeaderAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintAvatar(painter, QPointF(0, 0), m_initials, m_colour, m_diameter);
}

HeaderChip::HeaderChip(QWidget *parent) : QWidget(parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    m_symbol = textLabel(QString(), systemFont(9, QFont::DemiBold), palette.accent, this);
    m_label = textLabel(QString(), systemFont(10.5, QFont::DemiBold), palette.accent, this);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HeaderChip::setLook(const QString &label, const QString &symbol)
{
    setSymbolPixmap(m_symbol, symbol, symbolSide(m_symbol->font()), ViewEnvironment::palette(this).accent);
    m_label->setText(label);
}

QString HeaderChip::label() const
{
    return m_label->text();
}

void HeaderChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF r(rect());
    fillRounded(painter, r, r.height() / 2, withOpacity(ViewEnvironment::palette(this).accent, 0.12), Qt::NoPen);
}

// --- Cards and fields --------------------------------------------------------------------------

namespace {
// Room below a card for its shadow, which falls 3 points down.
constexpr int shadowRoom = 4;
} // namespace

CardFrame::CardFrame(const QString &title, const QString &symbol, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountCard"));
    setAccessibleName(title);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16 + shadowRoom);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolLabel(symbol, 12, palette.accent, this));
    QLabel *titleLabel = textLabel(title, systemFont(12, QFont::DemiBold), palette.subtext, this);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    header->addWidget(titleLabel);
    header->addStretch(1);
    column->addLayout(header);
    m_content = new QVBoxLayout;
    m_content->setSpacing(12);
    column->addLayout(m_content);
}

void CardFrame::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowRoom);
    fillRounded(painter, card.translated(0, 3), 16, withOpacity(ThemePalette::shadowColor(), 0.04), Qt::NoPen);
    fillRounded(painter, card, 16, palette.surface, QPen(withOpacity(palette.border, 0.5), 1));
}

FieldChrome::FieldChrome(QWidget *field, QWidget *focusTarget, QWidget *parent)
    : QWidget(parent), m_focusTarget(focusTarget)
{
    setObjectName(QStringLiteral("fieldChrome"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(11, 8, 11, 8);
    box->addWidget(field);
    field->setFont(systemFont(13.5, QFont::Normal));
    focusTarget->setFont(systemFont(13.5, QFont::Normal));
    focusTarget->installEventFilter(this);
}

bool FieldChrome::isLit() const
{
    return m_focusTarget->hasFocus();
}

bool FieldChrome::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_focusTarget && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void FieldChrome::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    const bool lit = isLit();
    const double width = lit ? 1.5 : 1;
    const QRectF frame = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    fillRounded(painter, frame, 10, withOpacity(palette.elevated, 0.7),
                QPen(lit ? withOpacity(palette.accent, 0.75) : withOpacity(palette.border, 0.55), width));
}

GrowingTextField::GrowingTextField(const QString &placeholder, QWidget *parent) : QPlainTextEdit(parent)
{
    setPlaceholderText(placeholder);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateGeometry(); });
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        setFixedHeight(heightForLines());
    });
    setFixedHeight(heightForLines());
}

int GrowingTextField::heightForLines() const
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = qBound(1, lines, 3);
    return lines * fontMetrics().lineSpacing() + 2;
}

QSize GrowingTextField::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), heightForLines());
}

QSize GrowingTextField::minimumSizeHint() const
{
    return QSize(40, heightForLines());
}

void GrowingTextField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text anew.
    const int wanted = heightForLines();
    if (height() != wanted)
        setFixedHeight(wanted);
}

// --- Error row and sign-in status --------------------------------------------------------------

ErrorRow::ErrorRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountErrorRow"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, palette.danger, this),
                   0, Qt::AlignTop);
    m_text = textLabel(QString(), systemFont(12, QFont::Normal), palette.danger, this);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1, Qt::AlignTop);
}

void ErrorRow::setSentence(const QString &sentence)
{
    m_text->setText(sentence);
}

QString ErrorRow::sentence() const
{
    return m_text->text();
}

void ErrorRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillRounded(painter, QRectF(rect()), 12, withOpacity(ViewEnvironment::palette(this).danger, 0.08), Qt::NoPen);
}

namespace {

// The status symbol on a tinted rounded square, tinted by health.
class StatusBadge : public QLabel {
public:
    using QLabel::QLabel;
    QColor tint;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        fillRounded(painter, QRectF(rect()), 8, withOpacity(tint, 0.12), Qt::NoPen);
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

SignInStatus::SignInStatus(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("signInStatus"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_badge = new StatusBadge(this);
    m_badge->setFixedSize(32, 32);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFont(systemFont(16, QFont::Normal));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = textLabel(QString(), systemFont(13, QFont::DemiBold), palette.text, this);
    m_detail = textLabel(QString(), systemFont(11.5, QFont::Normal), palette.muted, this);
    m_detail->setWordWrap(true);
    lines->addWidget(m_title);
    lines->addWidget(m_detail);
    row->addLayout(lines, 1);
}

void SignInStatus::setLook(bool healthy, const QString &title, const QString &detail)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_healthy = healthy;
    const QColor tint = healthy ? palette.success : palette.danger;
    static_cast<StatusBadge *>(m_badge)->tint = tint;
    setSymbolPixmap(m_badge,
                    healthy ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                    symbolSide(m_badge->font()), tint);
    setTextColour(m_badge, tint);
    m_title->setText(title);
    m_detail->setText(detail);
}

QString SignInStatus::title() const
{
    return m_title->text();
}

QString SignInStatus::detail() const
{
    return m_detail->text();
}

// --- Buttons -----------------------------------------------------------------------------------

BusyButton::BusyButton(Look look, QWidget *parent) : InstantButton(parent), m_look(look)
{
    setCursor(Qt::PointingHandCursor);
    m_spinner.setInterval(80);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        m_spin = (m_spin + 1) % 12;
        update();
    });
    if (look == Look::reconnect)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BusyButton::setContent(const QString &symbol, const QString &title)
{
    m_symbol = symbol;
    setText(title);
    updateGeometry();
    update();
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_spinner.start();
    else
        m_spinner.stop();
    updateGeometry();
    update();
}

void BusyButton::setDimmed(bool dimmed)
{
    m_dimmed = dimmed;
    update();
}

QFont BusyButton::labelFont() const
{
    return m_look == Look::close ? systemFont(12, QFont::DemiBold) : systemFont(13, QFont::DemiBold);
}

QString BusyButton::shownSymbol() const
{
    const bool spinner = m_busy && m_look != Look::close;
    return spinner ? QString() : m_symbol;
}

QSize BusyButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int spinner = m_busy ? 14 + 8 : 0;
    const int textWidth = int(std::ceil(symbolTextWidth(shownSymbol(), text(), labelFont()))) + spinner;
    switch (m_look) {
    case Look::close:
        return QSize(textWidth + 20, metrics.height() + 12);
    case Look::reconnect:
        return QSize(textWidth + 24, metrics.height() + 18);
    case Look::save:
        return QSize(textWidth + 32, metrics.height() + 16);
    }
    return QSize();
}

void BusyButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_dimmed)
        painter.setOpacity(0.45);
    QColor ink;
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    switch (m_look) {
    case Look::close:
        fillRounded(painter, frame, frame.height() / 2, palette.elevated, QPen(palette.border, 1));
        ink = palette.text;
        break;
    case Look::reconnect:
        fillRounded(painter, frame, 10, withOpacity(palette.accent, 0.1), QPen(withOpacity(palette.accent, 0.28), 1));
        ink = palette.accent;
        break;
    case Look::save:
        fillRounded(painter, frame, 10, palette.accentFill, Qt::NoPen);
        ink = Qt::white;
        break;
    }
    const QFont font = labelFont();
    const bool spinner = m_busy && m_look != Look::close;
    const double contentWidth = symbolTextWidth(shownSymbol(), text(), font) + (spinner ? 14 + 8 : 0);
    double x = (width() - contentWidth) / 2;
    if (spinner) {
        // Twelve spokes, the leading one brightest, turning one step per tick.
        const QPointF centre(x + 7, height() / 2.0);
        painter.save();
        painter.translate(centre);
        for (int i = 0; i < 12; ++i) {
            const double opacity = 0.25 + 0.75 * (((i - m_spin + 12) % 12) / 11.0);
            painter.setPen(QPen(withOpacity(ink, opacity), 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            painter.rotate(30);
        }
        painter.restore();
        x += 14 + 8;
    }
    paintSymbolText(painter, QRectF(x, 0, width() - x, height()), shownSymbol(), text(), font, ink, Qt::AlignLeft);
}

} // namespace tavix::account_settings_parts

namespace tavix::account_settings_parts {

Band::Band(double opacity, Line line, QWidget *parent) : QWidget(parent), m_opacity(opacity), m_line(line) {}

void Band::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(palette.surface, m_opacity));
    const QColor line = withOpacity(palette.border, 0.45);
    if (m_line == Line::bottom)
        painter.fillRect(QRect(0, height() - 1, width(), 1), line);
    else if (m_line == Line::top)
        painter.fillRect(QRect(0, 0, width(), 1), line);
}

void colourField(QWidget *field, const QWidget *paletteSource)
{
    const ThemePalette &palette = ViewEnvironment::palette(paletteSource);
    QPalette colours = field->palette();
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::PlaceholderText, palette.muted);
    colours.setColor(QPalette::Base, withOpacity(palette.surface, 0));
    colours.setColor(QPalette::Window, withOpacity(palette.surface, 0));
    colours.setColor(QPalette::Highlight, withOpacity(palette.accent, 0.35));
    colours.setColor(QPalette::HighlightedText, palette.text);
    field->setPalette(colours);
}

} // namespace tavix::account_settings_parts
