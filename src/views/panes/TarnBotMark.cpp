#include "views/panes/TarnBotMark.h"

#include "core/base/Date.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace tavix {

namespace {

constexpr double steadyRim = 0.55;
constexpr double steadySpark = 0.92;
constexpr double restingRim = 0.28;
constexpr double restingSpark = 0.62;

QVariantAnimation *glowAnimation(QWidget *owner, double &level)
{
    auto *animation = new QVariantAnimation(owner);
    animation->setDuration(TarnBotMark::glowAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner, &level](const QVariant &value) {
        level = value.toDouble();
        owner->update();
    });
    return animation;
}

void runTo(QVariantAnimation *animation, double &level, double target, bool animate)
{
    animation->stop();
    if (!animate || level == target) {
        level = target;
        return;
    }
    animation->setStartValue(level);
    animation->setEndValue(target);
    animation->start();
}

} // namespace

TarnBotMark::TarnBotMark(double size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_glowAnimation(glowAnimation(this, m_glow))
    , m_raysAnimation(glowAnimation(this, m_rays))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    m_frames.setTimerType(Qt::CoarseTimer);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    follow(false);
}

QSize TarnBotMark::sizeHint() const
{
    // Room for the tile with its shadow, and for the rays that reach past it.
    const int side = int(std::ceil(std::max(m_size + 10, 1.55 * m_size)));
    return {side, side};
}

void TarnBotMark::setBlinking(bool blinking)
{
    setState(blinking, m_lit, m_presented);
}

void TarnBotMark::setLit(bool lit)
{
    setState(m_blinking, lit, m_presented);
}

void TarnBotMark::setPresented(bool presented)
{
    setState(m_blinking, m_lit, presented);
}

void TarnBotMark::setState(bool blinking, bool lit, bool presented)
{
    if (blinking == m_blinking && lit == m_lit && presented == m_presented)
        return;
    m_blinking = blinking;
    m_lit = lit;
    m_presented = presented;
    follow(isVisible());
    update();
}

void TarnBotMark::follow(bool animate)
{
    runTo(m_glowAnimation, m_glow, (m_lit || m_presented) ? 1.0 : 0.0, animate);
    runTo(m_raysAnimation, m_rays, m_lit ? 1.0 : 0.0, animate);
    if (m_blinking || m_lit) {
        m_frames.setInterval(m_lit ? raysIntervalMs : throbIntervalMs);
        if (!m_frames.isActive())
            m_frames.start();
    } else {
        m_frames.stop();
    }
}

void TarnBotMark::setFrameTimeForTests(std::optional<double> t)
{
    m_fixedTime = t;
    update();
}

double TarnBotMark::frameTime() const
{
    return m_fixedTime ? *m_fixedTime : Date::now().referenceSeconds();
}

double TarnBotMark::rimOpacity(double t) const
{
    if (m_lit || m_presented)
        return steadyRim;
    if (m_blinking) {
        const double beat = 0.42 + 0.58 * (0.5 + 0.5 * std::sin(5.2 * t));
        return 0.28 + 0.22 * beat;
    }
    return restingRim;
}

double TarnBotMark::sparkOpacity(double t) const
{
    if (m_lit || m_presented)
        return steadySpark;
    if (m_blinking) {
        const double beat = 0.42 + 0.58 * (0.5 + 0.5 * std::sin(5.2 * t));
        return 0.35 + 0.45 * beat;
    }
    return restingSpark;
}

QPainterPath TarnBotMark::sparkPath(const QRectF &rect)
{
    const QPointF centre = rect.center();
    const double outer = std::min(rect.width(), rect.height()) / 2;
    const double inner = 0.28 * outer;
    QPainterPath path;
    for (int k = 0; k < 8; ++k) {
        const double angle = (-90.0 + 45.0 * k) * std::numbers::pi / 180.0;
        const double distance = (k % 2 == 0) ? outer : inner;
        const QPointF corner(centre.x() + distance * std::cos(angle), centre.y() + distance * std::sin(angle));
        if (k == 0)
            path.moveTo(corner);
        else
            path.lineTo(corner);
    }
    path.closeSubpath();
    return path;
}

void TarnBotMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double t = frameTime();
    if (m_rays > 0) {
        painter.save();
        painter.setOpacity(m_rays);
        paintRays(painter, centre, t);
        painter.restore();
    }
    // While the glow comes in or goes, the opacities move between the resting (or throbbing)
    // values and the steady ones.
    double baseRim = restingRim;
    double baseSpark = restingSpark;
    if (m_blinking) {
        const double beat = 0.42 + 0.58 * (0.5 + 0.5 * std::sin(5.2 * t));
        baseRim = 0.28 + 0.22 * beat;
        baseSpark = 0.35 + 0.45 * beat;
    }
    const double rim = baseRim + (steadyRim - baseRim) * m_glow;
    const double spark = baseSpark + (steadySpark - baseSpark) * m_glow;
    paintTile(painter, centre, rim, spark);
}

void TarnBotMark::paintRays(QPainter &painter, QPointF centre, double t) const
{
    const double turn = m_lit ? std::fmod(t, raysTurnSeconds) / raysTurnSeconds : 0.0;
    const QColor light = QColor::fromRgbF(0.72f, 0.86f, 1.0f);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        const bool even = i % 2 == 0;
        const double width = std::max((even ? 0.055 : 0.04) * m_size, 1.4);
        const double height = (even ? 0.26 : 0.18) * m_size;
        painter.save();
        painter.translate(centre);
        painter.rotate(turn * 360 + i * 30);
        const QRectF ray(-width / 2, -0.58 * m_size - height / 2, width, height);
        QLinearGradient fade(ray.bottomLeft(), ray.topLeft());
        QColor bottom = light;
        bottom.setAlphaF(even ? 0.7f : 0.4f);
        QColor top = tavixBlue;
        top.setAlphaF(0.04f);
        fade.setColorAt(0, bottom);
        fade.setColorAt(1, top);
        painter.setBrush(fade);
        painter.drawRoundedRect(ray, width / 2, width / 2);
        painter.restore();
    }
}

void TarnBotMark::paintTile(QPainter &painter, QPointF centre, double rim, double spark) const
{
    const QRectF tile(centre.x() - m_size / 2, centre.y() - m_size / 2, m_size, m_size);
    const double radius = 0.28 * m_size;
    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);

    painter.setPen(Qt::NoPen);
    // A soft shadow 1 point down.
    for (int spread = 2; spread >= 1; --spread) {
        QPainterPath shadow;
        shadow.addRoundedRect(tile.translated(0, 1).adjusted(-spread / 2.0, -spread / 2.0, spread / 2.0, spread / 2.0),
                              radius + spread / 2.0, radius + spread / 2.0);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.09f));
        painter.drawPath(shadow);
    }
    QLinearGradient slate(tile.topLeft(), tile.bottomRight());
    slate.setColorAt(0, slateTop);
    slate.setColorAt(1, slateBot);
    painter.setBrush(slate);
    painter.drawPath(shape);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.28f));
    painter.drawPath(shape);
    QRadialGradient sheen(QPointF(tile.left() + 0.3 * m_size, tile.top() + 0.22 * m_size), 0.7 * m_size);
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.10f));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.setBrush(sheen);
    painter.drawPath(shape);
    QColor rimColour = tavixBlue;
    rimColour.setAlphaF(float(rim));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rimColour, 1));
    QPainterPath inset;
    inset.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.drawPath(inset);

    const double side = 0.42 * m_size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, float(spark)));
    painter.drawPath(sparkPath(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side)));
}

} // namespace tavix
