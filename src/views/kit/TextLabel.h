#pragma once

// Plain-text labels in a palette colour, as the panes draw their captions and header lines.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace tavix {

QLabel *textLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent);
void setTextColour(QLabel *label, const QColor &colour);

// A tool tip that shows `text` as written: tool tips take anything that looks like markup as
// markup, so a sender's name or an address there is escaped first.
QString plainToolTip(const QString &text);

} // namespace tavix
