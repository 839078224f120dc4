#pragma once

// The small drawing vocabulary the compose window's own pieces share: colours as style-sheet
// text, the accent capsule of the Cc/Bcc and Suggest buttons, and a flat button whose label is a
// row of widgets (the quote bar's show/hide control).

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QHBoxLayout;

namespace tavix {

QString cssColour(const QColor &colour);
// Text in `ink` on `ink` at `fillOpacity`, rounded into a capsule.
QString capsuleStyle(const QColor &ink, double fillOpacity, int horizontalPadding, int verticalPadding);

// A flat button laid out as a row of child widgets that let clicks through to it.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget *parent = nullptr);
    QHBoxLayout *row() const { return m_row; }
    // Adds a child to the row that never takes the click itself.
    void addPart(QWidget *part, int stretch = 0);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row;
};

} // namespace tavix
