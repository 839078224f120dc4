#include "views/kit/SlimScrollBars.h"

#include "views/kit/DisplayControls.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QAbstractSpinBox>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <optional>

namespace tavix {

namespace {

constexpr int barExtent = 10;
constexpr int thumbMinimum = 28;
// The thumb is narrower than the bar, so it floats clear of the content and the window edge.
constexpr double thumbInset = 2.5;

// Scroll bars, push buttons and tool buttons are drawn here; the proxy passes everything else to its
// base style. Buttons a view builds from the standard classes (a dialog's Done and Cancel, a sheet's
// Back, the agenda's segments) would otherwise wear the base style's own bevel, which is drawn in
// fixed greys and gradients whatever the palette.
class SlimScrollBarStyle : public QProxyStyle {
public:
    SlimScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_ScrollBarExtent:
            return barExtent;
        case PM_ScrollBarSliderMin:
            return thumbMinimum;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        switch (element) {
        case PE_PanelButtonCommand:
        case PE_PanelButtonBevel:
            drawButtonFace(option, painter, widget);
            return;
        case PE_PanelButtonTool:
            drawToolButtonFace(option, painter, widget);
            return;
        case PE_FrameButtonTool:
        case PE_FrameButtonBevel:
            // The faces above draw their own outline.
            return;
        case PE_PanelLineEdit:
            drawFieldFace(option, painter, widget);
            return;
        case PE_FrameLineEdit:
            // Drawn with the face.
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        // A click beside the thumb jumps there: with no arrows, paging by clicks is little use.
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
            return true;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect whole = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? whole.width() : whole.height();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int thumb = length;
        if (range > 0) {
            const qint64 shown = qint64(length) * bar->pageStep / (range + bar->pageStep);
            thumb = int(std::clamp<qint64>(shown, std::min(thumbMinimum, length), length));
        }
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb,
                                                  bar->upsideDown);
        const auto span = [&](int from, int size) {
            return horizontal ? QRect(whole.left() + from, whole.top(), size, whole.height())
                              : QRect(whole.left(), whole.top() + from, whole.width(), size);
        };
        QRect result;
        switch (part) {
        case SC_ScrollBarGroove:
            result = whole;
            break;
        case SC_ScrollBarSlider:
            result = span(start, thumb);
            break;
        case SC_ScrollBarSubPage:
            result = span(0, start);
            break;
        case SC_ScrollBarAddPage:
            result = span(start + thumb, length - start - thumb);
            break;
        default:
            // No arrow buttons.
            return QRect();
        }
        return visualRect(bar->direction, whole, result);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control == CC_ComboBox) {
            if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
                drawComboBox(combo, painter, widget);
                return;
            }
        }
        if (control == CC_SpinBox) {
            if (const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option)) {
                drawSpinBox(spin, painter, widget);
                return;
            }
        }
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (bar->maximum <= bar->minimum)
            return;
        const ThemePalette &palette = ViewEnvironment::palette(widget);
        const bool pressed = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
        const bool hovered = bar->state & State_MouseOver;
        const QRectF thumb = QRectF(subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget))
                                 .adjusted(thumbInset, thumbInset, -thumbInset, -thumbInset);
        if (thumb.isEmpty())
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(palette.text, pressed ? 0.5 : hovered ? 0.38 : 0.24));
        const double radius = std::min(thumb.width(), thumb.height()) / 2;
        painter->drawRoundedRect(thumb, radius, radius);
        painter->restore();
    }

private:
    // The face colour a button set for itself, when it differs from the one around it.
    static std::optional<QColor> ownFill(const QWidget *widget)
    {
        if (!widget || !widget->testAttribute(Qt::WA_SetPalette) || !widget->parentWidget())
            return std::nullopt;
        const QColor own = widget->palette().color(QPalette::Button);
        if (own == widget->parentWidget()->palette().color(QPalette::Button))
            return std::nullopt;
        return own;
    }

    // The kit's bordered face: the elevated fill in the border's outline, darker while pressed, with
    // the accent's ring while it has the keyboard focus or answers Return.
    static void drawButtonFace(const QStyleOption *option, QPainter *painter, const QWidget *widget)
    {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool pressed = option->state & State_Sunken;
        const bool checked = option->state & State_On;
        if (button && (button->features & QStyleOptionButton::Flat) && !pressed && !checked)
            return;
        const ThemePalette &palette = ViewEnvironment::palette(widget);
        const QRectF bounds(option->rect);
        if (checked && !pressed) {
            drawChosenFace(*painter, bounds, palette);
            return;
        }
        if (const std::optional<QColor> fill = ownFill(widget)) {
            // A button given a face colour of its own (a prominent action with white words) keeps
            // it: the bordered face would leave its words on the wrong ground.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(pressed ? fill->darker(115) : *fill);
            painter->drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
            painter->restore();
            return;
        }
        paintBorderedButtonFace(*painter, bounds, palette, pressed);
        const bool marked = (option->state & State_HasFocus)
                            || (button && (button->features & QStyleOptionButton::DefaultButton));
        if (marked && (option->state & State_Enabled))
            paintFocusRing(*painter, bounds, palette);
    }

    // A one-line field: the palette's field colour in a rounded outline of the border, the accent's
    // while it has the keyboard focus, as the kit's own fields are drawn.
    static void drawFieldFace(const QStyleOption *option, QPainter *painter, const QWidget *widget)
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (frame && frame->lineWidth <= 0) {
            // A field without a frame sits inside a face of its own and only fills its area.
            painter->fillRect(option->rect, option->palette.brush(QPalette::Base));
            return;
        }
        const bool focused = (option->state & State_HasFocus) && (option->state & State_Enabled);
        paintFieldOutline(*painter, QRectF(option->rect), ViewEnvironment::palette(widget),
                          option->palette.brush(QPalette::Base), focused);
    }

    // The field's rounded outline in the border's colour, the accent's while it has the focus.
    static void paintFieldOutline(QPainter &painter, const QRectF &bounds, const ThemePalette &palette, const QBrush &base,
                                  bool focused)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(focused ? withOpacity(palette.accent, 0.8) : palette.border, 1));
        painter.setBrush(base);
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.restore();
    }

    // The accent's ring around a bordered face that has the focus or is the default button.
    static void paintFocusRing(QPainter &painter, const QRectF &bounds, const ThemePalette &palette)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(palette.accent, 0.6), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.restore();
    }

    // The chosen one of a row of checkable buttons (a segment, a toggle that is on): the selection's
    // fill in the accent's outline, so it stands out from the bordered faces beside it.
    static void drawChosenFace(QPainter &painter, const QRectF &bounds, const ThemePalette &palette)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(palette.accent, 0.7), 1));
        painter.setBrush(palette.selectionHighlight);
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.restore();
    }

    // A pop-up menu button in the faces of its neighbours: a choice wears the bordered face of the
    // push buttons, an editable one the field's; both with a chevron where the base style draws its
    // square arrow box.
    void drawComboBox(const QStyleOptionComboBox *combo, QPainter *painter, const QWidget *widget) const
    {
        const ThemePalette &palette = ViewEnvironment::palette(widget);
        const QRectF bounds(combo->rect);
        const bool enabled = combo->state & State_Enabled;
        const bool focused = (combo->state & State_HasFocus) && enabled;
        if (combo->editable) {
            paintFieldOutline(*painter, bounds, palette, combo->palette.brush(QPalette::Base), focused);
        } else if (combo->frame) {
            paintBorderedButtonFace(*painter, bounds, palette, (combo->state & State_On) != 0);
            if (focused)
                paintFocusRing(*painter, bounds, palette);
        }
        if (!(combo->subControls & SC_ComboBoxArrow))
            return;
        const QRectF arrow(subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget));
        if (arrow.isEmpty())
            return;
        const double half = std::min(4.0, arrow.width() / 3);
        const QPointF centre = arrow.center();
        QPainterPath chevron;
        chevron.moveTo(centre.x() - half, centre.y() - half / 2);
        chevron.lineTo(centre.x(), centre.y() + half / 2);
        chevron.lineTo(centre.x() + half, centre.y() - half / 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(enabled ? palette.subtext : palette.muted, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(chevron);
        painter->restore();
    }

    // A number or date field: the field's rounded outline, with a chevron up and one down where the
    // base style draws two bevelled buttons.
    void drawSpinBox(const QStyleOptionSpinBox *spin, QPainter *painter, const QWidget *widget) const
    {
        const ThemePalette &palette = ViewEnvironment::palette(widget);
        const bool enabled = spin->state & State_Enabled;
        if (spin->frame) {
            const bool focused = (spin->state & State_HasFocus) && enabled;
            paintFieldOutline(*painter, QRectF(spin->rect), palette, spin->palette.brush(QPalette::Base), focused);
        }
        if (spin->buttonSymbols == QAbstractSpinBox::NoButtons)
            return;
        const auto chevron = [&](SubControl part, bool up, bool usable) {
            const QRectF area(subControlRect(CC_SpinBox, spin, part, widget));
            if (area.isEmpty())
                return;
            const double half = std::min(3.5, area.width() / 3);
            const QPointF centre = area.center();
            const double tip = up ? -half / 2 : half / 2;
            QPainterPath path;
            path.moveTo(centre.x() - half, centre.y() - tip);
            path.lineTo(centre.x(), centre.y() + tip);
            path.lineTo(centre.x() + half, centre.y() - tip);
            painter->setPen(QPen(usable ? palette.subtext : palette.muted, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPath(path);
        };
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        chevron(SC_SpinBoxUp, true, enabled && (spin->stepEnabled & QAbstractSpinBox::StepUpEnabled));
        chevron(SC_SpinBoxDown, false, enabled && (spin->stepEnabled & QAbstractSpinBox::StepDownEnabled));
        painter->restore();
    }

    // A tool button standing alone wears the bordered face; one that is raised only under the
    // pointer (in a toolbar) shows a light wash of the text's colour while hovered, pressed or on.
    static void drawToolButtonFace(const QStyleOption *option, QPainter *painter, const QWidget *widget)
    {
        const bool pressed = option->state & (State_Sunken | State_On);
        if (!(option->state & State_AutoRaise)) {
            const ThemePalette &palette = ViewEnvironment::palette(widget);
            if ((option->state & State_On) && !(option->state & State_Sunken))
                drawChosenFace(*painter, QRectF(option->rect), palette);
            else
                paintBorderedButtonFace(*painter, QRectF(option->rect), palette, pressed);
            return;
        }
        if (!pressed && !(option->state & State_MouseOver))
            return;
        const ThemePalette &palette = ViewEnvironment::palette(widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(palette.text, pressed ? 0.16 : 0.08));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->restore();
    }
};

} // namespace

QStyle *slimScrollBarStyle()
{
    static QPointer<SlimScrollBarStyle> style;
    if (!style) {
        style = new SlimScrollBarStyle;
        style->setParent(qApp);
    }
    return style;
}

void applySlimScrollBar(QScrollBar *bar)
{
    bar->setStyle(slimScrollBarStyle());
    // The thumb darkens under the pointer.
    bar->setAttribute(Qt::WA_Hover);
    bar->setAutoFillBackground(false);
}

void applySlimScrollBars(QAbstractScrollArea *area)
{
    applySlimScrollBar(area->verticalScrollBar());
    applySlimScrollBar(area->horizontalScrollBar());
}

} // namespace tavix
