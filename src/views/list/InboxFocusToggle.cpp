/*
 * Draws a two-way switch and turns clicks on it into store calls. A click only asks the store for
 * the other list; the store's selectionChanged then runs refresh(), which marks one segment active
 * according to the store's special view. A segment changes its look only through setActive(), so
 * what is drawn follows the store and not the click. sizeHint() and paintEvent() of a segment
 * measure with the same constants and fonts and must be changed together.
 */
#include "views/list/InboxFocusToggle.h"

#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace tavix {

namespace {

constexpr double symbolPoints = 11;
constexpr double titlePoints = 12;
constexpr int labelSpacing = 5;
constexpr int horizontalPadding = 11;
constexpr int verticalPadding = 5;

} // namespace

InboxFocusSegment::InboxFocusSegment(QString title, QString symbol, QWidget *parent)
    : InstantButton(parent), m_title(std::move(title)), m_symbol(std::move(symbol))
{
    // The title is painted by hand and no child label holds it, so its text is handed to
    // accessibility here.
    setAccessibleName(m_title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// refresh() calls this for both segments on every selection change, so an unchanged state returns
// before it costs a repaint.
void InboxFocusSegment::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

QSize InboxFocusSegment::sizeHint() const
{
    // The title stays on one line at its full width.
    const QFontMetricsF symbolMetrics(systemFont(symbolPoints, QFont::DemiBold));
    const QFontMetricsF titleMetrics(systemFont(titlePoints, QFont::DemiBold));
    // With a symbol side of 14 and a title 40.3 wide this is 14 + 5 + 40.3 + 22 = 81.3, which is
    // rounded up to 82 so the title is never short of room.
    const double width = symbolSide(systemFont(symbolPoints, QFont::DemiBold)) + labelSpacing
                         + titleMetrics.horizontalAdvance(m_title) + 2 * horizontalPadding;
    const double height = std::max(symbolMetrics.height(), titleMetrics.height()) + 2 * verticalPadding;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void InboxFocusSegment::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(rect());
    if (m_active) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accentFill);
        // A radius of half the height makes both ends half circles.
        painter.drawRoundedRect(face, face.height() / 2, face.height() / 2);
    }
    const QColor ink = m_active ? QColor(Qt::white) : palette.subtext;
    const QFont symbolFont = systemFont(symbolPoints, QFont::DemiBold);
    const QFont titleFont = systemFont(titlePoints, QFont::DemiBold);
    const double symbolWidth = symbolSide(symbolFont);
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(m_title);
    // Symbol, gap and title are centred as one group: in a face 82 wide with a group of 59.3 it
    // starts at 41 - 29.65 = 11.35, about the horizontal padding.
    double x = face.center().x() - (symbolWidth + labelSpacing + titleWidth) / 2;
    paintSymbol(painter, QRectF(x, face.top(), symbolWidth, face.height()), m_symbol, symbolFont, ink);
    x += symbolWidth + labelSpacing;
    painter.setFont(titleFont);
    painter.setPen(ink);
    painter.drawText(QRectF(x, face.top(), titleWidth + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
}

InboxFocusToggle::InboxFocusToggle(MailStore &store, QWidget *parent)
    : QWidget(parent),
      m_store(store),
      m_inbox(new InboxFocusSegment(QStringLiteral("Inbox"), QStringLiteral("tray"), this)),
      m_focused(new InboxFocusSegment(QStringLiteral("Focused"), QStringLiteral("bolt.fill"), this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    row->addWidget(m_inbox, 0, Qt::AlignVCenter);
    row->addWidget(m_focused, 0, Qt::AlignVCenter);
    m_inbox->setObjectName(QStringLiteral("inboxSegment"));
    m_focused->setObjectName(QStringLiteral("focusedSegment"));
    m_inbox->setToolTip(QStringLiteral("Show all inbox mail"));
    m_focused->setToolTip(QStringLiteral("Show only high-priority mail"));
    m_inbox->setAction([this] {
        if (isFocused())
            m_store.selectFolder(MailFolder::inbox);
    });
    m_focused->setAction([this] {
        if (!isFocused())
            m_store.showFocused();
    });
    // The first refresh() below is needed because both segments start inactive and no signal has
    // announced the present view yet.
    connect(&m_store, &MailStore::selectionChanged, this, &InboxFocusToggle::refresh);
    refresh();
}

// False for every other special view and for plain folders too, where the Inbox segment would then
// read as active. MessageListView shows the switch only in the inbox scope, where that is true.
bool InboxFocusToggle::isFocused() const
{
    return m_store.specialView() == TavixSpecialView::focused;
}

void InboxFocusToggle::refresh()
{
    const bool focused = isFocused();
    m_inbox->setActive(!focused);
    m_focused->setActive(focused);
}

void InboxFocusToggle::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the middle of the 1-pixel outline on pixel centres, so the line is
    // not cut at the widget's edge.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(withOpacity(palette.elevated, 0.55));
    painter.setPen(QPen(withOpacity(palette.border, 0.5), 1));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
}

} // namespace tavix
