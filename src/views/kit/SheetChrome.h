#pragma once

// Parts the feature sheets share: the round close button of their headers (an "xmark" on a small
// elevated disc with a thin ring; it only clicks, the sheet connects it to its own dismissal) and
// the one-point divider lines between their parts.

#include <QAbstractButton>
#include <QColor>
#include <QDialog>

class QBoxLayout;
class QFont;
class QFrame;
class QPushButton;

namespace tavix {

// A full-width line one point high in `colour` (opacity included).
QFrame *sheetDivider(const QColor &colour, QWidget *parent);

// The header of a sheet closed by "Done": its title on the left, the button on the right, added to
// `column`. The button accepts the sheet; it is returned for tests, named `doneName`.
QPushButton *addTitleAndDoneHeader(QBoxLayout *column, QDialog *sheet, const QString &title, const QFont &font,
                                   const QColor &colour, const QString &doneName);

class SheetCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 28;

    // `glyph` draws the mark; the ring is the palette's border at `ringOpacity`.
    SheetCloseButton(const QColor &glyph, double ringOpacity, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_glyph;
    double m_ringOpacity;
};

} // namespace tavix
