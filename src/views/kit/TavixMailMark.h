#pragma once

// The application mark: a rounded tile with an envelope and a wave line, drawn at any size.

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

} // namespace tavix
