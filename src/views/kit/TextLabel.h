#pragma once

// Plain-text labels in a palette colour, as the panes draw their captions and header lines.
//
// `TextLabel` is the one label every pane wraps text with. A plain QLabel with word wrap guesses a
// narrow width for short texts (about half its line) while the layout works out its height at the
// full width it has, so a label placed with an alignment, or capped below its column's width, is
// given fewer lines than its text wraps to and loses the rest. This label asks for its text's own
// width (never more than its maximum) and answers heights for the width it will really be given,
// so a wrapped text always gets every line it needs. (A layout aligned as a whole, by
// QLayout::setAlignment, places its items by their preferred heights instead and cuts wrapped
// text whatever the label answers: columns of wrapped text align their items one by one.)
// Unwrapped, it is a plain QLabel.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QWidget;

namespace tavix {

class TextLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    // The width of the text on one line per paragraph, margins included.
    int naturalWidth() const;
};

// One line cut at its end with an ellipsis when the width runs out: for header lines that must never
// be cut mid-word without a mark.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // The text as it is drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

QLabel *textLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent);
// A `TextLabel` that wraps its words.
QLabel *wrappedLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent);
void setTextColour(QLabel *label, const QColor &colour);

// A tool tip that shows `text` as written: tool tips take anything that looks like markup as
// markup, so a sender's name or an address there is escaped first.
QString plainToolTip(const QString &text);

} // namespace tavix
