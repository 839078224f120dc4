#pragma once

// Two small toolbar controls of the main window: the button that switches between the standard
// and the inbox-cluster layout, and the switch that decides where links clicked in a message
// open. Both act on mouse-down.

#include "core/model/AppLayoutMode.h"
#include "views/kit/InstantButton.h"

#include <functional>

class QVariantAnimation;

namespace tavix {

// Shows the layout a click switches to; the tooltip names it.
class LayoutModeHotButton : public InstantButton {
    Q_OBJECT
public:
    static constexpr int faceSize = 32;

    LayoutModeHotButton(AppLayoutMode layoutMode, std::function<void()> action, QWidget *parent = nullptr);

    void setLayoutMode(AppLayoutMode layoutMode);
    AppLayoutMode layoutMode() const { return m_layoutMode; }
    AppLayoutMode targetMode() const;
    // The symbol the face shows and the colour it is drawn in.
    QString shownSymbol() const;
    QColor foregroundColour() const;
    // Where the face lies inside the widget; the rest holds its shadow.
    QRectF faceRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    AppLayoutMode m_layoutMode;
};

// A two-position switch over the setting "tavixmail.openLinksInDefaultBrowser": off, links open
// in the in-app browser pane; on, in the default browser. It keeps no state of its own beyond the
// knob's slide: the setting is read on every drawing and written on every click, so the next link
// clicked follows it.
class LinkDestinationToggle : public InstantButton {
    Q_OBJECT
public:
    static constexpr double trackWidth = 60;
    static constexpr double trackHeight = 28;
    static constexpr double knobSize = trackHeight - 6;
    static const QString settingKey;

    explicit LinkDestinationToggle(QWidget *parent = nullptr);

    bool useDefaultBrowser() const;
    // "On" while links go to the default browser, else "Off".
    QString accessibleValue() const;
    // The knob's place: 0 at the leading end, 1 at the trailing end; between while it slides.
    double knobPosition() const { return m_knob; }
    QRectF knobRect() const;
    QColor trackColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void flip();
    void followSetting();

    double m_knob = 0;
    QVariantAnimation *m_slide;
};

} // namespace tavix
