#include "views/panes/TarnBotReadingOverlay.h"

#include "services/assistant/TarnBotController.h"
#include "views/panes/TarnBotPanel.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tavix {

TarnBotReadingOverlay::TarnBotReadingOverlay(MailStore &store, TarnBotController &controller, QWidget *host)
    : QWidget(host)
    , m_host(host)
    , m_panel(new TarnBotPanel(store, controller, this))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("tarnBotReadingOverlay"));
    m_animation->setDuration(animationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        update();
    });
    connect(m_animation, &QAbstractAnimation::finished, this, &TarnBotReadingOverlay::settle);
    host->installEventFilter(this);
    connect(&controller, &TarnBotController::presentedChanged, this, &TarnBotReadingOverlay::follow);
    m_presented = controller.isPresented();
    m_progress = m_presented ? 1 : 0;
    setGeometry(openGeometry());
    m_panel->setGeometry(rect());
    setVisible(m_presented);
}

QRect TarnBotReadingOverlay::openGeometry() const
{
    return m_host ? m_host->rect() : QRect();
}

QRect TarnBotReadingOverlay::columnGeometry() const
{
    return m_panel->columnRect().translated(geometry().topLeft());
}

bool TarnBotReadingOverlay::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void TarnBotReadingOverlay::follow(bool presented)
{
    if (presented == m_presented)
        return;
    m_presented = presented;
    const double from = isVisible() ? m_progress : 0.0;
    m_animation->stop();
    setGeometry(openGeometry());
    m_panel->setGeometry(rect());
    if (presented) {
        show();
        raise();
    }
    // The picture is taken with the panel laid out as it will rest; the live panel waits hidden.
    m_panel->show();
    m_picture = m_panel->grab();
    m_panel->hide();
    // Clicks while it leaves belong to what is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, !presented);
    m_progress = from;
    m_animation->setStartValue(from);
    m_animation->setEndValue(presented ? 1.0 : 0.0);
    m_animation->start();
}

void TarnBotReadingOverlay::settle()
{
    m_picture = QPixmap();
    if (m_presented) {
        m_panel->setGeometry(rect());
        m_panel->show();
    } else {
        hide();
    }
    update();
}

void TarnBotReadingOverlay::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull() || m_progress <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_progress);
    const double ratio = m_picture.devicePixelRatio();
    const QRect column = m_panel->columnRect();
    // The backdrop fades in place; the column also slides in from the trailing edge.
    const QRectF backdrop(0, 0, column.left(), height());
    painter.drawPixmap(backdrop, m_picture, QRectF(0, 0, column.left() * ratio, height() * ratio));
    const double offset = (1 - m_progress) * column.width();
    painter.drawPixmap(QRectF(column.left() + offset, 0, column.width(), height()), m_picture,
                       QRectF(column.left() * ratio, 0, column.width() * ratio, height() * ratio));
}

bool TarnBotReadingOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The host's layers are laid out anew; the layer keeps covering it and stays on top.
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        setGeometry(openGeometry());
        m_panel->setGeometry(rect());
        if (m_presented)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tavix
