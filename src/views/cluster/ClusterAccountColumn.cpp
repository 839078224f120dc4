/*
 * Shows one mail account's inbox as a card: a header with the account's colour, name, address and
 * unread count above a scrolling list of message blocks. setCluster() takes a snapshot, hands its
 * messages to the model and ends in refresh(), which brings colours and row form up to date. The
 * delegate reads messages straight from the model, but the expanded message and the title-only
 * switch from the store, so a change of either needs a repaint, and the switch needs refresh() to
 * lay the rows out again. Presses go from the list to a click sequence, which toggles a message at
 * once and opens its window on a second press. The sequence may come from outside the column, so
 * it works with global positions and event timestamps.
 */
#include "views/cluster/ClusterAccountColumn.h"

#include "services/store/MailStore.h"
#include "views/kit/ClusterScrollList.h"
#include "views/kit/EmojiText.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/MessageListHeaderIcon.h"
#include "views/kit/ViewEnvironment.h"
#include "views/list/MessageRowBackground.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleHints>
#include <QVBoxLayout>

#include <cmath>

namespace tavix {

namespace {

// Used for measuring the first line only. The sender itself is drawn through EmojiText with the
// same size 13 and weights written out again in layoutFirstLine() and paint(), so a change here
// has to be made there too.
QFont senderFont(bool unread)
{
    return systemFont(13, unread ? QFont::DemiBold : QFont::Normal);
}

QFont summaryFont()
{
    return systemFont(12, QFont::Normal);
}

// The selected weight changes the text's width, so layoutFirstLine() and paint() must pass the
// same flag or the date no longer fits its rectangle.
QFont dateFont(bool isSelected)
{
    return systemFont(11, isSelected ? QFont::Medium : QFont::Normal);
}

QFont rankFont()
{
    QFont font = systemFont(10, QFont::Bold);
    // The rounded design of the system font; the family stays where the desktop has none.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Rounded up to whole pixels, so 16.3 becomes 17. rowHeight() and of() both add up these values
// and agree on where each line ends.
double lineHeight(const QFont &font)
{
    return std::ceil(QFontMetricsF(font).height());
}

// One line of text that ends in an ellipsis where it does not fit; text() keeps the whole text.
class OneLineLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum width of 0 lets a layout squeeze the label below its text's width; paintEvent()
    // then elides what does not fit.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), QLabel::sizeHint().height()}; }

protected:
    // Replaces QLabel's own drawing, so the label's alignment setting has no effect here: text is
    // left-aligned and vertically centred. The colour is the palette's WindowText, the role
    // setClusterLabelColour() sets.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// The unread count on an accent capsule.
class CountCapsule : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).accent, 0.14));
        const QRectF r = QRectF(rect());
        // Half the height as radius makes the short ends full half circles: a capsule 20 high gets
        // a radius of 10.
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // The painter must end before QLabel paints the number, since QLabel opens its own painter
        // and a widget can have only one active at a time.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// The account's colour dot.
class ColourDot : public QWidget {
public:
    explicit ColourDot(QWidget *parent) : QWidget(parent) { setFixedSize(10, 10); }
    void setColour(const QColor &colour)
    {
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

} // namespace

// The slot is worked out for the number of theme colours. value() gives an invalid colour instead
// of reading past the end if the slot is not in the list.
QColor clusterAccountColour(const MailAccount &account)
{
    const QList<QColor> &colours = ThemePalette::accountColors();
    return colours.value(account.color().accountColorSlot(int(colours.size())));
}

// Returns early when the colour is already right, because refresh() calls this for several labels
// each time and setting a palette sends a change event and repaints.
void setClusterLabelColour(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    if (p.color(QPalette::WindowText) == colour)
        return;
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// --- Click sequence -----------------------------------------------------------------------------

bool ClusterClickSequence::continues(QPoint globalPos, quint64 timestamp) const
{
    // Once a pair has opened a window it is used up, so a quick third press starts a new sequence
    // instead of opening the window again.
    if (!m_firstId || m_doubled)
        return false;
    const quint64 interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // The first comparison guards the unsigned subtraction, which would wrap to a huge number for
    // an earlier timestamp. With an interval of 400 and a first press at 1000, a press at 1400
    // still continues the sequence and one at 1401 does not. The pointer may stray by the drag
    // distance at most.
    return timestamp >= m_firstTime && timestamp - m_firstTime <= interval
        && (globalPos - m_firstPos).manhattanLength() <= QApplication::startDragDistance();
}

// Needs m_firstId to be set; both callers make sure of it by asking continues() first.
void ClusterClickSequence::openFirstInWindow()
{
    m_doubled = true;
    m_store.openMessageInOwnWindow(*m_firstId);
}

// A second press in time opens the message pressed first, whatever messageId says: the first press
// toggled a message, which can change what lies under the pointer.
void ClusterClickSequence::blockPressed(const QString &messageId, QPoint globalPos, quint64 timestamp)
{
    if (continues(globalPos, timestamp)) {
        openFirstInWindow();
        return;
    }
    m_firstId = messageId;
    m_firstPos = globalPos;
    m_firstTime = timestamp;
    m_doubled = false;
    // Toggles at once without waiting for a possible second press. A double click therefore
    // toggles the message once and then opens its window; the second press does not toggle it
    // back.
    m_store.toggleClusterMessage(messageId);
}

// A press beside the blocks can still be the second half of a double click, when the first press
// moved the block away. Otherwise it ends the sequence, so a later press cannot pair with the old
// one.
void ClusterClickSequence::otherPressed(QPoint globalPos, quint64 timestamp)
{
    if (continues(globalPos, timestamp)) {
        openFirstInWindow();
        return;
    }
    m_firstId.reset();
}

void ClusterClickSequence::doubleClicked(const std::optional<QString> &messageId, QPoint globalPos)
{
    // The second press already opened the window; the double-click event that follows it is the
    // same click.
    if (m_doubled) {
        m_doubled = false;
        m_firstId.reset();
        return;
    }
    // Reached when no second press was paired. The first pressed message wins if the pointer is
    // still near it, else the one under the pointer; with neither, nothing opens. Time is not
    // checked, as Qt has already judged this a double click.
    const bool samePlace = m_firstId && (globalPos - m_firstPos).manhattanLength() <= QApplication::startDragDistance();
    const std::optional<QString> target = samePlace ? m_firstId : messageId;
    m_firstId.reset();
    if (target)
        m_store.openMessageInOwnWindow(*target);
}

// --- Model --------------------------------------------------------------------------------------

int ClusterBlockModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

// Serves the message id and a text for display and accessibility. The delegate does not go through
// these roles; it takes the whole message from message().
QVariant ClusterBlockModel::data(const QModelIndex &index, int role) const
{
    const MailMessage *m = message(index.row());
    if (!m)
        return {};
    if (role == MessageIdRole)
        return m->id;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return listTitle(*m);
    return {};
}

// Null for a row out of range, including the -1 of an invalid index, so callers can pass indexAt()
// on empty space directly. The pointer reaches into m_messages and must not be kept across
// setMessages().
const MailMessage *ClusterBlockModel::message(int row) const
{
    return row >= 0 && row < m_messages.size() ? &m_messages.at(row) : nullptr;
}

// Picks the cheapest update. A list sharing its data with the current one needs only a repaint,
// the same ids in the same order swap the data and repaint, and anything else resets the model.
// The size is compared before std::equal, which would otherwise read past the end of a shorter
// m_messages.
void ClusterBlockModel::setMessages(const QList<MailMessage> &messages)
{
    if (messages.isSharedWith(m_messages) && messages.size() == m_messages.size()) {
        Q_EMIT repaintNeeded();
        return;
    }
    // The same rows in place (a read flag, a star): repaint without losing the scroll position.
    if (messages.size() == m_messages.size()
        && std::equal(messages.cbegin(), messages.cend(), m_messages.cbegin(),
                      [](const MailMessage &a, const MailMessage &b) { return a.id == b.id; })) {
        m_messages = messages;
        Q_EMIT repaintNeeded();
        return;
    }
    // Reached when a message was added, removed or moved, so the view has to forget its rows and
    // lay out again.
    beginResetModel();
    m_messages = messages;
    endResetModel();
}

// --- Geometry and delegate ----------------------------------------------------------------------

int ClusterBlockGeometry::rowHeight(bool titleOnly)
{
    // Measured with the unread weight for every row, so that reading a message does not change its
    // height. The list relies on this by declaring uniform item sizes.
    const double first = lineHeight(senderFont(true));
    if (titleOnly)
        return int(4 + first + 4 + gap(true));
    // Padding, sender line, space, summary line, padding, then the gap to the next block. With
    // lines of 16 and 15 that is 8 + 16 + 2 + 15 + 8 = 49 plus the gap. The numbers must match the
    // insets in of().
    return int(8 + first + 2 + lineHeight(summaryFont()) + 8 + gap(false));
}

// Splits a row into the rectangles paint() fills; the gap is taken off the bottom, where
// rowHeight() added it. For a full row 300 wide starting at 0, the background runs from 6 to 294,
// the content from 18 to 282, the rank from 18 to 34 and the text from 42, which leaves it 240.
ClusterBlockGeometry ClusterBlockGeometry::of(const QRectF &row, bool titleOnly)
{
    ClusterBlockGeometry g;
    g.background = row.adjusted(6, 0, -6, -gap(titleOnly));
    const double h = titleOnly ? 10 : 12;
    const double v = titleOnly ? 4 : 8;
    g.content = g.background.adjusted(h, v, -h, -v);
    const double first = lineHeight(senderFont(true));
    // A title-only row has one line across the whole content; rank and summary stay empty
    // rectangles, and paint() skips both in this form.
    if (titleOnly) {
        g.firstLine = g.content;
        return g;
    }
    g.rank = QRectF(g.content.left(), g.content.top(), 16, g.content.height());
    const double textLeft = g.rank.right() + 8;
    // Kept at 0 or more, since a very narrow column would otherwise give a negative width.
    const double textWidth = std::max(0.0, g.content.right() - textLeft);
    g.firstLine = QRectF(textLeft, g.content.top(), textWidth, first);
    g.summary = QRectF(textLeft, g.firstLine.bottom() + 2, textWidth, lineHeight(summaryFont()));
    return g;
}

ClusterBlockDelegate::ClusterBlockDelegate(MailStore &store, ClusterBlockModel &model, QObject *parent)
    : QStyledItemDelegate(parent), m_store(store), m_model(model)
{
}

// The title comes first so that it is the last part to go when paint() elides the line on the
// right.
QString ClusterBlockDelegate::summaryLine(const MailMessage &message)
{
    return emailTitle(message) + QStringLiteral(" — ") + displayPreview(message);
}

ClusterBlockDelegate::FirstLineLayout ClusterBlockDelegate::layoutFirstLine(const QRectF &line, const MailMessage &message,
                                                                            bool isSelected)
{
    // The date keeps its whole width; the sender gives way.
    FirstLineLayout layout;
    const double dateWidth = std::ceil(QFontMetricsF(dateFont(isSelected)).horizontalAdvance(messageListTimestamp(message.date)));
    layout.date = QRectF(line.right() - dateWidth, line.top(), dateWidth, line.height());
    const double dotSpace = message.unread ? 6 + 5 : 0;
    // Room is kept for a gap of 10 before the date and, when unread, 5 + 6 for the dot. In a line
    // of 240 with a date 50 wide, an unread sender gets at most 240 - 50 - 10 - 11 = 169.
    const double senderRoom = std::max(0.0, line.width() - dateWidth - 10 - dotSpace);
    const double senderWidth =
        std::min(senderRoom, std::ceil(EmojiText::lineWidth(EmojiText::preserving(listTitle(message), 13,
                                                                                   message.unread ? QFont::DemiBold : QFont::Normal,
                                                                                   QColor()))));
    layout.sender = QRectF(line.left(), line.top(), senderWidth, line.height());
    // The dot follows the sender's actual width, so it sits right behind a short name. For a read
    // message the rectangle stays empty, which is how paint() knows to draw no dot.
    if (message.unread)
        layout.dot = QRectF(layout.sender.right() + 5, line.center().y() - 3, 6, 6);
    return layout;
}

QSize ClusterBlockDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height depends on the title-only switch alone, never on the index, as uniform item sizes
    // require.
    return {option.rect.width(), ClusterBlockGeometry::rowHeight(m_store.titleOnlyList())};
}

void ClusterBlockDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const MailMessage *message = m_model.message(index.row());
    if (!message)
        return;
    const ThemePalette &palette = ViewEnvironment::palette(qobject_cast<const QWidget *>(option.widget));
    const bool titleOnly = m_store.titleOnlyList();
    // Selected here means expanded in the store; the view's own selection is switched off.
    const bool isSelected = m_store.clusterExpandedMessageId() == message->id;
    const ClusterBlockGeometry g = ClusterBlockGeometry::of(QRectF(option.rect), titleOnly);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    MessageRowBackground::paint(*painter, g.background, isSelected, message->unread, palette, titleOnly);

    if (!titleOnly) {
        // The rank is the row's place in the list counted from 1, so it shifts when messages come
        // or go.
        painter->setFont(rankFont());
        painter->setPen(palette.muted);
        painter->drawText(g.rank, Qt::AlignCenter, QString::number(index.row() + 1));
    }

    const FirstLineLayout line = layoutFirstLine(g.firstLine, *message, isSelected);
    EmojiText::drawLine(*painter, line.sender,
                        EmojiText::preserving(listTitle(*message), 13, message->unread ? QFont::DemiBold : QFont::Normal,
                                              message->unread ? palette.text : palette.subtext));
    if (!line.dot.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.accent);
        painter->drawEllipse(line.dot);
    }
    painter->setFont(dateFont(isSelected));
    painter->setPen(isSelected ? palette.subtext : palette.muted);
    painter->drawText(line.date, Qt::AlignRight | Qt::AlignVCenter, messageListTimestamp(message->date));

    if (!titleOnly) {
        painter->setFont(summaryFont());
        painter->setPen(palette.muted);
        const QString summary = summaryLine(*message);
        painter->drawText(g.summary, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetricsF(summaryFont()).elidedText(summary, Qt::ElideRight, g.summary.width()));
    }
    painter->restore();
}

// --- Block list ---------------------------------------------------------------------------------

ClusterBlockList::ClusterBlockList(MailStore &store, ClusterBlockModel &model, ClusterClickSequence &clicks, QWidget *parent)
    : QListView(parent), m_store(store), m_model(model), m_clicks(clicks)
{
    setObjectName(QStringLiteral("clusterBlocks"));
    setModel(&m_model);
    setItemDelegate(new ClusterBlockDelegate(store, model, this));
    // Blocks of one form share one height, so a column of thousands lays out without asking each.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    verticalScrollBar()->setSingleStep(24);
    // The model asks for a repaint this way when its rows stay in place; without it changed read
    // flags would not show until something else repainted the list.
    connect(&model, &ClusterBlockModel::repaintNeeded, viewport(), qOverload<>(&QWidget::update));
}

// Switching the row form changes each row's height without any model signal, so the view has to be
// told to ask for sizes again; a repaint alone would keep the old positions.
void ClusterBlockList::followRowSwitch()
{
    doItemsLayout();
    viewport()->update();
}

void ClusterBlockList::mousePressEvent(QMouseEvent *event)
{
    // Cleared for every button, so a right press during a left press also gives up a pending drag.
    m_pressedId.clear();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const QPoint pos = event->position().toPoint();
    const MailMessage *message = m_model.message(indexAt(pos).row());
    const QPoint global = event->globalPosition().toPoint();
    if (!message) {
        m_clicks.otherPressed(global, event->timestamp());
        return;
    }
    // Remembered for a possible drag, which mouseMoveEvent() starts once the pointer has gone far
    // enough from m_pressPos.
    m_pressedId = message->id;
    m_pressPos = pos;
    // Copied: the press changes the store, and with it the rows.
    const QString id = message->id;
    m_clicks.blockPressed(id, global, event->timestamp());
}

void ClusterBlockList::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const MailMessage *message = m_model.message(indexAt(event->position().toPoint()).row());
    m_clicks.doubleClicked(message ? std::optional<QString>(message->id) : std::nullopt,
                           event->globalPosition().toPoint());
}

void ClusterBlockList::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // With a drag distance of 10, a press at (100, 50) becomes a drag at (106, 55), since 6 + 5 =
    // 11. A press on empty space left no id and cannot start one.
    if (!m_pressedId.isEmpty() && event->buttons().testFlag(Qt::LeftButton)
        && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Taking the id out before the drag starts keeps later moves of the same press from
        // starting another.
        const QString id = std::exchange(m_pressedId, {});
        InAppDrag::startMessageDrag(viewport(), id);
    }
}

void ClusterBlockList::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressedId.clear();
    event->accept();
}

void ClusterBlockList::contextMenuEvent(QContextMenuEvent *event)
{
    const MailMessage *message = m_model.message(indexAt(event->pos()).row());
    if (!message) {
        event->ignore();
        return;
    }
    event->accept();
    // Copied because exec() runs its own event loop, during which the model can get new messages
    // and the pointer would go stale.
    const MailMessage shown = *message;
    const std::unique_ptr<QMenu> menu = MessageContextMenu::build(m_store, shown, true, this);
    menu->exec(event->globalPos());
}

// --- Column -------------------------------------------------------------------------------------

ClusterAccountColumn::ClusterAccountColumn(MailStore &store, const InboxClusterSnapshot &cluster, bool isFocused,
                                           ClusterClickSequence *clicks, QWidget *parent)
    : QWidget(parent), m_store(store), m_focused(isFocused), m_model(new ClusterBlockModel(this))
{
    setObjectName(isFocused ? QStringLiteral("focusedClusterColumn") : QStringLiteral("clusterColumn"));
    // Without a sequence from the caller the column makes and owns one. A sequence passed in is
    // only referred to by the list, so it has to outlive the list's use of it.
    if (!clicks) {
        m_ownClicks = std::make_unique<ClusterClickSequence>(store);
        clicks = m_ownClicks.get();
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("clusterColumnHeader"));
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(10);
    auto *dot = new ColourDot(m_header);
    m_dot = dot;
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new OneLineLabel(m_header);
    m_name->setFont(systemFont(16, QFont::DemiBold));
    m_name->setTextFormat(Qt::PlainText);
    m_email = new OneLineLabel(m_header);
    m_email->setFont(systemFont(13, QFont::Normal));
    m_email->setTextFormat(Qt::PlainText);
    // Ignoring the labels' preferred width keeps a long name or address from widening the column;
    // they take what the dot, icon and badge leave over.
    for (QLabel *label : {m_name, m_email})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(m_name);
    names->addWidget(m_email);
    row->addLayout(names, 1);
    m_titleOnly = new MessageListHeaderIcon(QStringLiteral("text.line.first.and.arrowtriangle.forward"), m_header);
    m_titleOnly->setObjectName(QStringLiteral("titleOnly"));
    // Only the store is changed here; the icon, tooltip and row heights follow when refresh() next
    // runs.
    m_titleOnly->setAction([this] { m_store.toggleTitleOnlyList(); });
    row->addWidget(m_titleOnly, 0, Qt::AlignVCenter);
    m_badge = new CountCapsule(m_header);
    m_badge->setObjectName(QStringLiteral("unreadBadge"));
    m_badge->setFont(systemFont(12, QFont::Bold));
    m_badge->setContentsMargins(7, 2, 7, 2);
    m_badge->setAlignment(Qt::AlignCenter);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    column->addWidget(m_header);

    // Draws nothing itself; it reserves one pixel, and paintEvent() draws the line at its
    // position.
    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    column->addWidget(m_divider);

    m_body = new QStackedWidget(this);
    auto *emptyHost = new QWidget(m_body);
    auto *emptyColumn = new QVBoxLayout(emptyHost);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_empty = new QLabel(QStringLiteral("Inbox empty"), emptyHost);
    m_empty->setObjectName(QStringLiteral("inboxEmpty"));
    m_empty->setFont(systemFont(14, QFont::Normal));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(100);
    emptyColumn->addWidget(m_empty);
    emptyColumn->addStretch(1);
    // The empty notice must be added first and the list second, because setCluster() picks the
    // page by index, 0 or 1.
    m_body->addWidget(emptyHost);
    m_list = new ClusterBlockList(store, *m_model, *clicks);
    m_scroll = new ClusterScrollList(m_list, m_body);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    // Set before setCluster(), whose refresh() would otherwise compare the switch with a value
    // that was never read from the store.
    m_shownTitleOnly = store.titleOnlyList();
    setCluster(cluster);
}

ClusterAccountColumn::~ClusterAccountColumn() = default;

QColor ClusterAccountColumn::accountColour() const
{
    return clusterAccountColour(m_cluster.account);
}

QColor ClusterAccountColumn::shadowColour() const
{
    return withOpacity(accountColour(), m_focused ? 0.22 : 0.12);
}

bool ClusterAccountColumn::showsList() const
{
    return m_body->currentWidget() == m_scroll;
}

void ClusterAccountColumn::setCluster(const InboxClusterSnapshot &cluster)
{
    // Stored first, since refresh() at the end takes the account's colour from m_cluster.
    m_cluster = cluster;
    m_name->setText(cluster.account.displayName);
    m_email->setText(cluster.account.email);
    m_model->setMessages(cluster.messages);
    m_body->setCurrentIndex(cluster.messages.isEmpty() ? 0 : 1);
    m_badge->setText(QString::number(cluster.unreadCount));
    // With nothing unread the badge is hidden instead of showing 0.
    m_badge->setVisible(cluster.unreadCount >= 1);
    refresh();
}

void ClusterAccountColumn::refresh()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // ColourDot is known only inside this source file, hence the cast; m_dot is set once, in the
    // constructor, to such a dot.
    static_cast<ColourDot *>(m_dot)->setColour(accountColour());
    setClusterLabelColour(m_name, palette.text);
    setClusterLabelColour(m_email, palette.muted);
    setClusterLabelColour(m_badge, palette.accent);
    setClusterLabelColour(m_empty, palette.muted);
    const bool titleOnly = m_store.titleOnlyList();
    m_titleOnly->setActive(titleOnly);
    m_titleOnly->setToolTip(titleOnly ? QStringLiteral("Show preview lines under each sender")
                                      : QStringLiteral("Show sender names only"));
    // Rows are laid out again only when the switch really changed since the last call; other
    // refreshes just repaint.
    if (titleOnly != m_shownTitleOnly) {
        m_shownTitleOnly = titleOnly;
        m_list->followRowSwitch();
    }
    m_list->viewport()->update();
    update();
}

void ClusterAccountColumn::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const QColor colour = accountColour();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for the outline, whose widest pen of 1.5 reaches 0.75 beyond the
    // path and would be cut off at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(shape, withOpacity(palette.surface, 0.92));
    // The band follows the card's rounded top; a clip path would cost a mask over the whole card.
    QPainterPath band;
    // QRect::bottom() is the last row inside the rectangle, so 1 is added: a header 60 high from
    // the top has bottom 59 and needs a band of 60.
    band.addRect(QRectF(0, 0, width(), m_header->geometry().bottom() + 1));
    painter.fillPath(shape.intersected(band), withOpacity(colour, 0.08));
    painter.fillRect(QRectF(frame.left(), m_divider->geometry().top(), frame.width(), 1), withOpacity(palette.border, 0.35));
    // The outline comes last so that it lies over the surface, the header tint and the ends of the
    // divider.
    painter.setPen(QPen(withOpacity(colour, m_focused ? 0.55 : 0.28), m_focused ? 1.5 : 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace tavix
