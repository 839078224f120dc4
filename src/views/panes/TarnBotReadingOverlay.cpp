#include "views/panes/TarnBotReadingOverlay.h"

#include "services/workspace/TarnBotController.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>

namespace tavix {

TarnBotReadingOverlay::TarnBotReadingOverlay(TarnBotController &controller, QWidget *host)
    : QWidget(host)
    , m_host(host)
{
    setObjectName(QStringLiteral("tarnBotReadingOverlay"));
    m_opacity = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(m_opacity);
    m_animation = new QParallelAnimationGroup(this);
    auto *slide = new QPropertyAnimation(this, "geometry", m_animation);
    auto *fade = new QPropertyAnimation(m_opacity, "opacity", m_animation);
    for (QPropertyAnimation *part : {slide, fade}) {
        part->setDuration(animationMs);
        part->setEasingCurve(QEasingCurve::InOutQuad);
        m_animation->addAnimation(part);
    }
    connect(m_animation, &QAbstractAnimation::finished, this, [this] {
        if (!m_presented)
            hide();
    });
    host->installEventFilter(this);
    connect(&controller, &TarnBotController::presentedChanged, this, &TarnBotReadingOverlay::follow);
    m_presented = controller.isPresented();
    m_opacity->setOpacity(m_presented ? 1 : 0);
    setGeometry(m_presented ? openGeometry() : closedGeometry());
    setVisible(m_presented);
}

QRect TarnBotReadingOverlay::openGeometry() const
{
    if (!m_host)
        return {};
    const int width = std::min(panelWidth, m_host->width());
    return QRect(m_host->width() - width, 0, width, m_host->height());
}

QRect TarnBotReadingOverlay::closedGeometry() const
{
    return openGeometry().translated(openGeometry().width(), 0);
}

void TarnBotReadingOverlay::follow(bool presented)
{
    if (presented == m_presented)
        return;
    m_presented = presented;
    m_animation->stop();
    auto *slide = static_cast<QPropertyAnimation *>(m_animation->animationAt(0));
    auto *fade = static_cast<QPropertyAnimation *>(m_animation->animationAt(1));
    // From wherever an interrupted run left it.
    slide->setStartValue(isVisible() ? geometry() : closedGeometry());
    slide->setEndValue(presented ? openGeometry() : closedGeometry());
    fade->setStartValue(isVisible() ? m_opacity->opacity() : 0.0);
    fade->setEndValue(presented ? 1.0 : 0.0);
    if (presented) {
        show();
        raise();
    }
    m_animation->start();
}

bool TarnBotReadingOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The host's layers are laid out anew; the column keeps to its edge and stays on top.
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        if (m_animation->state() != QAbstractAnimation::Running)
            setGeometry(m_presented ? openGeometry() : closedGeometry());
        if (m_presented)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void TarnBotReadingOverlay::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.fillRect(rect(), palette.surface);
    painter.setPen(QPen(withOpacity(palette.border, 0.6), 1));
    painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
}

} // namespace tavix
