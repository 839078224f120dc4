#include "views/settings/SettingsButton.h"

#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QPainter>
#include <QtMath>

namespace tavix {

SettingsButton::SettingsButton(const QString &title, Look look, QWidget *parent)
    : QAbstractButton(parent), m_look(look), m_font(systemFont(13, QFont::Normal))
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void SettingsButton::setLabelFont(const QFont &font)
{
    m_font = font;
    updateGeometry();
    update();
}

void SettingsButton::setMaximumLabelWidth(int width)
{
    setMaximumWidth(width);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsButton::setVerticalPadding(int padding)
{
    m_verticalPadding = padding;
    updateGeometry();
}

void SettingsButton::setTextRole(QColor ThemePalette::*role)
{
    m_textRole = role;
    update();
}

void SettingsButton::setFillRole(QColor ThemePalette::*role)
{
    m_fillRole = role;
    update();
}

QSize SettingsButton::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    const int side = m_look == Look::plain ? 4 : 14;
    return QSize(qCeil(symbolTextWidth(m_symbol, text(), m_font)) + 2 * side, metrics.height() + 2 * m_verticalPadding);
}

QSize SettingsButton::minimumSizeHint() const
{
    return sizeHint();
}

void SettingsButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double pressedShade = isDown() ? 0.8 : 1.0;
    QColor label = palette.*m_textRole;
    switch (m_look) {
    case Look::plain:
        break;
    case Look::bordered:
        paintBorderedButtonFace(painter, QRectF(rect()), palette, isDown());
        label = palette.text;
        break;
    case Look::prominent:
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.*m_fillRole, pressedShade));
        painter.drawRoundedRect(box, 8, 8);
        // White on the accent, as the kit's prominent buttons draw their label.
        label = Qt::white;
        break;
    }
    if (hasFocus() && m_look != Look::prominent) {
        painter.setPen(QPen(withOpacity(palette.accent, 0.6), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 7, 7);
    }
    if (!isEnabled())
        label = withOpacity(label, 0.45);
    else if (isDown() && m_look == Look::plain)
        label = withOpacity(label, 0.7);
    paintSymbolText(painter, box, m_symbol, text(), m_font, label);
}

SettingsDeleteButton::SettingsDeleteButton(const QString &objectName, QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(objectName);
    setAccessibleName(QStringLiteral("Delete"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(22, 22);
}

void SettingsDeleteButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    paintSymbol(painter, QRectF(rect()), QStringLiteral("trash"), systemFont(13, QFont::Normal),
                isDown() ? withOpacity(palette.danger, 0.6) : palette.danger);
}

} // namespace tavix
