#include "views/kit/MessageListHeaderIcon.h"

#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QPainter>

namespace tavix {

MessageListHeaderIcon::MessageListHeaderIcon(QString symbol, QWidget *parent)
    : InstantButton(parent), m_symbol(std::move(symbol))
{
    setFixedSize(28, 28);
    setFocusPolicy(Qt::NoFocus);
}

void MessageListHeaderIcon::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void MessageListHeaderIcon::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void MessageListHeaderIcon::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(m_active ? withOpacity(palette.accent, 0.18) : withOpacity(palette.elevated, underMouse() ? 0.9 : 0.55));
    painter.setPen(QPen(m_active ? withOpacity(palette.accent, 0.45) : withOpacity(palette.border, 0.5), 1));
    painter.drawRoundedRect(face, 8, 8);
    paintSymbol(painter, face, m_symbol, systemFont(13, QFont::Medium), m_active ? palette.accent : palette.subtext);
}

} // namespace tavix
