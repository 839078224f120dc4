#include "views/settings/SignatureDrawSheet.h"

#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavix {

namespace {

constexpr double inkWidth = 2.6;
constexpr double cornerRadius = 10;

} // namespace

SignatureStrokesView::SignatureStrokesView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("signatureCanvas"));
    setFixedSize(SignatureDrawSheet::canvasSize.toSize());
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SignatureStrokesView::clear()
{
    m_strokes.clear();
    m_current.clear();
    update();
    Q_EMIT changed();
}

void SignatureStrokesView::draw(QPainter &painter, const SignatureStroke &stroke)
{
    if (stroke.size() < 2)
        return;
    QPainterPath path(stroke.first());
    for (qsizetype i = 1; i < stroke.size(); ++i)
        path.lineTo(stroke[i]);
    QPen pen(ThemePalette::inkColor(), inkWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(path, pen);
}

void SignatureStrokesView::drawAll(QPainter &painter, const QList<SignatureStroke> &strokes,
                                   const SignatureStroke &current)
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (const SignatureStroke &stroke : strokes)
        draw(painter, stroke);
    draw(painter, current);
}

void SignatureStrokesView::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath paper;
    paper.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(paper, ThemePalette::paperColor());
    painter.save();
    painter.setClipPath(paper);
    drawAll(painter, m_strokes, m_current);
    // The guide sits over the ink, 44 points up from the bottom and 24 in from each side.
    painter.fillRect(QRectF(24, box.height() - 44 - 1, box.width() - 48, 1),
                     withOpacity(ThemePalette::inkColor(), 0.15));
    painter.restore();
    painter.setPen(QPen(withOpacity(palette.border, 0.6), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

void SignatureStrokesView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The press itself is the drag's first point.
    m_dragging = true;
    m_current.append(event->position());
    update();
    Q_EMIT changed();
}

void SignatureStrokesView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    // Points outside the canvas are kept: the stroke goes on where the pointer comes back.
    m_current.append(event->position());
    update();
    Q_EMIT changed();
}

void SignatureStrokesView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    // A click without movement leaves no stroke.
    if (m_current.size() > 1)
        m_strokes.append(m_current);
    m_current.clear();
    update();
    Q_EMIT changed();
}

SignatureDrawSheet::SignatureDrawSheet(const ThemePalette &palette, SaveHandler onSave, QWidget *parent)
    : QDialog(parent), m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("signatureDrawSheet"));
    setWindowTitle(QStringLiteral("Draw your signature"));
    setWindowModality(Qt::WindowModal);
    ViewEnvironment::applySheetColours(this, palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(textLabel(QStringLiteral("Draw your signature"), systemFont(16, QFont::DemiBold), palette.text, this));
    QLabel *hint = textLabel(QStringLiteral("Click and drag to sign. It's added as an image beneath your text signature "
                                            "on outgoing mail."),
                             systemFont(12, QFont::Normal), palette.muted, this);
    hint->setWordWrap(true);
    hint->setFixedWidth(int(canvasSize.width()));
    column->addWidget(hint);
    m_canvas = new SignatureStrokesView(this);
    column->addWidget(m_canvas);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *clear = new SettingsButton(QStringLiteral("Clear"), SettingsButton::Look::bordered, this);
    clear->setObjectName(QStringLiteral("clearSignature"));
    auto *cancel = new SettingsButton(QStringLiteral("Cancel"), SettingsButton::Look::bordered, this);
    cancel->setObjectName(QStringLiteral("cancelSignature"));
    auto *save = new SettingsButton(QStringLiteral("Save Signature"), SettingsButton::Look::prominent, this);
    save->setObjectName(QStringLiteral("saveSignature"));
    m_clear = clear;
    m_cancel = cancel;
    m_save = save;
    row->addWidget(clear);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(save);
    column->addLayout(row);

    connect(clear, &QAbstractButton::clicked, m_canvas, &SignatureStrokesView::clear);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(save, &QAbstractButton::clicked, this, &SignatureDrawSheet::save);
    connect(m_canvas, &SignatureStrokesView::changed, this, &SignatureDrawSheet::refreshButtons);
    refreshButtons();
}

bool SignatureDrawSheet::isEmpty() const
{
    return m_canvas->strokes().isEmpty() && m_canvas->current().size() < 2;
}

void SignatureDrawSheet::refreshButtons()
{
    m_clear->setEnabled(!isEmpty());
    m_save->setEnabled(!isEmpty());
}

std::optional<QByteArray> SignatureDrawSheet::renderPNG(const QList<SignatureStroke> &strokes,
                                                        const SignatureStroke &current)
{
    QImage image((canvasSize * pixelsPerPoint).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(pixelsPerPoint, pixelsPerPoint);
        // Whatever lies outside the canvas is cut off, as on screen.
        painter.setClipRect(QRectF(QPointF(0, 0), canvasSize));
        SignatureStrokesView::drawAll(painter, strokes, current);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    return png;
}

void SignatureDrawSheet::save()
{
    if (isEmpty())
        return;
    if (const std::optional<QByteArray> png = renderPNG(m_canvas->strokes(), m_canvas->current()))
        m_onSave(*png);
    accept();
}

void SignatureDrawSheet::keyPressEvent(QKeyEvent *event)
{
    // Return saves only while there is something to save; Escape is the dialog's own cancel.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!isEmpty())
            save();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tavix
