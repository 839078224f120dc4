#pragma once

// The backdrop of the main window, behind both shells and the first-run flow.

#include "core/model/AppAppearance.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace tavix {

struct ThemePalette;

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
    void paintBackdrop(QPainter &painter, const ThemePalette &palette) const;

    AppAppearance m_appearance = AppAppearance::dark;
    // The backdrop as last drawn, and what it was drawn for.
    QPixmap m_drawn;
    QSize m_drawnSize;
    qreal m_drawnScale = 0;
    AppAppearance m_drawnAppearance = AppAppearance::dark;
    QList<QColor> m_drawnColours;
};

} // namespace tavix
