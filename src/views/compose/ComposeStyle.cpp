/*
 * Formats colours and capsule buttons as style-sheet text, and builds a button whose face is a row
 * of child widgets, reachable by Tab.
 */
#include "views/compose/ComposeStyle.h"

#include <QHBoxLayout>

namespace tavix {

QString cssColour(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

// With opaque ink and 0.12 the fill's alpha is 0.12; half-transparent ink halves it to 0.06.
QString capsuleStyle(const QColor &ink, double fillOpacity, int horizontalPadding, int verticalPadding)
{
    QColor fill = ink;
    fill.setAlphaF(fill.alphaF() * fillOpacity);
    return QStringLiteral("QAbstractButton { color: %1; background: %2; border: none; border-radius: 10px; "
                          "padding: %3px %4px; }")
        .arg(cssColour(ink), cssColour(fill))
        .arg(verticalPadding)
        .arg(horizontalPadding);
}

RowButton::RowButton(QWidget *parent) : QAbstractButton(parent), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RowButton::addPart(QWidget *part, int stretch)
{
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(part, stretch);
}

QSize RowButton::sizeHint() const
{
    return m_row->sizeHint();
}

// QAbstractButton leaves this pure virtual; the body stays empty because the child widgets paint
// themselves.
void RowButton::paintEvent(QPaintEvent *)
{
}

} // namespace tavix
