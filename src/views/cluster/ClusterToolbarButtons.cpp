#include "views/cluster/ClusterToolbarButtons.h"

#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "views/cluster/ClusterLayout.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

namespace tavix {

namespace {

// Room around the layout button's face for its shadow, which falls 3 points down.
constexpr int shadowMargin = 6;
constexpr int shadowDrop = 3;

// Reads the link switch out to assistive technology as a switch with the value "On" or "Off".
class LinkDestinationAccessible : public QAccessibleWidget {
public:
    explicit LinkDestinationAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::CheckBox) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<const LinkDestinationToggle *>(widget())->accessibleValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<const LinkDestinationToggle *>(widget())->useDefaultBrowser();
        return s;
    }
};

QAccessibleInterface *linkDestinationAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("tavix::LinkDestinationToggle") && object && object->isWidgetType())
        return new LinkDestinationAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// --- Layout button ------------------------------------------------------------------------------

LayoutModeHotButton::LayoutModeHotButton(AppLayoutMode layoutMode, std::function<void()> action, QWidget *parent)
    : InstantButton(parent), m_layoutMode(layoutMode)
{
    setObjectName(QStringLiteral("layoutMode"));
    setAction(std::move(action));
    setFixedSize(sizeHint());
    setLayoutMode(layoutMode);
}

QSize LayoutModeHotButton::sizeHint() const
{
    return {faceSize + 2 * shadowMargin, faceSize + 2 * shadowMargin + shadowDrop};
}

QRectF LayoutModeHotButton::faceRect() const
{
    return QRectF(shadowMargin, shadowMargin, faceSize, faceSize);
}

void LayoutModeHotButton::setLayoutMode(AppLayoutMode layoutMode)
{
    // The window sets the mode on every change of its shell; only a new mode is drawn again.
    const bool changed = layoutMode != m_layoutMode;
    m_layoutMode = layoutMode;
    // The current layout's help text names the layout a click switches to.
    setToolTip(tavix::helpText(m_layoutMode));
    setAccessibleName(tavix::helpText(m_layoutMode));
    if (changed)
        update();
}

AppLayoutMode LayoutModeHotButton::targetMode() const
{
    return m_layoutMode == AppLayoutMode::cluster ? AppLayoutMode::standard : AppLayoutMode::cluster;
}

QString LayoutModeHotButton::shownSymbol() const
{
    return tavix::icon(targetMode());
}

QColor LayoutModeHotButton::foregroundColour() const
{
    return m_layoutMode == AppLayoutMode::cluster ? ViewEnvironment::palette(this).subtext : QColor(Qt::white);
}

bool LayoutModeHotButton::hitButton(const QPoint &pos) const
{
    return faceRect().contains(pos);
}

void LayoutModeHotButton::paintEvent(QPaintEvent *)
{
    // The soft shadow's rings and the gradient face are drawn once per look and copied after: the
    // toolbar is redrawn with the window, and this face was the costliest part of it.
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool cluster = m_layoutMode == AppLayoutMode::cluster;
    const QColor foreground = foregroundColour();
    const QString key = QStringLiteral("tavix-layout-button:%1:%2:%3:%4:%5")
                            .arg(cluster ? u"c" : u"s", QString::number(palette.accent.rgba(), 16),
                                 QString::number(palette.elevated.rgba(), 16), QString::number(palette.border.rgba(), 16),
                                 QString::number(foreground.rgba(), 16));
    QPainter painter(this);
    paintKept(painter, QPointF(0, 0), QRectF(QPointF(0, 0), QSizeF(size())), key,
              [this, &palette, cluster, &foreground](QPainter &onto, QPointF at) {
                  onto.setRenderHint(QPainter::Antialiasing);
                  const QRectF face = faceRect().translated(at);
                  if (!cluster)
                      ClusterLayout::paintSoftShadow(onto, face, 9, withOpacity(palette.accent, 0.35), 8, QPointF(0, 3));
                  if (cluster) {
                      onto.setBrush(withOpacity(palette.elevated, 0.92));
                  } else {
                      QLinearGradient blue(face.topLeft(), face.bottomRight());
                      blue.setColorAt(0, QColor::fromRgbF(0.22f, 0.58f, 0.98f));
                      blue.setColorAt(1, QColor::fromRgbF(0.12f, 0.46f, 0.88f));
                      onto.setBrush(blue);
                  }
                  onto.setPen(QPen(cluster ? withOpacity(palette.border, 0.55) : withOpacity(QColor(Qt::white), 0.25), 1));
                  onto.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
                  paintSymbol(onto, face, shownSymbol(), systemFont(13, QFont::DemiBold), foreground);
              });
}

// --- Link destination switch --------------------------------------------------------------------

const QString LinkDestinationToggle::settingKey = QStringLiteral("tavixmail.openLinksInDefaultBrowser");

LinkDestinationToggle::LinkDestinationToggle(QWidget *parent) : InstantButton(parent), m_slide(new QVariantAnimation(this))
{
    static const bool installed = [] {
        QAccessible::installFactory(&linkDestinationAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("linkDestination"));
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Open email links in default browser"));
    // A spring of 0.32 s that slightly overshoots, as the knob settles.
    m_slide->setDuration(320);
    m_slide->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_knob = value.toDouble();
        update();
    });
    setAction([this] { flip(); });
    m_knob = useDefaultBrowser() ? 1 : 0;
    followSetting();
}

QSize LinkDestinationToggle::sizeHint() const
{
    return {int(trackWidth), int(trackHeight)};
}

bool LinkDestinationToggle::useDefaultBrowser() const
{
    return FeatureSettings::openLinksInDefaultBrowser();
}

QString LinkDestinationToggle::accessibleValue() const
{
    return useDefaultBrowser() ? QStringLiteral("On") : QStringLiteral("Off");
}

void LinkDestinationToggle::followSetting()
{
    setToolTip(useDefaultBrowser()
                   ? QStringLiteral("Email links open in your default browser — tap to use the in-app browser pane")
                   : QStringLiteral("Email links open in the in-app browser pane — tap to open in your default browser"));
    QAccessibleValueChangeEvent event(this, accessibleValue());
    QAccessible::updateAccessibility(&event);
}

void LinkDestinationToggle::flip()
{
    const bool on = !useDefaultBrowser();
    UserDefaults::standard().set(settingKey, on);
    m_slide->stop();
    m_slide->setStartValue(m_knob);
    m_slide->setEndValue(on ? 1.0 : 0.0);
    m_slide->start();
    followSetting();
    update();
}

QRectF LinkDestinationToggle::knobRect() const
{
    const double travel = trackWidth - 2 * 3 - knobSize;
    return QRectF(3 + travel * m_knob, (trackHeight - knobSize) / 2, knobSize, knobSize);
}

QColor LinkDestinationToggle::trackColour() const
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    return useDefaultBrowser() ? palette.accentFill : withOpacity(palette.elevated, 0.9);
}

void LinkDestinationToggle::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool on = useDefaultBrowser();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, trackWidth, trackHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(trackColour());
    painter.setPen(QPen(withOpacity(palette.border, 0.5), 1));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    // Two halves, 4 points in from the ends: the in-app pane on the leading half, the browser on
    // the trailing one.
    const QFont iconFont = systemFont(11, QFont::DemiBold);
    const double half = (trackWidth - 8) / 2;
    const QRectF leading(4, 0, half, trackHeight);
    const QRectF trailing(4 + half, 0, half, trackHeight);
    paintSymbol(painter, leading, QStringLiteral("macwindow"), iconFont,
                on ? withOpacity(QColor(Qt::white), 0.45) : palette.subtext);
    paintSymbol(painter, trailing, QStringLiteral("safari"), iconFont,
                on ? QColor(Qt::white) : withOpacity(palette.muted, 0.5));

    const QRectF knob = knobRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(QColor(Qt::black), 0.11));
    painter.drawEllipse(knob.translated(0, 1).adjusted(-1, -1, 1, 1));
    painter.setBrush(withOpacity(QColor(Qt::black), 0.11));
    painter.drawEllipse(knob.translated(0, 1));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knob);
}

} // namespace tavix
