/*
 * Wraps child items into rows for the width on offer. One pure step, computeRows, decides from the
 * size hints which items share a row. The size methods and the final placement all go through it
 * with the same spacing, so the height reported for a width matches what setGeometry lays out at
 * that width. Row indices count the shown items, not all held ones, so sizes and items must come
 * from the same shownItems() list.
 */
#include "views/kit/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace tavix {

FlowLayout::FlowLayout(int spacing, int lineSpacing, QWidget *parent)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{
    // Clears the margins the style would otherwise supply; the size methods still add whatever
    // margins are set later.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, and QLayout's own destructor does not delete them. The loop ends
    // because takeAt(0) returns null once the list is empty.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// Fills rows greedily in child order. With spacing 8 and a limit of 100, widths 50, 40 and 30 give
// 50 + 8 + 40 = 98, which fits, then 98 + 8 + 30 = 136, which does not, so the third starts a
// second row of width 30.
QList<FlowLayout::Row> FlowLayout::computeRows(const QList<QSize> &sizes, int spacing, std::optional<int> maxWidth)
{
    QList<Row> rows;
    Row current;
    for (int i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        if (!current.indices.isEmpty()) {
            const int candidate = current.width + spacing + size.width();
            if (maxWidth && candidate > *maxWidth) {
                rows.append(current);
                current = Row{{i}, size.width(), size.height()};
                continue;
            }
            current.width = candidate;
        } else {
            current.width = size.width();
        }
        current.indices.append(i);
        current.height = std::max(current.height, size.height());
    }
    if (!current.indices.isEmpty())
        rows.append(current);
    return rows;
}

int FlowLayout::totalHeight(const QList<Row> &rows, int lineSpacing)
{
    if (rows.isEmpty())
        return 0;
    int height = lineSpacing * int(rows.size() - 1);
    for (const Row &row : rows)
        height += row.height;
    return height;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QList<QLayoutItem *> FlowLayout::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        // An item whose widget is hidden counts as empty, so it takes neither room nor spacing.
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

QList<QSize> FlowLayout::idealSizes(const QList<QLayoutItem *> &items)
{
    QList<QSize> sizes;
    sizes.reserve(items.size());
    for (const QLayoutItem *item : items)
        sizes.append(item->sizeHint());
    return sizes;
}

QSize FlowLayout::sizeHint() const
{
    const QList<Row> rows = computeRows(idealSizes(shownItems()), m_spacing, std::nullopt);
    const QMargins margins = contentsMargins();
    // Without a limit nothing wraps, so there is at most one row and it holds the full width.
    const int width = rows.isEmpty() ? 0 : rows.first().width;
    return QSize(width + margins.left() + margins.right(),
                 totalHeight(rows, m_lineSpacing) + margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest child, since any row can wrap down to one child.
    int widest = 0;
    for (const QSize &size : idealSizes(shownItems()))
        widest = std::max(widest, size.width());
    const QMargins margins = contentsMargins();
    return QSize(widest + margins.left() + margins.right(), heightForWidth(widest + margins.left() + margins.right()));
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const QList<Row> rows =
        computeRows(idealSizes(shownItems()), m_spacing, width - margins.left() - margins.right());
    return totalHeight(rows, m_lineSpacing) + margins.top() + margins.bottom();
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> items = shownItems();
    const QList<QSize> sizes = idealSizes(items);
    int y = area.top();
    for (const Row &row : computeRows(sizes, m_spacing, area.width())) {
        int x = area.left();
        for (int index : row.indices) {
            // QRect::right() is left + width - 1, hence the 1 added below: an area from 0 with
            // width 200 and x at 120 leaves 199 + 1 - 120 = 80.
            QSize size = sizes[index];
            // The last of a row that asks to grow sideways (the entry after a field's chips) takes
            // the rest of the row, so it reads as the field it is instead of a stub.
            if (index == row.indices.last() && (items[index]->expandingDirections() & Qt::Horizontal))
                size.setWidth(std::max(size.width(), area.right() + 1 - x));
            items[index]->setGeometry(QRect(QPoint(x, y + (row.height - size.height()) / 2), size));
            x += size.width() + m_spacing;
        }
        y += row.height + m_lineSpacing;
    }
}

} // namespace tavix
