/*
 * Draws the agenda pane: a dimmed overlay holding a card with three columns, for calendar
 * navigation, the events of the chosen span, and tasks. Input goes to the AgendaController, and
 * its signals bring the widgets up to date, so dates, events and tasks live there while the
 * widgets keep layout caches and unfinished edits. A date change runs through refreshDates,
 * refreshEvents and refreshLoading in that order, because the last one asks the event list, which
 * must be rebuilt by then, whether it is empty. Event and calendar sheets are parented to the
 * window and remembered in m_sheet, so the pane can remove an open one when it is destroyed.
 */
#include "views/agenda/AgendaPanel.h"

#include "services/calendar/CalendarColor.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/agenda/AgendaSheets.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimeEdit>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace tavix {

namespace {

constexpr QChar enDash(0x2013);

QToolButton *plainButton(const QString &symbol, double points, const QColor &colour, QWidget *parent,
                         const QString &tip = {})
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, colour));
    // The icon box is four pixels larger than the nominal size and cut to whole pixels: 12 points
    // give a box of 16 by 16.
    button->setIconSize(QSize(int(points + 4), int(points + 4)));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 1px; }"));
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}

QLabel *textLabel(const QString &text, double points, int weight, const QColor &colour, QWidget *parent)
{
    auto *label = new TextLabel(text, parent);
    // QLabel guesses the format by default and would render text that looks like markup. Plain
    // text keeps such characters literal.
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(points, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

QWidget *divider(const QColor &colour, Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QWidget(parent);
    // A bare QWidget does not paint its palette's window colour unless it fills its background, so
    // without this the line would be invisible.
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, colour);
    line->setPalette(colours);
    // Only the thin side is fixed. The layout the divider is put in stretches the other side to
    // the full height or width.
    if (orientation == Qt::Vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

QProgressBar *spinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts QProgressBar into its busy state, which moves without
    // any progress value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(28, 6);
    return bar;
}

bool sameDay(const Calendar &calendar, Date a, Date b)
{
    // Comparing the two day starts ignores the time of day: 09:00 and 17:00 on one date both
    // reduce to the same moment.
    return calendar.startOfDay(a) == calendar.startOfDay(b);
}

// A calendar's legend row: its swatch, its title and the eye; a click shows or hides it.
class LegendRow : public QWidget {
public:
    // Keeps a copy of the calendar's data but a reference to the panel, so the row must not
    // outlive the panel. Changed calendar data reaches the legend through rebuildLegend, which
    // makes new rows.
    LegendRow(AgendaPanel &panel, CalendarService::CalendarInfo calendar, QWidget *parent)
        : QWidget(parent), m_panel(panel), m_calendar(std::move(calendar))
    {
        // AgendaPanel::legendRow looks the row up by this prefix and id, so the two strings have
        // to change together.
        setObjectName(QStringLiteral("legend:") + m_calendar.id);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(20);
        setContextMenuPolicy(Qt::DefaultContextMenu);
    }
    // Asks the controller each time and stores nothing, so a repaint is enough to bring a row up
    // to date after its calendar was shown or hidden.
    bool hidden() const { return m_panel.controller().isCalendarHidden(m_calendar.id); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool off = hidden();
        QColor swatch = calendarSwatchColor(m_calendar.colorHex).value_or(QColor(Qt::gray));
        painter.setPen(Qt::NoPen);
        painter.setBrush(off ? withOpacity(swatch, 0.3) : swatch);
        // In a 20-pixel row the 10-pixel dot starts at y 5, which leaves 5 above and 5 below it.
        painter.drawEllipse(QRectF(0, (height() - 10) / 2.0, 10, 10));
        QFont font = systemFont(12, QFont::Normal);
        font.setStrikeOut(off);
        painter.setFont(font);
        painter.setPen(off ? palette.muted : palette.text);
        // The title starts 8 pixels after the dot. The 22 pixels kept free at the right hold the
        // eye, drawn 14 from the edge, and leave an 8-pixel gap before it.
        const QRect textRect(18, 0, width() - 18 - 22, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(m_calendar.title, Qt::ElideRight, textRect.width()));
        painter.drawPixmap(width() - 14, (height() - 12) / 2,
                           symbolPixmap(off ? QStringLiteral("eye.slash") : QStringLiteral("eye"), 12, palette.muted,
                                        devicePixelRatioF()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release has to be inside the row, so a press can be cancelled by dragging off it.
        // Other buttons are left out because the right one opens the context menu.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_panel.controller().toggleCalendarVisibility(m_calendar.id);
    }
    bool event(QEvent *event) override
    {
        // The text is chosen when the tip is asked for, since it depends on whether the calendar
        // is hidden at that moment. Returning true keeps QWidget from handling the same event
        // again.
        if (event->type() == QEvent::ToolTip) {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                               hidden() ? QStringLiteral("Show this calendar") : QStringLiteral("Hide this calendar"), this);
            return true;
        }
        return QWidget::event(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu menu(this);
        menu.addAction(hidden() ? QStringLiteral("Show Calendar") : QStringLiteral("Hide Calendar"), this,
                       [this] { m_panel.controller().toggleCalendarVisibility(m_calendar.id); });
        // A calendar that does not allow changes gets the show or hide item alone.
        if (m_calendar.allowsModify) {
            menu.addSeparator();
            menu.addAction(QStringLiteral("Delete Calendar\u2026"), this,
                           [this] { m_panel.confirmDeleteCalendar(m_calendar); });
        }
        menu.exec(event->globalPos());
    }

private:
    AgendaPanel &m_panel;
    CalendarService::CalendarInfo m_calendar;
};

// The title of a task, which a double click turns into the rename field.
class TaskTitle : public QLabel {
public:
    TaskTitle(const QString &text, std::function<void()> onDoubleClick, QWidget *parent)
        : QLabel(text, parent), m_onDoubleClick(std::move(onDoubleClick))
    {
        // A task made from a message carries that message's subject.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }

protected:
    // The callback goes through startRename to rebuildTasks, which retires this very label. The
    // deferred deletion there keeps the label alive until the handler has returned.
    void mouseDoubleClickEvent(QMouseEvent *) override { m_onDoubleClick(); }

private:
    std::function<void()> m_onDoubleClick;
};

} // namespace

// AgendaHotButton

AgendaHotButton::AgendaHotButton(AgendaController &controller, QWidget *parent) : InstantButton(parent)
{
    setObjectName(QStringLiteral("agendaButton"));
    setToolTip(QStringLiteral("Agenda & tasks"));
    setAccessibleName(QStringLiteral("Agenda and tasks"));
    setCursor(Qt::PointingHandCursor);
    // The action holds a reference to the controller, not a copy, so the controller has to outlive
    // the button.
    setAction([&controller] { controller.present(); });
}

QSize AgendaHotButton::sizeHint() const
{
    return {44, 44};
}

void AgendaHotButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The face covers x 4 to 40 and y 2 to 38 of the 44-pixel button. The shadow, moved down by 3,
    // ends at y 41 and so is not cut off.
    const QRectF face(4, 2, 36, 36);
    QPainterPath shape;
    shape.addRoundedRect(face, 10, 10);
    // The agenda's own warm face, the same in light and dark windows.
    painter.fillPath(shape.translated(0, 3), withOpacity(QColor::fromRgbF(0.90f, 0.35f, 0.30f), 0.25));
    QLinearGradient warm(face.topLeft(), face.bottomRight());
    warm.setColorAt(0, QColor::fromRgbF(0.95f, 0.45f, 0.35f));
    warm.setColorAt(1, QColor::fromRgbF(0.88f, 0.30f, 0.28f));
    painter.fillPath(shape, warm);
    painter.setPen(QPen(withOpacity(QColor(Qt::white), 0.25), 1));
    painter.drawPath(shape);
    // Half of the 18-pixel glyph is taken from the face's centre: from the centre at 22, 20 it is
    // drawn at 13, 11.
    painter.drawPixmap(QPointF(face.center().x() - 9, face.center().y() - 9),
                       symbolPixmap(QStringLiteral("calendar"), 18, QColor(Qt::white), devicePixelRatioF()));
}

// AgendaMonthGrid

namespace {
constexpr int gridTitleHeight = 22;
constexpr int gridHeaderHeight = 14;
constexpr int cellHeight = 34;
constexpr int cellGap = 4;
} // namespace

AgendaMonthGrid::AgendaMonthGrid(AgendaController &controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    const QStringList symbols = MomentText::veryShortWeekdaySymbols(controller.calendar());
    const int first = controller.calendar().firstWeekday();
    // firstWeekday counts from 1, list positions from 0. With seven symbols and a first weekday of
    // 2, mid(1) takes the last six and mid(0, 1) moves the first symbol to the end.
    m_weekdays = symbols.mid(first - 1) + symbols.mid(0, first - 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    setCursor(Qt::PointingHandCursor);
}

QSize AgendaMonthGrid::sizeHint() const
{
    // Always leaves room for six week rows, so the height stays the same from month to month: 22 +
    // 8 + 14 + 6 is 50 above the cells, then 204 for the rows and 20 for the gaps, 274 in all.
    return {340, gridTitleHeight + 8 + gridHeaderHeight + 6 + 6 * cellHeight + 5 * cellGap};
}

// Fills the lists that painting and hit testing read: title, days, day numbers and month flags.
// They are parallel and share one index, so they have to be refilled together.
void AgendaMonthGrid::setMonth(Date month)
{
    // The empty test covers the first call, when the requested month may happen to equal the
    // initial value of m_month and the lists still have to be filled.
    if (month != m_month || m_days.isEmpty()) {
        m_month = month;
        m_title = MomentText::fromSkeleton(month, QStringLiteral("MMMMy"), m_controller.calendar());
        m_days = m_controller.gridDays(month);
        m_dayNumbers.clear();
        m_inMonth.clear();
        const Calendar::Components shown = m_controller.calendar().components(month);
        for (const Date day : m_days) {
            const Calendar::Components parts = m_controller.calendar().components(day);
            m_dayNumbers.append(parts.day);
            // Marks days that belong to a neighbouring month. paintEvent fades them by this flag
            // and needs no calendar arithmetic of its own.
            m_inMonth.append(parts.year == shown.year && parts.month == shown.month);
        }
    }
    // Repaints even when the month is unchanged, because the selected day, today and the event
    // marks are read from the controller while painting.
    update();
}

// Turns a position in m_days into a rectangle, row by row. At width 340 a column is (340 - 24) / 7
// = 45 pixels, so index 8 is row 1, column 1 and starts at x 49, y 88. The pixel lost by the
// division stays unused at the right.
QRect AgendaMonthGrid::cellRect(int index) const
{
    const int columnWidth = (width() - 6 * cellGap) / 7;
    const int top = gridTitleHeight + 8 + gridHeaderHeight + 6;
    const int row = index / 7;
    const int column = index % 7;
    return {column * (columnWidth + cellGap), top + row * (cellHeight + cellGap), columnWidth, cellHeight};
}

// Compares by day, so the argument may carry any time of day. A day that is not on this grid gives
// a null rectangle.
QRect AgendaMonthGrid::dayRect(Date day) const
{
    for (int index = 0; index < m_days.size(); ++index) {
        if (sameDay(m_controller.calendar(), m_days.at(index), day))
            return cellRect(index);
    }
    return {};
}

void AgendaMonthGrid::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const Calendar &calendar = m_controller.calendar();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(systemFont(14, QFont::DemiBold));
    painter.setPen(palette.text);
    painter.drawText(QRect(0, 0, width(), gridTitleHeight), Qt::AlignCenter, m_title);
    painter.setFont(systemFont(10, QFont::DemiBold));
    painter.setPen(palette.muted);
    // The same formula as in cellRect, so that the weekday letters stand over their columns. A
    // change to one needs the same change in the other.
    const int columnWidth = (width() - 6 * cellGap) / 7;
    for (int column = 0; column < 7 && column < m_weekdays.size(); ++column)
        painter.drawText(QRect(column * (columnWidth + cellGap), gridTitleHeight + 8, columnWidth, gridHeaderHeight),
                         Qt::AlignCenter, m_weekdays.at(column));
    // The grid's days are midnights, as are today's start and the selected day: plain comparisons.
    const Date today = calendar.startOfDay(m_controller.now());
    const Date selected = m_controller.selectedDate();
    for (int index = 0; index < m_days.size(); ++index) {
        const Date day = m_days.at(index);
        const QRect cell = cellRect(index);
        const bool inMonth = m_inMonth.value(index);
        const bool isToday = day == today;
        const bool isSelected = day == selected;
        const bool marked = m_controller.hasEvents(day);
        // Selection comes before today here: a selected today gets the full accent tile, not the
        // faint one.
        if (isSelected || isToday) {
            QPainterPath tile;
            tile.addRoundedRect(QRectF(cell), 8, 8);
            painter.fillPath(tile, isSelected ? palette.accentFill : withOpacity(palette.accent, 0.14));
        }
        // The first match decides: selected, then today, then outside the month. A selected day of
        // a neighbouring month is therefore white and not faded, as it stands on the accent tile.
        QColor number = palette.text;
        if (isSelected)
            number = QColor(Qt::white);
        else if (isToday)
            number = palette.accent;
        else if (!inMonth)
            number = withOpacity(palette.muted, 0.5);
        // The weight follows today alone, so today stays recognisable by its bold number even
        // while it is selected.
        painter.setFont(systemFont(12, isToday ? QFont::Bold : QFont::Medium));
        painter.setPen(number);
        painter.drawText(QRect(cell.left(), cell.top() + 4, cell.width(), 18), Qt::AlignCenter,
                         QString::number(m_dayNumbers.value(index)));
        if (marked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(isSelected ? QColor(Qt::white) : palette.accent);
            // The number takes y 4 to 22 of the cell and the dot y 24 to 28, so they do not touch
            // within the 34-pixel height.
            painter.drawEllipse(QRectF(cell.center().x() - 2, cell.top() + 24, 4, 4));
        }
    }
}

void AgendaMonthGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Hit testing uses the same rectangles as painting. A click in the 4-pixel gaps, the title or
    // the weekday letters matches no cell and does nothing.
    for (int index = 0; index < m_days.size(); ++index) {
        if (!cellRect(index).contains(event->position().toPoint()))
            continue;
        // The date is selected before the mode changes, so that the switch to day view already
        // finds the clicked day in the controller. In day and week view the mode stays as it is.
        m_controller.selectDate(m_days.at(index));
        if (m_controller.viewMode() == CalendarViewMode::month)
            m_controller.setViewMode(CalendarViewMode::day);
        // Ends the search at the hit. The calls above may come back through datesChanged to
        // setMonth, which refills m_days, and the loop must not carry on over a new list.
        return;
    }
}

// AgendaEventList

namespace {
constexpr int headerHeight = 20;
// paintEvent also takes this as the height of the tallest item when it looks for the first visible
// one. A taller kind of item would need that search adapted.
constexpr int rowHeight = 44;
constexpr int rowSpacing = 6;
constexpr int groupSpacing = 14;
constexpr int listInset = 14;
} // namespace

AgendaEventList::AgendaEventList(AgendaController &controller, QWidget *parent)
    : QAbstractScrollArea(parent), m_controller(controller), m_time(QString(), controller.calendar()),
      m_dayFormat(QStringLiteral("EEEEMMMd"), controller.calendar())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

// Lays out the controller's scope as one flat list of headers and rows with fixed tops, counted
// from the top of the content. Painting, hit testing, rowRect and groups all read this list, and
// the binary searches need its tops in rising order.
void AgendaEventList::rebuild()
{
    m_items.clear();
    // The texts are stored by event id, and an edited event can keep its id while its times
    // change, so old entries must not survive a rebuild.
    m_timeTexts.clear();
    int top = 0;
    for (const Date day : m_controller.scopeDays()) {
        const QList<CalendarService::AgendaEvent> events = m_controller.eventsOn(day);
        // A day without events gets no header either, so a scope with no events at all leaves
        // m_items empty.
        if (events.isEmpty())
            continue;
        // Every item has already left 6 pixels below it, so 8 more make the group gap of 14. With
        // two events on the first day, the header is at 0, the rows at 26 and 76, and the next
        // header at 134, 14 below the last row's end at 120.
        if (!m_items.isEmpty())
            top += groupSpacing - rowSpacing;
        m_items.append({true, top, headerHeight, day, {}});
        top += headerHeight + rowSpacing;
        for (const CalendarService::AgendaEvent &event : events) {
            m_items.append({false, top, rowHeight, day, event});
            top += rowHeight + rowSpacing;
        }
    }
    // Adds 14 pixels below the last item. One day with two events ends with top at 126 and gives a
    // content height of 140.
    m_contentHeight = top + listInset;
    updateScrollBar();
    viewport()->update();
}

void AgendaEventList::updateScrollBar()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range is what does not fit: 600 pixels of content in a viewport of 400 scroll from 0 to
    // 200. Shorter content gives 0 rather than a negative maximum.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

void AgendaEventList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how far the list can scroll. The items stay valid, because their tops
    // do not depend on the size and their widths are worked out at use.
    updateScrollBar();
}

// Worked out from the controller's clock at each call and not stored with the item, so a repaint
// after midnight moves the word Today to the right group without a rebuild.
QString AgendaEventList::dayHeader(Date day) const
{
    const Calendar &calendar = m_controller.calendar();
    const Date today = calendar.startOfDay(m_controller.now());
    if (sameDay(calendar, day, today))
        return QStringLiteral("Today");
    // Adding a day gives an optional. Without a value the test fails and the header falls through
    // to the formatted date.
    if (const std::optional<Date> tomorrow = calendar.adding(Calendar::Unit::day, 1, today);
        tomorrow && sameDay(calendar, day, *tomorrow))
        return QStringLiteral("Tomorrow");
    return m_dayFormat.format(day);
}

QString AgendaEventList::timeText(const CalendarService::AgendaEvent &event) const
{
    // Returns before the two times are formatted, as an all-day event's start and end moments are
    // of no use to the reader.
    if (event.isAllDay)
        return QStringLiteral("All day");
    return m_time.format(event.start) + u' ' + enDash + u' ' + m_time.format(event.end);
}

// Rebuilds the grouping from the flat list: a header opens a group, and the rows after it join the
// last group opened. It depends on rebuild putting each header before its rows.
QList<QPair<QString, QStringList>> AgendaEventList::groups() const
{
    QList<QPair<QString, QStringList>> found;
    for (const Item &item : m_items) {
        if (item.header)
            found.append({dayHeader(item.day), {}});
        else if (!found.isEmpty())
            found.last().second.append(item.event.id);
    }
    return found;
}

// Gives the row in viewport coordinates, so the result changes with scrolling and may lie outside
// the visible part. If an id is listed under several days the first row counts, and an unknown id
// gives a null rectangle.
QRect AgendaEventList::rowRect(const QString &eventId) const
{
    const int offset = verticalScrollBar()->value();
    for (const Item &item : m_items) {
        if (!item.header && item.event.id == eventId)
            return {listInset, item.top - offset, viewport()->width() - 2 * listInset, item.height};
    }
    return {};
}

// Returns the index of the event row under a viewport point, or -1 for headers, gaps and side
// margins. Callers use the result as an index into m_items after checking only its sign.
int AgendaEventList::itemAt(QPoint point) const
{
    const int y = point.y() + verticalScrollBar()->value();
    if (point.x() < listInset || point.x() > viewport()->width() - listInset)
        return -1;
    // Rows are in order of their tops: a binary search keeps long weeks quick.
    auto found = std::upper_bound(m_items.begin(), m_items.end(), y, [](int value, const Item &item) { return value < item.top; });
    // No item starts at or above y, which also covers the empty list. Stepping back from begin()
    // would be invalid.
    if (found == m_items.begin())
        return -1;
    const int index = int(found - m_items.begin()) - 1;
    const Item &item = m_items.at(index);
    // The item found is the last one starting at or above y, yet y may lie in the gap below it.
    // With tops 0, 26 and 76, y 80 gives index 2, while y 72 finds the row at 26, which ends at
    // 70, and gives -1.
    return (!item.header && y < item.top + item.height) ? index : -1;
}

void AgendaEventList::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const int bottom = offset + viewport()->height();
    const int width = viewport()->width() - 2 * listInset;
    const QFont headerFont = systemFont(12, QFont::DemiBold);
    const QFont titleFont = systemFont(13, QFont::Medium);
    const QFont timeFont = systemFont(11, QFont::Normal);
    // Skips the items above the visible part, so the cost follows the viewport and not the length
    // of the list. An item starting at offset - 44 or earlier has ended by the offset. The loop
    // steps back one item more as a margin and stops at the first one starting below the viewport.
    auto first = std::upper_bound(m_items.begin(), m_items.end(), offset - rowHeight,
                                  [](int value, const Item &item) { return value < item.top; });
    for (auto it = first == m_items.begin() ? first : first - 1; it != m_items.end() && it->top < bottom; ++it) {
        const Item &item = *it;
        const QRect rect(listInset, item.top - offset, width, item.height);
        if (item.header) {
            painter.setFont(headerFont);
            painter.setPen(palette.subtext);
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, dayHeader(item.day));
            continue;
        }
        QPainterPath back;
        back.addRoundedRect(QRectF(rect), 8, 8);
        painter.fillPath(back, withOpacity(palette.surface, 0.6));
        const QColor bar = calendarSwatchColor(item.event.calendarColorHex).value_or(palette.accent);
        QPainterPath barPath;
        barPath.addRoundedRect(QRectF(rect.left() + 10, rect.center().y() - 16 + 0.5, 3, 32), 2, 2);
        painter.fillPath(barPath, bar);
        // The text starts 23 pixels into the row: 10 of padding, 3 for the colour bar and 10 more
        // of space.
        const int textLeft = rect.left() + 10 + 3 + 10;
        // Keeps the title clear of the pencil. The text ends 28 pixels before the right edge and
        // the pencil starts 23 before it, which leaves 5 between them. Longer titles are elided to
        // this width.
        const int textWidth = rect.right() - 10 - 18 - textLeft;
        painter.setFont(titleFont);
        painter.setPen(palette.text);
        painter.drawText(QRect(textLeft, rect.top() + 5, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(item.event.title, Qt::ElideRight, textWidth));
        // Times are formatted on a row's first paint and then reused while scrolling. rebuild
        // empties the store, so each entry matches the current events.
        auto cached = m_timeTexts.find(item.event.id);
        if (cached == m_timeTexts.end())
            cached = m_timeTexts.insert(item.event.id, timeText(item.event));
        painter.setFont(timeFont);
        painter.setPen(palette.muted);
        painter.drawText(QRect(textLeft, rect.top() + 23, rect.right() - textLeft, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         *cached);
        painter.drawPixmap(rect.right() - 10 - 13, rect.center().y() - 6,
                           symbolPixmap(QStringLiteral("square.and.pencil"), 12, withOpacity(palette.muted, 0.7),
                                        devicePixelRatioF()));
    }
}

void AgendaEventList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = itemAt(event->position().toPoint());
    // Sends the event itself and not the index, because an index loses its meaning as soon as the
    // list is rebuilt.
    if (index >= 0)
        Q_EMIT editRequested(m_items.at(index).event);
}

QMenu *AgendaEventList::rowMenu(const CalendarService::AgendaEvent &event)
{
    auto *menu = new QMenu(this);
    // The caller opens the menu with popup and keeps no pointer to it, so the menu has to delete
    // itself. Without this, each right click would leave one behind until the list is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The event is captured by value, since a rebuild may replace m_items while the menu is still
    // open.
    menu->addAction(QStringLiteral("Edit\u2026"), this, [this, event] { Q_EMIT editRequested(event); });
    // No confirmation. A refusal leaves the row as it was and says why in the pane's error toast.
    menu->addAction(QStringLiteral("Delete"), this, [controller = &m_controller, id = event.id] {
        // The coroutine is a lambda without captures that takes its data as parameters. Parameters
        // are copied into the coroutine's frame and last across the wait, while captures would
        // live in the temporary lambda object and be gone after this statement.
        [](AgendaController *controller, QString id) -> QCoro::Task<void> {
            const std::optional<QString> failure = co_await controller->deleteEvent(id);
            // A value is the reason for a failure, and no value means success. Nothing after the
            // wait touches the list or its rows, so they may have been rebuilt or destroyed by
            // then.
            if (failure)
                ToastCenter::shared().show(*failure, QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                                           ToastCenter::ordinarySeconds, true);
        }(controller, id);
    });
    return menu;
}

void AgendaEventList::contextMenuEvent(QContextMenuEvent *event)
{
    const int index = itemAt(viewport()->mapFrom(this, event->pos()));
    if (index < 0)
        return;
    // popup returns at once, so the event handler ends while the menu is still open.
    rowMenu(m_items.at(index).event)->popup(event->globalPos());
}

// Events of the viewport arrive here with positions in viewport coordinates, which is what itemAt
// expects.
bool AgendaEventList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (itemAt(help->pos()) >= 0)
            QToolTip::showText(help->globalPos(), QStringLiteral("Click to edit this event"), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// AgendaPanel

AgendaPanel::AgendaPanel(AgendaController &controller, MailStore &store, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_store(store),
      m_dayTitle(QStringLiteral("EEEEMMMd"), controller.calendar()),
      m_weekTitle(QStringLiteral("MMMd"), controller.calendar()),
      m_monthTitle(QStringLiteral("MMMMy"), controller.calendar())
{
    setObjectName(QStringLiteral("agendaPanel"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("agendaCard"));
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    row->addWidget(buildCalendarColumn());
    row->addWidget(divider(withOpacity(palette.border, 0.5), Qt::Vertical, m_card));
    // The calendar column is fixed at 380 and the other two share the rest equally. On the widest
    // card, 1180 less 380 and two dividers leaves 798, about 399 for each.
    row->addWidget(buildAgendaColumn(), 1);
    row->addWidget(divider(withOpacity(palette.border, 0.5), Qt::Vertical, m_card));
    row->addWidget(buildTasksColumn(), 1);

    // Each signal is tied to the smallest refresh that covers it. Dates also refresh the events,
    // and events also refresh the loading state, so those slots need not be connected twice.
    connect(&m_controller, &AgendaController::datesChanged, this, &AgendaPanel::refreshDates);
    connect(&m_controller, &AgendaController::eventsChanged, this, &AgendaPanel::refreshEvents);
    connect(&m_controller, &AgendaController::hiddenChanged, this, [this] {
        refreshEvents();
        for (LegendRow *legend : findChildren<LegendRow *>())
            legend->update();
    });
    connect(&m_controller, &AgendaController::loadingChanged, this, &AgendaPanel::refreshLoading);
    connect(&m_controller, &AgendaController::calendarsChanged, this, &AgendaPanel::rebuildLegend);
    connect(&m_controller, &AgendaController::tasksChanged, this, &AgendaPanel::rebuildTasks);
    // Typing passes through the controller and can come back here. setText moves the cursor to the
    // end, so writing back the same text would disturb someone editing in the middle of the title.
    connect(&m_controller, &AgendaController::newTaskTitleChanged, this, [this] {
        if (m_newTaskField->text() != m_controller.newTaskTitle())
            m_newTaskField->setText(m_controller.newTaskTitle());
    });
    // The signals report only later changes, so the first fill is done by hand. It has to follow
    // the building of the columns, because these methods use the widgets made there.
    rebuildLegend();
    rebuildTasks();
    refreshDates();
    refreshLoading();
    applyColours();
}

// Sheets are children of window() and not of this pane, so Qt's deletion of child widgets would
// not take them along.
AgendaPanel::~AgendaPanel()
{
    // A sheet over the window belongs to this pane's state and goes with it.
    if (m_sheet)
        m_sheet->deleteLater();
}

void AgendaPanel::applyColours()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    ViewEnvironment::applyControlColours(m_card, palette);
    // paintEvent has already drawn the rounded card under this widget, and a filled rectangle on
    // top would give it square corners.
    m_card->setAutoFillBackground(false);
}

// Builds the column once. What changes later is kept in members: the refresh methods update the
// mode buttons, grids and spinner, and rebuildLegend fills m_legendRows.
QWidget *AgendaPanel::buildCalendarColumn()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *column = new QWidget(m_card);
    column->setObjectName(QStringLiteral("calendarColumn"));
    column->setFixedWidth(380);
    column->setAutoFillBackground(true);
    QPalette back = column->palette();
    back.setColor(QPalette::Window, withOpacity(palette.elevated, 0.2));
    column->setPalette(back);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolLabel(QStringLiteral("calendar"), 14, QColor::fromRgbF(0.90f, 0.35f, 0.30f), column));
    header->addWidget(textLabel(QStringLiteral("Calendar"), 16, QFont::Bold, palette.text, column));
    header->addStretch(1);
    m_loading = spinner(column);
    header->addWidget(m_loading);
    QToolButton *refresh = plainButton(QStringLiteral("arrow.clockwise"), 12, palette.muted, column,
                                       QStringLiteral("Refresh events"));
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { m_controller.refreshEvents(); });
    header->addWidget(refresh);
    stack->addLayout(header);

    auto *modes = new QHBoxLayout;
    modes->setSpacing(0);
    m_modes = new QButtonGroup(column);
    m_modes->setExclusive(true);
    for (CalendarViewMode mode : CalendarViewModes::all) {
        auto *segment = new QToolButton(column);
        segment->setText(CalendarViewModes::label(mode));
        segment->setObjectName(QStringLiteral("mode:") + CalendarViewModes::rawValue(mode));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The mode's numeric value serves as the button id. refreshDates and modeButton find the
        // button by it, and the click handler turns it back into a mode.
        m_modes->addButton(segment, int(mode));
        modes->addWidget(segment);
    }
    // idClicked comes from clicks and not from setChecked, so refreshDates can mark the current
    // mode without sending it to the controller again.
    connect(m_modes, &QButtonGroup::idClicked, this,
            [this](int id) { m_controller.setViewMode(CalendarViewMode(id)); });
    stack->addLayout(modes);

    auto *navigation = new QHBoxLayout;
    navigation->setSpacing(6);
    m_previous = plainButton(QStringLiteral("chevron.left"), 12, palette.text, column);
    m_previous->setObjectName(QStringLiteral("previous"));
    connect(m_previous, &QToolButton::clicked, this, [this] { m_controller.step(-1); });
    m_next = plainButton(QStringLiteral("chevron.right"), 12, palette.text, column);
    m_next->setObjectName(QStringLiteral("next"));
    connect(m_next, &QToolButton::clicked, this, [this] { m_controller.step(1); });
    m_today = new QToolButton(column);
    m_today->setObjectName(QStringLiteral("today"));
    m_today->setText(QStringLiteral("Today"));
    m_today->setFont(systemFont(11, QFont::DemiBold));
    // The background is written with its alpha. The plain name() drops transparency and would turn
    // the faint tint into a solid accent colour.
    m_today->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 9px; padding: 3px 8px; "
                                          "background: %1; color: %2; }")
                               .arg(withOpacity(palette.accent, 0.15).name(QColor::HexArgb), palette.accent.name()));
    connect(m_today, &QToolButton::clicked, this, [this] { m_controller.goToToday(); });
    navigation->addWidget(m_previous);
    navigation->addStretch(1);
    navigation->addWidget(m_next);
    navigation->addWidget(m_today);
    stack->addLayout(navigation);

    auto *scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("navigator"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *months = new QWidget(scroll);
    months->setAutoFillBackground(false);
    auto *monthStack = new QVBoxLayout(months);
    monthStack->setContentsMargins(0, 0, 0, 0);
    monthStack->setSpacing(18);
    // Looping by reference to the pointer stores each new grid in the member array. The grids have
    // no month yet; refreshDates sets it at the end of the constructor.
    for (AgendaMonthGrid *&grid : m_grids) {
        grid = new AgendaMonthGrid(m_controller, months);
        monthStack->addWidget(grid);
    }
    // Takes up the spare height, so that the grids stay at the top of a tall column.
    monthStack->addStretch(1);
    scroll->setWidget(months);
    scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(scroll, 1);

    m_legendBlock = new QWidget(column);
    auto *legend = new QVBoxLayout(m_legendBlock);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->setSpacing(6);
    legend->addWidget(divider(withOpacity(palette.border, 0.4), Qt::Horizontal, m_legendBlock));
    auto *legendHeader = new QHBoxLayout;
    legendHeader->setSpacing(6);
    legendHeader->addWidget(textLabel(QStringLiteral("Calendars"), 11, QFont::DemiBold, palette.muted, m_legendBlock));
    legendHeader->addStretch(1);
    m_addCalendar = plainButton(QStringLiteral("plus"), 11, palette.accent, m_legendBlock, QStringLiteral("Add a calendar"));
    m_addCalendar->setObjectName(QStringLiteral("addCalendar"));
    m_addCalendar->setFixedSize(18, 18);
    connect(m_addCalendar, &QToolButton::clicked, this, &AgendaPanel::showNewCalendarSheet);
    legendHeader->addWidget(m_addCalendar);
    legend->addLayout(legendHeader);
    auto *legendScroll = new QScrollArea(m_legendBlock);
    legendScroll->setWidgetResizable(true);
    legendScroll->setFrameShape(QFrame::NoFrame);
    // Five legend rows of 20 with gaps of 4 take 116 pixels and fit. A sixth brings them to 140,
    // and from there on the legend scrolls.
    legendScroll->setMaximumHeight(132);
    auto *rows = new QWidget(legendScroll);
    m_legendRows = new QVBoxLayout(rows);
    m_legendRows->setContentsMargins(0, 0, 14, 0);
    m_legendRows->setSpacing(4);
    legendScroll->setWidget(rows);
    legendScroll->viewport()->setAutoFillBackground(false);
    legend->addWidget(legendScroll);
    stack->addWidget(m_legendBlock);

    m_newEvent = new QToolButton(column);
    m_newEvent->setObjectName(QStringLiteral("newEvent"));
    m_newEvent->setText(QStringLiteral("New event"));
    m_newEvent->setIcon(symbolIcon(QStringLiteral("plus.circle.fill"), palette.accent));
    m_newEvent->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_newEvent->setFont(systemFont(12, QFont::DemiBold));
    m_newEvent->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                                  .arg(palette.accent.name()));
    connect(m_newEvent, &QToolButton::clicked, this, &AgendaPanel::showNewEventSheet);
    stack->addWidget(m_newEvent, 0, Qt::AlignLeft);
    return column;
}

QWidget *AgendaPanel::buildAgendaColumn()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *column = new QWidget(m_card);
    column->setObjectName(QStringLiteral("agendaColumn"));
    column->setMinimumWidth(300);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_scopeTitle = textLabel(QString(), 15, QFont::Bold, palette.text, column);
    m_scopeTitle->setObjectName(QStringLiteral("scopeTitle"));
    m_scopeTitle->setContentsMargins(16, 16, 16, 10);
    stack->addWidget(m_scopeTitle);
    m_agendaPages = new QStackedWidget(column);
    m_eventList = new AgendaEventList(m_controller, m_agendaPages);
    m_eventList->setObjectName(QStringLiteral("eventList"));
    connect(m_eventList, &AgendaEventList::editRequested, this, &AgendaPanel::showEditSheet);
    // The order of the pages matters: the list is page 0 and the empty state page 1, and
    // refreshLoading and showsEmptyState use those numbers.
    m_agendaPages->addWidget(m_eventList);
    auto *empty = new QWidget(m_agendaPages);
    auto *emptyStack = new QVBoxLayout(empty);
    emptyStack->setSpacing(10);
    emptyStack->addStretch(1);
    emptyStack->addWidget(symbolLabel(QStringLiteral("calendar.badge.clock"), 26, withOpacity(palette.muted, 0.6), empty),
                          0, Qt::AlignHCenter);
    m_emptyStatus = textLabel(QString(), 13, QFont::Normal, palette.muted, empty);
    m_emptyStatus->setObjectName(QStringLiteral("emptyStatus"));
    m_emptyStatus->setAlignment(Qt::AlignCenter);
    emptyStack->addWidget(m_emptyStatus, 0, Qt::AlignHCenter);
    QLabel *hint = textLabel(
        QStringLiteral("If your calendar looks empty, add your calendars to the desktop's calendar: Tavix Mail shows the calendars of Evolution Data Server, or a calendar of its own when that isn't running."), 11,
        QFont::Normal, palette.muted, empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMaximumWidth(240);
    emptyStack->addWidget(hint, 0, Qt::AlignHCenter);
    emptyStack->addStretch(1);
    m_agendaPages->addWidget(empty);
    stack->addWidget(m_agendaPages, 1);
    return column;
}

QWidget *AgendaPanel::buildTasksColumn()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *column = new QWidget(m_card);
    column->setObjectName(QStringLiteral("tasksColumn"));
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 12);
    // As the Calendar's: the column's own spacing is none, which would put the glyph against the word.
    header->setSpacing(8);
    header->addWidget(symbolLabel(QStringLiteral("checklist"), 14, palette.accent, column));
    header->addWidget(textLabel(QStringLiteral("Tasks"), 16, QFont::Bold, palette.text, column));
    header->addStretch(1);
    m_close = plainButton(QStringLiteral("xmark.circle.fill"), 18, palette.muted, column, QStringLiteral("Close"));
    m_close->setObjectName(QStringLiteral("close"));
    connect(m_close, &QToolButton::clicked, this, [this] { m_controller.close(); });
    header->addWidget(m_close);
    stack->addLayout(header);

    auto *bar = new QVBoxLayout;
    bar->setContentsMargins(14, 0, 14, 10);
    bar->setSpacing(8);
    auto *barRow = new QHBoxLayout;
    barRow->setSpacing(8);
    m_newTaskField = new QLineEdit(column);
    m_newTaskField->setObjectName(QStringLiteral("newTask"));
    m_newTaskField->setPlaceholderText(QStringLiteral("Add a task\u2026"));
    m_newTaskField->setFont(systemFont(13, QFont::Normal));
    // The draft title is kept in the controller, so a newly built pane starts with what had been
    // typed before.
    m_newTaskField->setText(m_controller.newTaskTitle());
    m_newTaskField->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-radius: 9px; padding: 8px 10px; "
                                                 "background: %1; color: %2; }")
                                      .arg(withOpacity(palette.elevated, 0.5).name(QColor::HexArgb), palette.text.name()));
    // textEdited reports typing only. With textChanged, a text set from the controller would be
    // sent straight back to it.
    connect(m_newTaskField, &QLineEdit::textEdited, this, [this](const QString &text) { m_controller.setNewTaskTitle(text); });
    connect(m_newTaskField, &QLineEdit::returnPressed, this, &AgendaPanel::commitNewTask);
    barRow->addWidget(m_newTaskField, 1);
    m_dueToggle = plainButton(QStringLiteral("calendar.badge.plus"), 16, palette.muted, column,
                              QStringLiteral("Add a due date & time"));
    m_dueToggle->setObjectName(QStringLiteral("dueToggle"));
    barRow->addWidget(m_dueToggle);
    m_addTask = plainButton(QStringLiteral("plus.circle.fill"), 20, palette.accent, column);
    m_addTask->setObjectName(QStringLiteral("addTask"));
    connect(m_addTask, &QToolButton::clicked, this, &AgendaPanel::commitNewTask);
    barRow->addWidget(m_addTask);
    bar->addLayout(barRow);
    m_newTaskDue = new QDateTimeEdit(column);
    m_newTaskDue->setObjectName(QStringLiteral("newTaskDue"));
    // The field carries the calendar's wall-clock numbers under the label UTC, so Qt applies no
    // local time zone and skips no hour at a clock change. 14:30 in the calendar shows as 14:30,
    // and commitNewTask hands the same numbers back to the calendar.
    m_newTaskDue->setTimeSpec(Qt::UTC);
    m_newTaskDue->setLocale(QLocale(m_controller.calendar().localeId()));
    m_newTaskDue->setDisplayFormat(QLocale(m_controller.calendar().localeId()).dateTimeFormat(QLocale::ShortFormat));
    {
        const Calendar::Components now = m_controller.calendar().components(m_controller.now());
        m_newTaskDue->setDateTime(
            QDateTime(QDate(now.year, now.month, now.day), QTime(now.hour, now.minute), Qt::UTC));
    }
    m_newTaskDue->setFont(systemFont(12, QFont::Normal));
    m_newTaskDue->hide();
    bar->addWidget(m_newTaskDue);
    // Brings the icon and the date field in line with m_newTaskDueEnabled. It is copied into the
    // click handler below, since this local variable ends with the function.
    const auto showDueToggle = [this] {
        const ThemePalette &colours = ViewEnvironment::palette(this);
        m_dueToggle->setIcon(symbolIcon(m_newTaskDueEnabled ? QStringLiteral("calendar.badge.checkmark")
                                                            : QStringLiteral("calendar.badge.plus"),
                                        m_newTaskDueEnabled ? colours.accent : colours.muted));
        m_newTaskDue->setVisible(m_newTaskDueEnabled);
    };
    connect(m_dueToggle, &QToolButton::clicked, this, [this, showDueToggle] {
        // The flag flips before the display is updated, because showDueToggle reads it.
        m_newTaskDueEnabled = !m_newTaskDueEnabled;
        showDueToggle();
    });
    stack->addLayout(bar);

    auto *scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("taskScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_taskList = new QWidget(scroll);
    m_taskRows = new QVBoxLayout(m_taskList);
    m_taskRows->setContentsMargins(12, 0, 12, 14);
    m_taskRows->setSpacing(4);
    scroll->setWidget(m_taskList);
    scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(scroll, 1);
    return column;
}

// The one source for the card's place: layout, painting and the click test all use it. A pane 1400
// wide leaves 1336 after the margins, which is over the limit, so the card is 1180 wide and starts
// at 32 + 78 = 110.
QRect AgendaPanel::cardRect() const
{
    QRect area = rect().adjusted(32, 24, -32, -24);
    if (area.width() > 1180)
        area = QRect(area.left() + (area.width() - 1180) / 2, area.top(), 1180, area.height());
    return area;
}

void AgendaPanel::layoutCard()
{
    m_card->setGeometry(cardRect());
}

void AgendaPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The card sits in no layout of the pane, so it has to be placed by hand at every resize.
    layoutCard();
}

void AgendaPanel::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), withOpacity(QColor(Qt::black), 0.38));
    const QRectF card = QRectF(cardRect());
    QPainterPath shape;
    shape.addRoundedRect(card, 16, 16);
    // A soft shadow below the card: a few widening, fading outlines.
    for (int ring = 1; ring <= 6; ++ring) {
        QPainterPath halo;
        // Each ring reaches 3 pixels further out at the sides, and the offset of 14 pushes all of
        // them down. Ring 6 starts 2 pixels below the card's top and ends 32 below its bottom.
        // Where all six overlap, the faint layers add up to about 0.24 opacity.
        halo.addRoundedRect(card.adjusted(-ring * 3, -ring * 2 + 14, ring * 3, ring * 3 + 14), 16 + ring * 2, 16 + ring * 2);
        painter.fillPath(halo, withOpacity(QColor(Qt::black), 0.35 / 8));
    }
    // Painted after the rings, so the surface covers the part of the shadow that lies under the
    // card.
    painter.fillPath(shape, palette.surface);
    painter.setPen(QPen(withOpacity(palette.border, 0.6), 1));
    painter.drawPath(shape);
}

// Mouse presses that the card's widgets ignore travel up to this pane, so a press arriving here
// may still have been made on the card.
void AgendaPanel::mousePressEvent(QMouseEvent *event)
{
    // Only the dimmed area around the card closes the pane.
    if (!cardRect().contains(event->position().toPoint()))
        m_controller.close();
}

// Returns true when the key was used to close the pane, and false when the focus is in one of the
// pane's editors and the pane stays open. The spin box test covers the date and time fields. An
// editor elsewhere in the window does not hold the pane open.
bool AgendaPanel::handleEscape()
{
    QWidget *focus = QApplication::focusWidget();
    const bool editing = focus && isAncestorOf(focus)
                         && (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus)
                             || qobject_cast<QAbstractSpinBox *>(focus));
    if (editing)
        return false;
    m_controller.close();
    return true;
}

QAbstractButton *AgendaPanel::modeButton(CalendarViewMode mode) const
{
    return m_modes->button(int(mode));
}

// Gives null when the legend has no row for the id.
QWidget *AgendaPanel::legendRow(const QString &calendarId) const
{
    return findChild<QWidget *>(QStringLiteral("legend:") + calendarId);
}

// rebuildTasks clears the names of the rows it retires, so this finds the current row and not one
// still waiting for deletion. Without a match it gives null.
QWidget *AgendaPanel::taskRow(const QUuid &taskId) const
{
    return m_taskList->findChild<QWidget *>(QStringLiteral("task:") + taskId.toString(QUuid::WithoutBraces));
}

QString AgendaPanel::scopeTitle() const
{
    switch (m_controller.viewMode()) {
    case CalendarViewMode::day:
        return m_dayTitle.format(m_controller.selectedDate());
    case CalendarViewMode::week: {
        const Date start = m_controller.startOfWeek(m_controller.selectedDate());
        // Six days after the start is the last day of the week, since both ends are shown: a week
        // from the 3rd runs to the 9th. If the addition gives nothing, the start is shown twice.
        const Date end = m_controller.calendar().adding(Calendar::Unit::day, 6, start).value_or(start);
        return m_weekTitle.format(start) + u' ' + enDash + u' ' + m_weekTitle.format(end);
    }
    case CalendarViewMode::month:
        break;
    }
    // The month title follows the month on display and not the selected day, which may lie in
    // another month.
    return m_monthTitle.format(m_controller.visibleMonth());
}

bool AgendaPanel::showsEmptyState() const
{
    return m_agendaPages->currentIndex() == 1;
}

void AgendaPanel::refreshDates()
{
    m_modes->button(int(m_controller.viewMode()))->setChecked(true);
    const QList<Date> months = m_controller.navigatorMonths();
    // Falls back to the visible month if the controller gives fewer than two months, so each grid
    // has something to show.
    for (int index = 0; index < 2; ++index)
        m_grids[index]->setMonth(months.value(index, m_controller.visibleMonth()));
    m_scopeTitle->setText(scopeTitle());
    // A new date or mode also changes which days the list covers, so the events have to be read
    // again.
    refreshEvents();
}

void AgendaPanel::refreshEvents()
{
    for (AgendaMonthGrid *grid : m_grids)
        grid->update();
    // Has to come before refreshLoading, which chooses the page by whether the rebuilt list is
    // empty.
    m_eventList->rebuild();
    refreshLoading();
}

void AgendaPanel::refreshLoading()
{
    m_loading->setVisible(m_controller.isLoadingEvents());
    const bool empty = m_eventList->isEmpty();
    // Loading alone does not hide the list: events already there stay visible during a refresh,
    // and only the spinner shows. The loading text below is seen when there is nothing to list
    // yet.
    m_agendaPages->setCurrentIndex(empty ? 1 : 0);
    m_emptyStatus->setText(m_controller.isLoadingEvents()
                               ? QStringLiteral("Loading\u2026")
                               : QStringLiteral("No events in this ")
                                     + CalendarViewModes::label(m_controller.viewMode()).toLower());
}

void AgendaPanel::rebuildLegend()
{
    // takeAt passes the layout item to the caller but not its widget, so both are deleted. For the
    // stretch at the end widget() is null, and deleting null does nothing.
    while (QLayoutItem *item = m_legendRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const CalendarService::CalendarInfo &calendar : m_controller.calendars())
        m_legendRows->addWidget(new LegendRow(*this, calendar, m_legendRows->parentWidget()));
    m_legendRows->addStretch(1);
    // Hides the whole block, heading and add button included, while there are no calendars.
    m_legendBlock->setVisible(!m_controller.calendars().isEmpty());
}

// Tasks

void AgendaPanel::rebuildTasks()
{
    // Noted before the rows go and restored at the end, so a rebuild caused by adding a task does
    // not interrupt typing.
    const bool fieldHadFocus = m_newTaskField->hasFocus();
    while (QLayoutItem *item = m_taskRows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Later, not now: the row's own button may be the one whose click got here.
            widget->setObjectName(QString());
            // Deletion waits for the event loop, and a row no longer in the layout would stay
            // painted at its old place until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const ThemePalette &palette = ViewEnvironment::palette(this);
    for (const TavixTask &task : m_controller.openTasks())
        m_taskRows->addWidget(makeTaskRow(task, m_taskList));
    const QList<TavixTask> done = m_controller.doneTasks();
    // The heading is made only when there are finished tasks to stand under it.
    if (!done.isEmpty()) {
        QLabel *heading = textLabel(QStringLiteral("Completed"), 11, QFont::DemiBold, palette.muted, m_taskList);
        heading->setObjectName(QStringLiteral("completedHeading"));
        heading->setContentsMargins(6, 12, 6, 0);
        m_taskRows->addWidget(heading);
        for (const TavixTask &task : done)
            m_taskRows->addWidget(makeTaskRow(task, m_taskList));
    }
    // Looks at all tasks, open and done. A list with nothing but finished tasks therefore shows
    // them and not the empty state.
    if (m_controller.tasks().isEmpty()) {
        auto *empty = new QWidget(m_taskList);
        empty->setObjectName(QStringLiteral("tasksEmpty"));
        auto *stack = new QVBoxLayout(empty);
        stack->setContentsMargins(0, 40, 0, 0);
        stack->setSpacing(8);
        stack->addWidget(symbolLabel(QStringLiteral("checkmark.circle"), 24, withOpacity(palette.muted, 0.6), empty), 0,
                         Qt::AlignHCenter);
        stack->addWidget(textLabel(QStringLiteral("No tasks yet"), 13, QFont::Normal, palette.muted, empty), 0,
                         Qt::AlignHCenter);
        QLabel *hint = textLabel(
            QStringLiteral("Add one above, or right-click an email \u203A \u201CTurn into task.\u201D"), 11, QFont::Normal,
            palette.muted, empty);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        stack->addWidget(hint);
        m_taskRows->addWidget(empty);
    }
    m_taskRows->addStretch(1);
    if (fieldHadFocus)
        m_newTaskField->setFocus();
}

// Builds one row from a snapshot of the task. Nothing in the row is updated later: a change
// reaches it through tasksChanged and a full rebuild, which is why the handlers capture the task
// or its id by value.
QWidget *AgendaPanel::makeTaskRow(const TavixTask &task, QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("task:") + task.id.toString(QUuid::WithoutBraces));
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 7, 8, 7);
    line->setSpacing(10);
    QToolButton *check = plainButton(task.done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 16,
                                     task.done ? palette.accent : palette.muted, row);
    check->setObjectName(QStringLiteral("check"));
    connect(check, &QToolButton::clicked, this, [this, id = task.id] { m_controller.toggle(id); });
    line->addWidget(check, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    // The row being renamed gets a field in place of its title. Its text comes from
    // m_editingTaskText, so a rebuild for another reason, such as ticking a different task, keeps
    // what was typed.
    if (m_editingTaskId == task.id) {
        auto *field = new QLineEdit(m_editingTaskText, row);
        field->setObjectName(QStringLiteral("rename"));
        field->setPlaceholderText(QStringLiteral("Task"));
        field->setFont(systemFont(13, QFont::Normal));
        connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { m_editingTaskText = text; });
        connect(field, &QLineEdit::returnPressed, this, [this, id = task.id] { commitRename(id); });
        texts->addWidget(field);
        // The call is queued because the field is not in the list yet. It then also runs after
        // rebuildTasks has given the focus back to the new-task field, and Qt drops it if this
        // field is deleted first.
        QMetaObject::invokeMethod(field, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
    } else {
        auto *title = new TaskTitle(task.title, [this, task] { startRename(task); }, row);
        title->setObjectName(QStringLiteral("title"));
        QFont font = systemFont(13, QFont::Normal);
        font.setStrikeOut(task.done);
        title->setFont(font);
        QPalette colours = title->palette();
        colours.setColor(QPalette::WindowText, task.done ? palette.muted : palette.text);
        title->setPalette(colours);
        texts->addWidget(title);
    }
    if (task.linkedSubject) {
        auto *link = new QToolButton(row);
        link->setObjectName(QStringLiteral("link"));
        link->setAutoRaise(true);
        link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        link->setIcon(symbolIcon(QStringLiteral("envelope"), palette.accent));
        link->setIconSize(QSize(11, 11));
        link->setFont(systemFont(11, QFont::Normal));
        link->setText(*task.linkedSubject);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; padding: 0; }")
                                .arg(palette.accent.name()));
        connect(link, &QToolButton::clicked, this, [this, messageId = task.linkedMessageId] {
            // The subject and the message id are separate optionals, so a link can be shown
            // without a message to open. A click on it then does nothing.
            if (!messageId)
                return;
            m_store.selectMessage(*messageId);
            m_controller.close();
        });
        texts->addWidget(link, 0, Qt::AlignLeft);
    }
    if (task.dueDate) {
        QLabel *due = textLabel(MomentText::abbreviatedDateShortTime(*task.dueDate, m_controller.calendar()), 10,
                                QFont::Normal,
                                (!task.done && *task.dueDate < m_controller.now()) ? palette.danger : palette.muted, row);
        due->setObjectName(QStringLiteral("due"));
        texts->addWidget(due);
    }
    line->addLayout(texts, 1);
    QToolButton *rename = plainButton(QStringLiteral("pencil"), 11, palette.muted, row, QStringLiteral("Rename task"));
    rename->setObjectName(QStringLiteral("renameButton"));
    connect(rename, &QToolButton::clicked, this, [this, task] { startRename(task); });
    line->addWidget(rename, 0, Qt::AlignTop);
    QToolButton *dueButton = plainButton(task.dueDate ? QStringLiteral("calendar") : QStringLiteral("calendar.badge.plus"),
                                         11, task.dueDate ? palette.accent : palette.muted, row,
                                         QStringLiteral("Set due date & time"));
    dueButton->setObjectName(QStringLiteral("dueButton"));
    // A QIcon does not tell which symbol it was made from, so the name is kept on the button as
    // well.
    dueButton->setProperty("symbol", task.dueDate ? QStringLiteral("calendar") : QStringLiteral("calendar.badge.plus"));
    connect(dueButton, &QToolButton::clicked, this, [this, task, dueButton] { openDueEditor(task, dueButton); });
    line->addWidget(dueButton, 0, Qt::AlignTop);

    connect(row, &QWidget::customContextMenuRequested, this, [this, task, row, dueButton](const QPoint &at) {
        // The menu is a child of the row, as is the button its actions use, so both go when the
        // row goes.
        auto *menu = new QMenu(row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Rename\u2026"), this, [this, task] { startRename(task); });
        QMenu *due = menu->addMenu(QStringLiteral("Due"));
        due->addAction(QStringLiteral("Today"), this, [this, id = task.id] { m_controller.setDueDate(endOfToday(), id); });
        due->addAction(QStringLiteral("Tomorrow"), this,
                       [this, id = task.id] { m_controller.setDueDate(tomorrowMorning(), id); });
        due->addAction(QStringLiteral("Next week"), this, [this, id = task.id] { m_controller.setDueDate(nextWeek(), id); });
        due->addAction(QStringLiteral("Pick date & time\u2026"), this,
                       [this, task, dueButton] { openDueEditor(task, dueButton); });
        // An empty optional removes the due date, through the same setter the other choices use.
        due->addAction(QStringLiteral("Clear due date"), this,
                       [this, id = task.id] { m_controller.setDueDate(std::nullopt, id); });
        menu->addAction(QStringLiteral("Delete"), this, [this, id = task.id] { m_controller.deleteTask(id); });
        menu->popup(row->mapToGlobal(at));
    });
    return row;
}

void AgendaPanel::commitNewTask()
{
    std::optional<Date> due;
    if (m_newTaskDueEnabled) {
        // Reads the numbers as shown and lets the calendar turn them into a moment. If it finds
        // none for them, due stays empty and the task is added without a date.
        const QDateTime shown = m_newTaskDue->dateTime();
        due = m_controller.calendar().date(shown.date().year(), shown.date().month(), shown.date().day(),
                                           shown.time().hour(), shown.time().minute());
    }
    // The title is taken from the controller, which textEdited keeps equal to the field. It has to
    // be read before the next line empties it. No check for a blank title is made here.
    m_controller.addTask(m_controller.newTaskTitle(), due);
    m_controller.setNewTaskTitle(QString());
    m_newTaskField->clear();
    if (m_newTaskDueEnabled)
        m_dueToggle->click();
    m_newTaskField->setFocus();
}

void AgendaPanel::startRename(const TavixTask &task)
{
    // Both members are set before the rebuild, because makeTaskRow reads them to decide which row
    // gets the field and what it contains. Starting a second rename replaces the first one's
    // unsaved text.
    m_editingTaskText = task.title;
    m_editingTaskId = task.id;
    rebuildTasks();
}

void AgendaPanel::commitRename(const QUuid &taskId)
{
    // The text is copied and the edit state cleared before the controller is called. rename may
    // lead to tasksChanged and a rebuild at once, and a rebuild with the id still set would bring
    // the field back.
    const QString text = m_editingTaskText;
    m_editingTaskId.reset();
    m_editingTaskText.clear();
    m_controller.rename(taskId, text);
    // A blank rename changes nothing in the list, yet the editor still closes.
    rebuildTasks();
}

void AgendaPanel::openDueEditor(const TavixTask &task, QWidget *anchor)
{
    // One editor at a time: the earlier one is closed, and so deleted, before the next is made.
    if (m_dueEditor)
        m_dueEditor->close();
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // The parent is the pane and not the task row, because each saved pick can rebuild the rows
    // while the editor has to stay open. As a popup it closes on a click outside, and the
    // attribute below then frees it.
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("dueEditor"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    ViewEnvironment::applySheetColours(popover, palette);
    auto *stack = new QVBoxLayout(popover);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);
    stack->addWidget(textLabel(QStringLiteral("Due date & time"), 12, QFont::DemiBold, palette.text, popover));
    const Calendar &calendar = m_controller.calendar();
    // A task without a due date opens on today at 9:00, as a suggestion that is stored only after
    // a pick.
    const Calendar::Components shown = calendar.components(task.dueDate.value_or(defaultDueTime()));
    auto *days = new QCalendarWidget(popover);
    days->setObjectName(QStringLiteral("dueDay"));
    days->setFixedWidth(260);
    days->setLocale(QLocale(calendar.localeId()));
    days->setSelectedDate(QDate(shown.year, shown.month, shown.day));
    auto *time = new QTimeEdit(QTime(shown.hour, shown.minute), popover);
    time->setObjectName(QStringLiteral("dueTime"));
    time->setLocale(QLocale(calendar.localeId()));
    stack->addWidget(days);
    stack->addWidget(time);
    // Every pick is saved at once; merely opening saves nothing.
    const auto save = [this, id = task.id, days, time] {
        const QDate day = days->selectedDate();
        // Day and time are always saved together, so changing only the time also stores the day on
        // display, and the other way round. If the calendar has no moment for the combination,
        // nothing is saved.
        if (const std::optional<Date> picked = m_controller.calendar().date(day.year(), day.month(), day.day(),
                                                                            time->time().hour(), time->time().minute()))
            m_controller.setDueDate(*picked, id);
    };
    // Connected after the starting values were set, so filling in the editor does not trigger a
    // save. With the popover as context, the connections end when it is deleted.
    connect(days, &QCalendarWidget::clicked, popover, save);
    // Covers Enter and a double click on a day. Moving through the days with the arrow keys saves
    // nothing until then.
    connect(days, &QCalendarWidget::activated, popover, save);
    connect(time, &QTimeEdit::timeChanged, popover, save);
    auto *buttons = new QHBoxLayout;
    auto *clear = new QPushButton(QStringLiteral("Clear"), popover);
    clear->setObjectName(QStringLiteral("clear"));
    connect(clear, &QPushButton::clicked, popover, [this, id = task.id, popover] {
        // The popover closes afterwards, as its day and time would no longer match a task without
        // a due date.
        m_controller.setDueDate(std::nullopt, id);
        popover->close();
    });
    buttons->addWidget(clear);
    buttons->addStretch(1);
    auto *doneButton = new QPushButton(QStringLiteral("Done"), popover);
    doneButton->setObjectName(QStringLiteral("done"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, popover, &QWidget::close);
    buttons->addWidget(doneButton);
    stack->addLayout(buttons);
    popover->adjustSize();
    // Lines up the right edges and opens below the button. For a popover 288 wide under a 20-pixel
    // button, x is -268 from the button's left. adjustSize has to run first, since the width is
    // not known before it.
    popover->move(anchor->mapToGlobal(QPoint(anchor->width() - popover->width(), anchor->height())));
    popover->show();
    m_dueEditor = popover;
}

Date AgendaPanel::defaultDueTime() const
{
    const Date now = m_controller.now();
    // Today at 9:00, even if that has passed. If the calendar cannot set the time, the current
    // moment is used.
    return m_controller.calendar().settingTime(now, 9, 0, 0).value_or(now);
}

Date AgendaPanel::endOfToday() const
{
    const Date now = m_controller.now();
    // Stands for today at 17:00 and not for midnight, with the current moment as the fallback.
    return m_controller.calendar().settingTime(now, 17, 0, 0).value_or(now);
}

Date AgendaPanel::tomorrowMorning() const
{
    const Date now = m_controller.now();
    const std::optional<Date> tomorrow = m_controller.calendar().adding(Calendar::Unit::day, 1, now);
    if (!tomorrow)
        return now;
    // The day is added first and the hour set after: Tuesday 22:40 becomes Wednesday 22:40 and
    // then Wednesday 9:00. If only the hour cannot be set, tomorrow at the current time is kept.
    return m_controller.calendar().settingTime(*tomorrow, 9, 0, 0).value_or(*tomorrow);
}

Date AgendaPanel::nextWeek() const
{
    const Date now = m_controller.now();
    // Keeps the time of day, unlike the choices for today and tomorrow: chosen on Tuesday at
    // 14:30, it means the next Tuesday at 14:30.
    return m_controller.calendar().adding(Calendar::Unit::day, 7, now).value_or(now);
}

// Sheets

void AgendaPanel::showNewEventSheet()
{
    // The callback captures this pointer and not the pane, so it needs the controller to be alive
    // but not the pane.
    AgendaController *controller = &m_controller;
    EventForm::NewEvent setup{m_controller.selectedDate(),
                              QStringLiteral("New event"),
                              QString(),
                              std::nullopt,
                              60,
                              m_controller.writableCalendars(),
                              m_controller.defaultCalendarId(),
                              [controller](QString title, Date start, qint64 minutes, std::optional<QString> calendarId) {
                                  return controller->addEvent(title, start, minutes, calendarId);
                              }};
    auto *sheet = new EventSheet(new EventForm(setup, m_controller.calendar(), m_controller.now()), window());
    m_sheet = sheet;
    sheet->open();
}

void AgendaPanel::showEditSheet(const CalendarService::AgendaEvent &event)
{
    AgendaController *controller = &m_controller;
    // The id is copied because event may refer to an entry of the list's items, which the next
    // rebuild replaces while the sheet is still open.
    const QString id = event.id;
    EventForm::EditEvent setup{
        event, m_controller.writableCalendars(),
        [controller, id](QString title, Date start, qint64 minutes, std::optional<QString> calendarId) {
            return controller->updateEvent(id, title, start, minutes, calendarId);
        },
        [controller, id] { return controller->deleteEvent(id); }};
    auto *sheet = new EventSheet(new EventForm(setup, m_controller.calendar()), window());
    m_sheet = sheet;
    sheet->open();
}

void AgendaPanel::showNewCalendarSheet()
{
    AgendaController *controller = &m_controller;
    auto *sheet = new NewCalendarSheet(
        [controller](QString name, QString colorHex) { return controller->createCalendar(name, colorHex); }, window());
    // Replaces the pointer to any earlier sheet: the pane remembers one sheet, the latest, for its
    // destructor.
    m_sheet = sheet;
    sheet->open();
}

void AgendaPanel::confirmDeleteCalendar(const CalendarService::CalendarInfo &calendar)
{
    auto *dialog = new QMessageBox(window());
    dialog->setObjectName(QStringLiteral("deleteCalendar"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    // The text contains the calendar's title, which is free text, and the default format would
    // render a title that looks like markup.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(QStringLiteral("Delete \u201C") + calendar.title + QStringLiteral("\u201D?"));
    dialog->setInformativeText(QStringLiteral("This permanently removes the calendar and all of its events from every "
                                              "device signed in to this account."));
    QPushButton *remove = dialog->addButton(QStringLiteral("Delete Calendar"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deleteCalendarButton"));
    // As the only button with the reject role, it is also what Escape presses.
    dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    AgendaController *controller = &m_controller;
    // The id is copied out of calendar, which refers to data inside a legend row. Deleting the
    // calendar can rebuild the legend and destroy that row before the work ends.
    connect(remove, &QPushButton::clicked, this, [controller, id = calendar.id] {
        // Takes its data as parameters for the same reason as the delete action in rowMenu:
        // captures would not last until the coroutine resumes.
        [](AgendaController *controller, QString id) -> QCoro::Task<void> {
            const std::optional<QString> failure = co_await controller->deleteCalendar(id);
            if (failure)
                ToastCenter::shared().show(*failure, QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                                           ToastCenter::ordinarySeconds, true);
        }(controller, id);
    });
    m_sheet = dialog;
    // open() returns without waiting for an answer, so the work is done in the button's handler
    // and not after this line.
    dialog->open();
}

} // namespace tavix
