#pragma once

// The application mark (a rounded tile with an envelope and a wave line) and the window backdrop.

#include "core/model/AppAppearance.h"
#include "theme/ThemePalette.h"

#include <QPainterPath>
#include <QWidget>

class QPainter;

namespace tavix {

// The open wave line through a rectangle: flat, a peak near the top, a trough near the bottom.
QPainterPath tavixWavePath(const QRectF &rect);
// The mark of side `rect.width()`, its shadow in the palette's accent.
void paintTavixMailMark(QPainter &painter, const QRectF &rect, const ThemePalette &palette);

class TavixMailMark : public QWidget {
    Q_OBJECT
public:
    explicit TavixMailMark(double size, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_size;
};

// The gradient behind the main window's content; two soft circles on top when light.
class TavixBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit TavixBackgroundView(QWidget *parent = nullptr);
    void setAppearance(AppAppearance appearance);
    AppAppearance appearance() const { return m_appearance; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppAppearance m_appearance = AppAppearance::dark;
};

} // namespace tavix
