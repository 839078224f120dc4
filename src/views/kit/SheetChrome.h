#pragma once

// Parts the feature sheets share: their header rows (a mark, a title with a line under it, and
// their controls), the round close button of those headers (an "xmark" on a small elevated disc
// with a thin ring; it only clicks, the sheet connects it to its own dismissal) and the one-point
// divider lines between their parts.

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QList>
#include <QMargins>

#include <optional>

class QBoxLayout;
class QFrame;
class QVBoxLayout;
class QLabel;
class QPushButton;

namespace tavix {

// What a sheet is drawn on: the raised surface of sheets, or the window's own background.
enum class SheetSurface { raised, windowBackground };

// Makes `sheet` a window-modal sheet of `size` titled `title` in the palette of `parent`, and gives
// it its margin-less column.
QVBoxLayout *setUpSheet(QDialog *sheet, const QString &objectName, const QString &title, QSize size, QWidget *parent,
                        SheetSurface surface = SheetSurface::raised);

// A full-width line one point high in `colour` (opacity included).
QFrame *sheetDivider(const QColor &colour, QWidget *parent);

// What a sheet's header row holds: an optional mark on the leading side, the title with an optional
// line under it, flexible space, then the sheet's own controls in order.
struct SheetHeaderParts {
    QWidget *mark = nullptr;
    QString title{};
    QFont titleFont{};
    QColor titleColour{};
    std::optional<QString> subtitle{}; // 11 points in the palette's muted colour
    QList<QWidget *> trailing{};
    QMargins margins{16, 16, 16, 16};
    int spacing = 10;
    int lineSpacing = 1;
    std::optional<QColor> fill{}; // the band behind the row, opacity included
};

struct SheetHeader {
    QWidget *bar = nullptr;
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr; // none without a subtitle
};

// Builds the header row and adds it to `column`; the mark and the controls become its children.
SheetHeader addSheetHeader(QBoxLayout *column, QWidget *sheet, const SheetHeaderParts &parts);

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
