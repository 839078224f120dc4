#include "views/sidebar/SidebarRows.h"

#include "core/model/MailDragTypes.h"
#include "services/base/FeatureSettings.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace tavix {

namespace {

void paintBadge(QPainter &painter, QRectF &row, qint64 value, double fontSize, const QColor &colour, bool capsule,
                int weight, double padX, double padY)
{
    const QFont font = systemFont(fontSize, weight);
    const QString digits = QString::number(value);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(digits) + 2 * padX;
    const double height = metrics.height() + 2 * padY;
    const QRectF box(row.right() - width, row.center().y() - height / 2, width, height);
    painter.setPen(Qt::NoPen);
    if (capsule) {
        painter.setBrush(withOpacity(colour, capsule ? 0.15 : 0));
        painter.drawRoundedRect(box, height / 2, height / 2);
    }
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, digits);
    row.setRight(box.left() - 4);
}

} // namespace

SidebarRow::SidebarRow(QString key, LookSource look, std::function<void()> action, QWidget *parent)
    : InstantButton(parent), m_key(std::move(key)), m_source(std::move(look))
{
    setAction(std::move(action));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_look = m_source();
    setText(m_look.title);
    setAccessibleName(m_look.title);
}

void SidebarRow::refresh()
{
    SidebarRowLook next = m_source();
    if (next == m_look)
        return;
    const bool resized = next.subtitle.has_value() != m_look.subtitle.has_value();
    m_look = std::move(next);
    setText(m_look.title);
    if (resized)
        updateGeometry();
    update();
}

void SidebarRow::setContextMenuFiller(std::function<void(QMenu &)> filler)
{
    m_menuFiller = std::move(filler);
}

std::unique_ptr<QMenu> SidebarRow::makeContextMenu()
{
    if (!m_menuFiller)
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    m_menuFiller(*menu);
    return menu;
}

void SidebarRow::setMessageDropHandler(std::function<void(const QString &)> handler)
{
    m_dropHandler = std::move(handler);
    setAcceptDrops(bool(m_dropHandler));
}

QSize SidebarRow::sizeHint() const
{
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const QFontMetrics title(systemFont(m_look.titleSize * scale, QFont::Normal));
    int height = title.height() + 16;
    if (m_look.subtitle)
        height += QFontMetrics(systemFont(11 * scale, QFont::Normal)).height() + 1;
    return QSize(160, height + 4);
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const bool lit = m_look.selected || m_dropTarget;
    // List-row insets of 2 above and below and 4 at the sides, then the row's rounded shape.
    const QRectF shape = QRectF(rect()).adjusted(4, 2, -4, -2);
    QPainterPath rounded;
    rounded.addRoundedRect(shape, 8, 8);
    if (m_dropTarget)
        painter.fillPath(rounded, withOpacity(palette.accent, 0.18));
    else if (m_look.selected)
        painter.fillPath(rounded, palette.selectionHighlight);
    if (m_dropTarget) {
        painter.setPen(QPen(withOpacity(palette.accent, 0.55), 1.5));
        painter.drawPath(rounded);
    }
    QRectF content = shape.adjusted(8, 8, -8, -8);
    if (m_look.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*m_look.dot);
        painter.drawEllipse(QRectF(content.left(), content.center().y() - 4, 8, 8));
        content.setLeft(content.left() + 8 + 10);
    } else if (!m_look.symbol.isEmpty()) {
        const double iconWidth = 18 * scale;
        paintSymbol(painter, QRectF(content.left(), content.top(), iconWidth, content.height()), m_look.symbol,
                    systemFont(12 * scale, QFont::Medium), lit ? palette.accent : palette.subtext);
        content.setLeft(content.left() + iconWidth + 10);
    }
    if (m_look.badge && *m_look.badge >= 1) {
        const QColor colour = !m_look.badgeCapsule ? palette.muted : m_look.dangerBadge ? palette.danger : palette.accent;
        paintBadge(painter, content, *m_look.badge, 11 * scale, colour, m_look.badgeCapsule,
                   m_look.badgeCapsule ? QFont::Bold : QFont::Medium, 7, 2);
    }
    const QFont titleFont = systemFont(m_look.titleSize * scale, lit ? QFont::DemiBold : QFont::Normal);
    painter.setFont(titleFont);
    painter.setPen(lit ? palette.text : palette.subtext);
    if (!m_look.subtitle) {
        painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, m_look.title);
        return;
    }
    const double titleHeight = QFontMetricsF(titleFont).height();
    painter.drawText(QRectF(content.left(), content.top(), content.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_look.title);
    const QFont subtitleFont = systemFont(11 * scale, QFont::Normal);
    painter.setFont(subtitleFont);
    painter.setPen(palette.muted);
    const QFontMetricsF metrics(subtitleFont);
    painter.drawText(QRectF(content.left(), content.top() + titleHeight + 1, content.width(), metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(*m_look.subtitle, Qt::ElideRight, content.width()));
}

void SidebarRow::contextMenuEvent(QContextMenuEvent *event)
{
    if (auto menu = makeContextMenu()) {
        menu->exec(event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}

void SidebarRow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_dropHandler || !InAppDrag::text(event->mimeData())) {
        event->ignore();
        return;
    }
    m_dropTarget = true;
    update();
    event->acceptProposedAction();
}

void SidebarRow::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropTarget = false;
    update();
}

void SidebarRow::dropEvent(QDropEvent *event)
{
    m_dropTarget = false;
    update();
    const auto text = InAppDrag::text(event->mimeData());
    if (!m_dropHandler || !text) {
        event->ignore();
        return;
    }
    m_dropHandler(MailMessageDrag::fromTransferText(*text).messageId);
    event->acceptProposedAction();
}

MindfulDropZone::MindfulDropZone(std::function<qint64()> count, std::function<bool()> selected,
                                 std::function<void()> action, std::function<void(const QString &)> onDrop, QWidget *parent)
    : InstantButton(parent), m_count(std::move(count)), m_selected(std::move(selected)), m_onDrop(std::move(onDrop))
{
    setAction(std::move(action));
    setText(QStringLiteral("Davivov"));
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh();
}

void MindfulDropZone::refresh()
{
    const qint64 count = m_count();
    const bool selected = m_selected();
    if (count == m_shownCount && selected == m_shownSelected)
        return;
    m_shownCount = count;
    m_shownSelected = selected;
    update();
}

std::unique_ptr<QMenu> MindfulDropZone::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Open Davivov"), this, [this] { press(); });
    return menu;
}

QSize MindfulDropZone::sizeHint() const
{
    return QSize(160, 36 + 24);
}

void MindfulDropZone::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath rounded;
    rounded.addRoundedRect(shape, 12, 12);
    painter.fillPath(rounded, m_dropTarget ? withOpacity(palette.success, 0.12) : withOpacity(palette.elevated, 0.6));
    if (m_dropTarget)
        painter.setPen(QPen(palette.success, 2));
    else if (m_shownSelected)
        painter.setPen(QPen(withOpacity(palette.accent, 0.4), 1));
    else
        painter.setPen(QPen(withOpacity(palette.border, 0.5), 1));
    painter.drawPath(rounded);
    QRectF content = shape.adjusted(12, 12, -12, -12);
    const QRectF tile(content.left(), content.center().y() - 18, 36, 36);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 10, 10);
    painter.fillPath(tileShape, m_dropTarget ? palette.successFill : withOpacity(palette.success, 0.15));
    paintSymbol(painter, tile, QStringLiteral("leaf.fill"), systemFont(16 * scale, QFont::DemiBold),
                m_dropTarget ? QColor(Qt::white) : palette.success);
    content.setLeft(tile.right() + 12);
    if (m_shownCount >= 1)
        paintBadge(painter, content, m_shownCount, 12 * scale, palette.accent, true, QFont::Bold, 8, 3);
    painter.setFont(systemFont(14 * scale, QFont::DemiBold));
    painter.setPen(m_shownSelected || m_dropTarget ? palette.text : palette.subtext);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Davivov"));
}

void MindfulDropZone::contextMenuEvent(QContextMenuEvent *event)
{
    makeContextMenu()->exec(event->globalPos());
}

void MindfulDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    if (!InAppDrag::text(event->mimeData())) {
        event->ignore();
        return;
    }
    m_dropTarget = true;
    update();
    event->acceptProposedAction();
}

void MindfulDropZone::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropTarget = false;
    update();
}

void MindfulDropZone::dropEvent(QDropEvent *event)
{
    const auto text = InAppDrag::text(event->mimeData());
    m_dropTarget = false;
    update();
    if (!text) {
        event->ignore();
        return;
    }
    m_onDrop(MailMessageDrag::fromTransferText(*text).messageId);
    event->acceptProposedAction();
}

SidebarSectionHeader::SidebarSectionHeader(QString title, SidebarSection section,
                                           std::function<void(SidebarSection, SidebarSection)> onMove, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_section(section), m_onMove(std::move(onMove))
{
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Drag to reorder this section"));
}

QSize SidebarSectionHeader::sizeHint() const
{
    int height = QFontMetrics(systemFont(11, QFont::DemiBold)).height() + 18;
    if (m_trailing)
        height = std::max(height, m_trailing->sizeHint().height() + 8);
    return QSize(160, height);
}

void SidebarSectionHeader::setLeadingSymbol(QString symbol)
{
    m_leadingSymbol = std::move(symbol);
    update();
}

void SidebarSectionHeader::setTrailingWidget(QWidget *widget)
{
    m_trailing = widget;
    m_trailing->setParent(this);
    m_trailing->show();
    updateGeometry();
    resizeEvent(nullptr);
}

void SidebarSectionHeader::setContextMenuFiller(std::function<void(QMenu &)> filler)
{
    m_menuFiller = std::move(filler);
}

std::unique_ptr<QMenu> SidebarSectionHeader::makeContextMenu()
{
    if (!m_menuFiller)
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    m_menuFiller(*menu);
    return menu;
}

void SidebarSectionHeader::resizeEvent(QResizeEvent *)
{
    if (!m_trailing)
        return;
    // 12 points between the control and the sidebar's trailing edge.
    const QSize size = m_trailing->sizeHint();
    m_trailing->setGeometry(width() - 12 - size.width(), 3 + (height() - 3 - size.height()) / 2, size.width(),
                            size.height());
}

void SidebarSectionHeader::contextMenuEvent(QContextMenuEvent *event)
{
    if (auto menu = makeContextMenu()) {
        menu->exec(event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}

bool SidebarSectionHeader::acceptDroppedText(const QString &text)
{
    m_targeted = false;
    update();
    const auto moved = fromRawValue<SidebarSection>(SidebarSectionDrag::fromTransferText(text).section);
    if (!moved || *moved == m_section)
        return false;
    m_onMove(*moved, m_section);
    return true;
}

void SidebarSectionHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QRectF area = QRectF(rect()).adjusted(12, 6, -14, 0);
    if (m_trailing)
        area.setRight(m_trailing->geometry().left() - 6);
    if (!m_leadingSymbol.isEmpty()) {
        const QFont symbolFont = systemFont(10, QFont::DemiBold);
        const double side = symbolSide(symbolFont);
        paintSymbol(painter, QRectF(area.left(), area.top(), side, area.height()), m_leadingSymbol, symbolFont,
                    palette.muted);
        area.setLeft(area.left() + side + 6);
    }
    painter.setFont(systemFont(11, QFont::DemiBold));
    painter.setPen(palette.muted);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, m_title);
    paintSymbol(painter, QRectF(area.right() - 14, area.top(), 14, area.height()), QStringLiteral("line.3.horizontal"),
                systemFont(10, QFont::DemiBold), withOpacity(palette.muted, 0.6));
    if (m_targeted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawRoundedRect(QRectF(0, 0, width(), 2), 1, 1);
    }
}

void SidebarSectionHeader::mousePressEvent(QMouseEvent *event)
{
    m_pressAt = event->position().toPoint();
}

void SidebarSectionHeader::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(InAppDrag::mimeData(SidebarSectionDrag::named(rawValue(m_section)).transferText()));
    QPixmap preview(QFontMetrics(systemFont(12, QFont::DemiBold)).horizontalAdvance(m_title) + 12, 26);
    preview.fill(Qt::transparent);
    {
        QPainter painter(&preview);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette &palette = ViewEnvironment::palette(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.elevated);
        painter.drawRoundedRect(QRectF(preview.rect()), 6, 6);
        painter.setFont(systemFont(12, QFont::DemiBold));
        painter.setPen(palette.text);
        painter.drawText(QRectF(preview.rect()), Qt::AlignCenter, m_title);
    }
    drag->setPixmap(preview);
    drag->exec(Qt::MoveAction);
}

void SidebarSectionHeader::dragEnterEvent(QDragEnterEvent *event)
{
    if (!InAppDrag::text(event->mimeData())) {
        event->ignore();
        return;
    }
    // The line shows on the dragged section's own header too; the drop is refused there.
    m_targeted = true;
    update();
    event->acceptProposedAction();
}

void SidebarSectionHeader::dragLeaveEvent(QDragLeaveEvent *)
{
    m_targeted = false;
    update();
}

void SidebarSectionHeader::dropEvent(QDropEvent *event)
{
    const auto text = InAppDrag::text(event->mimeData());
    if (text && acceptDroppedText(*text)) {
        event->acceptProposedAction();
        return;
    }
    m_targeted = false;
    update();
    event->ignore();
}

} // namespace tavix
