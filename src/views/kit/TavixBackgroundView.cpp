#include "views/kit/TavixBackgroundView.h"

#include "views/kit/ViewEnvironment.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

namespace tavix {

TavixBackgroundView::TavixBackgroundView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TavixBackgroundView::setAppearance(AppAppearance appearance)
{
    m_appearance = appearance;
    update();
}

void TavixBackgroundView::paintEvent(QPaintEvent *event)
{
    // The gradients are drawn once per size, appearance and palette; a repaint of the window above
    // then copies only the part it uncovers.
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const qreal scale = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawnSize != size() || m_drawnScale != scale || m_drawnAppearance != m_appearance
        || m_drawnColours != palette.shellGradient) {
        m_drawn = QPixmap(size() * scale);
        m_drawn.setDevicePixelRatio(scale);
        m_drawnSize = size();
        m_drawnScale = scale;
        m_drawnAppearance = m_appearance;
        m_drawnColours = palette.shellGradient;
        QPainter canvas(&m_drawn);
        paintBackdrop(canvas, palette);
    }
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.drawPixmap(exposed, m_drawn, QRectF(QPointF(exposed.topLeft()) * scale, QSizeF(exposed.size()) * scale));
}

void TavixBackgroundView::paintBackdrop(QPainter &painter, const ThemePalette &palette) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    const auto &colours = palette.shellGradient;
    for (qsizetype i = 0; i < colours.size(); ++i)
        gradient.setColorAt(colours.size() == 1 ? 0 : double(i) / double(colours.size() - 1), colours.at(i));
    painter.fillRect(rect(), gradient);
    if (m_appearance != AppAppearance::light)
        return;
    // Soft circles: a radial fade stands in for the blur.
    const auto circle = [&](QColor colour, double diameter, double blur, QPointF offset) {
        const QPointF centre = QPointF(rect().center()) + offset;
        const double radius = diameter / 2 + blur;
        QRadialGradient fade(centre, radius);
        fade.setColorAt(0, colour);
        fade.setColorAt(diameter / 2 / radius, withOpacity(colour, 0.6));
        fade.setColorAt(1, withOpacity(colour, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fade);
        painter.drawEllipse(centre, radius, radius);
    };
    circle(QColor::fromRgbF(0.55f, 0.78f, 0.98f, 0.18f), 420, 80, QPointF(-280, -200));
    circle(QColor::fromRgbF(0.40f, 0.68f, 0.95f, 0.14f), 360, 70, QPointF(320, 240));
}

} // namespace tavix
