/*
 * Shows the store's inbox clusters as a row of columns and, while the store holds an expanded
 * message id, covers that row with a layer for one column and the message's reader. Store signals
 * lead to refresh(), which picks the page of the stack, matches the columns to the snapshots in
 * placeColumns() and then updates the layer in followFocus(). The back button and the search field
 * work the other way round: they write to the store, and the screen follows from what the store
 * then holds. Area sizes both the grid and the layer, and the columns and the backdrop share one
 * click sequence.
 */
#include "views/cluster/InboxClusterView.h"

#include "services/actions/ActionEngine.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/cluster/ClusterAccountColumn.h"
#include "views/cluster/ClusterFocusReader.h"
#include "views/cluster/ClusterLayout.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InputControls.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/StoreTasks.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tavix {

namespace {

// Plain text is forced because the subtitle later takes in an account's display name, whose
// characters must show as they are and not be read as markup.
QLabel *makeLabel(double size, int weight, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    return label;
}

// The painter must belong to the columns' parent, since geometry() is in the parent's coordinates.
// Null entries are skipped because the focus layer passes its column even before one exists, and
// hidden ones so that no shadow is left without its column.
void paintColumnShadows(QPainter &painter, const QList<ClusterAccountColumn *> &columns)
{
    for (const ClusterAccountColumn *column : columns) {
        if (column && column->isVisible())
            ClusterLayout::paintSoftShadow(painter, QRectF(column->geometry()), ClusterAccountColumn::cornerRadius,
                                           column->shadowColour(), column->shadowRadius(), column->shadowOffset());
    }
}

} // namespace

// --- The grid -----------------------------------------------------------------------------------

// The row of columns; it paints their shadows behind them.
class InboxClusterView::Grid : public QWidget {
public:
    explicit Grid(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("clusterGrid")); }
    // A copy of the view's m_columns, set by placeColumns(). The grid only places these columns
    // and paints their shadows; the view creates and deletes them.
    QList<ClusterAccountColumn *> columns;

    // Places the columns from the left, `width` wide and `height` tall, and takes the size they
    // need with their padding.
    void place(double width, double height)
    {
        double x = ClusterLayout::horizontalPadding;
        for (ClusterAccountColumn *column : std::as_const(columns)) {
            column->setGeometry(QRectF(x, 0, width, height).toRect());
            x += width + ClusterLayout::columnSpacing;
        }
        // After the loop x lies one spacing beyond the last column, so that spacing is taken back
        // before the right padding is added. With a padding of 20, a spacing of 10 and two columns
        // of 300, for example, x ends at 640, used is 630 and the grid becomes 650 wide. Without
        // columns only the right padding is left.
        const double used = columns.isEmpty() ? 0 : x - ClusterLayout::columnSpacing;
        // Rounded up so that a fractional size does not cut off the last pixel. The size is fixed
        // because the scroll area leaves its widget's size alone.
        setFixedSize(int(std::ceil(used + ClusterLayout::horizontalPadding)),
                     int(std::ceil(height + ClusterLayout::bottomPadding)));
    }

protected:
    // A column cannot paint outside its own rectangle, so its parent draws the shadow. Children
    // are painted after their parent and so cover the part beneath them.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintColumnShadows(painter, columns);
    }
};

// --- The focus layout ---------------------------------------------------------------------------

// The dimmed backdrop over the grid, which takes every click meant for it, with the focused
// column and the reader on top.
class InboxClusterView::FocusLayer : public QWidget {
public:
    FocusLayer(MailStore &store, ClusterClickSequence &clicks, QWidget *parent)
        : QWidget(parent), m_store(store), m_clicks(clicks)
    {
        setObjectName(QStringLiteral("clusterFocusLayer"));
    }

    // Both stay null until present() first needs them; after that they are hidden and reused, not
    // deleted. They are children of this layer, which therefore owns them.
    ClusterAccountColumn *column = nullptr;
    ClusterFocusReader *reader = nullptr;

    // Shows whatever it is given and hides the rest: a message without a cluster gives a reader
    // alone, and with neither only the backdrop remains.
    void present(const std::optional<InboxClusterSnapshot> &cluster, const std::optional<MailMessage> &message,
              const std::optional<MailAccount> &account)
    {
        if (cluster) {
            if (!column)
                column = new ClusterAccountColumn(m_store, *cluster, true, &m_clicks, this);
            else
                column->setCluster(*cluster);
            column->show();
        } else if (column) {
            column->hide();
        }
        if (message) {
            if (!reader)
                reader = new ClusterFocusReader(m_store, this);
            reader->setMessage(*message, account);
            reader->show();
        } else if (reader) {
            reader->hide();
        }
        // Comes after the show and hide calls, because place() goes by the column's visibility to
        // decide where the reader starts.
        place();
        update();
    }

    void place()
    {
        const double w = width();
        const double h = std::max(0.0, height() - ClusterLayout::bottomPadding);
        double x = ClusterLayout::horizontalPadding;
        // isVisibleTo() asks whether the column would show if the layer did. isVisible() would be
        // false here while the layer itself is still hidden, as it is when followFocus() calls
        // present() before show().
        if (column && column->isVisibleTo(this)) {
            const double columnWidth = ClusterLayout::focusListWidth(w);
            column->setGeometry(QRectF(x, 0, columnWidth, h).toRect());
            x += columnWidth + ClusterLayout::focusReaderSpacing;
        }
        // The reader takes the width left between x and the right padding. With a width of 1000, a
        // padding of 20 and x at 400 it gets 580; a window too narrow for that gives 0, not a
        // negative width.
        if (reader)
            reader->setGeometry(QRectF(x, 0, std::max(0.0, w - ClusterLayout::horizontalPadding - x), h).toRect());
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(palette.background, ClusterLayout::backdropOpacity));
        // The list may hold a null pointer when no column was ever made; paintColumnShadows()
        // skips it.
        paintColumnShadows(painter, {column});
        if (reader && reader->isVisibleTo(this))
            ClusterLayout::paintSoftShadow(painter, QRectF(reader->geometry()), ClusterFocusReader::cornerRadius,
                                           withOpacity(QColor(Qt::black), 0.14), 20, QPointF(0, 6));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press keeps Qt from offering it to the parent widgets.
        event->accept();
        if (event->button() == Qt::LeftButton)
            m_clicks.otherPressed(event->globalPosition().toPoint(), event->timestamp());
    }

    // Qt delivers the second press of a double-click here instead of to mousePressEvent(), so it
    // has to be passed on separately.
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton)
            m_clicks.doubleClicked(std::nullopt, event->globalPosition().toPoint());
    }

private:
    MailStore &m_store;
    ClusterClickSequence &m_clicks;
};

// --- The cluster area ---------------------------------------------------------------------------

class InboxClusterView::Area : public QWidget {
public:
    // The grid starts as a direct child and the scroller stays hidden until setScrolls(true). The
    // focus layer is created last, which puts it above its siblings.
    Area(MailStore &store, ClusterClickSequence &clicks, QWidget *parent)
        : QWidget(parent), grid(new Grid(this)), scroller(new QScrollArea(this)), focus(new FocusLayer(store, clicks, this))
    {
        setObjectName(QStringLiteral("clusterArea"));
        scroller->setObjectName(QStringLiteral("clusterGridScroller"));
        scroller->setFrameShape(QFrame::NoFrame);
        // Grid::place() fixes the grid's size itself; a resizable widget would be stretched to the
        // viewport instead.
        scroller->setWidgetResizable(false);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroller->viewport()->setAutoFillBackground(false);
        applySlimScrollBars(scroller);
        scroller->hide();
        focus->hide();
    }

    Grid *grid;
    QScrollArea *scroller;
    FocusLayer *focus;
    bool scrolls = false;

    void setScrolls(bool on)
    {
        // The flag alone is not enough: the grid's actual parent is compared too, so the call
        // returns early only if the widgets really are in the wanted arrangement. This spares
        // reparenting the grid at each refresh.
        if (on == scrolls && (on ? scroller->widget() == grid : grid->parentWidget() == this))
            return;
        scrolls = on;
        if (on) {
            // setWidget() reparents the grid into the viewport, and the scroll area owns it from
            // then on.
            scroller->setWidget(grid);
            scroller->show();
        } else {
            // takeWidget() hands ownership back before the grid becomes a direct child again.
            // Reparenting hides a widget, hence the show() that follows.
            if (scroller->widget() == grid)
                scroller->takeWidget();
            grid->setParent(this);
            grid->show();
            scroller->hide();
        }
        grid->show();
        // A reparented grid or a newly shown scroller could otherwise end up above the backdrop.
        focus->raise();
    }

    void place()
    {
        const double w = width();
        const double h = height();
        const qsizetype n = grid->columns.size();
        const double columnWidth = ClusterLayout::columnWidth(n, w);
        if (scrolls) {
            scroller->setGeometry(rect());
            // The viewport is lower than the area while a horizontal scroll bar takes up room, so
            // the columns are measured against it. The scroller's geometry must be set before
            // this; a viewport without height falls back to the area's own.
            const double viewportHeight = scroller->viewport()->height() > 0 ? scroller->viewport()->height() : h;
            grid->place(columnWidth, ClusterLayout::columnHeight(viewportHeight));
        } else {
            grid->place(columnWidth, ClusterLayout::columnHeight(h));
            // While it was in the scroller the grid may have been shifted sideways, so its
            // position is reset.
            grid->move(0, 0);
        }
        focus->setGeometry(rect());
        // Called explicitly because Qt puts off the resize event of a hidden widget until it is
        // shown, and an unchanged size sends none.
        focus->place();
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
};

// --- The view -----------------------------------------------------------------------------------

InboxClusterView::InboxClusterView(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_clicks(std::make_unique<ClusterClickSequence>(store))
{
    setObjectName(QStringLiteral("inboxCluster"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(makeSearchRow());

    m_body = new QStackedWidget(this);
    m_empty = new TavixEmptyState(QStringLiteral("tray.fill"), QStringLiteral("No accounts yet"),
                                  QStringLiteral("Add an account to see clustered inboxes here."), std::nullopt, {},
                                  m_body);
    m_empty->setObjectName(QStringLiteral("clusterEmptyState"));
    m_body->addWidget(m_empty);
    // The layer keeps a reference to the click sequence, and the grid's columns get a pointer to
    // the same object, so presses on the columns and on the backdrop reach one place.
    m_area = new Area(store, *m_clicks, m_body);
    m_body->addWidget(m_area);
    column->addWidget(m_body, 1);

    // These signals only schedule a refresh, so several changes in one turn lead to one reading of
    // the store.
    for (auto signal : {&MailStore::accountsChanged, &MailStore::messagesChanged, &MailStore::selectionChanged,
                        &MailStore::statusChanged, &MailStore::inboxClusterEpochChanged,
                        &MailStore::clusterChromeRevisionChanged})
        connect(&m_store, signal, this, [this] { m_refreshLater.schedule(); });
    // A second, immediate reaction to the same signal: only the reader's attachments are renewed.
    // The test against this view also rules out a reader on the stack's page that is not current.
    connect(&m_store, &MailStore::statusChanged, this, [this] {
        if (ClusterFocusReader *reader = focusReader(); reader && reader->isVisibleTo(this))
            reader->refreshAttachments();
    });
    // The window hands down its new palette in its own answer to the same signal, so this waits
    // for that to happen first.
    connect(&m_store, &MailStore::preferencesChanged, this, &InboxClusterView::restyle, Qt::QueuedConnection);
    // The view is not visible yet, so this only marks it stale; showEvent() does the first real
    // reading.
    refresh();
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the full type of
// ClusterClickSequence, which the header only declares.
InboxClusterView::~InboxClusterView() = default;

QWidget *InboxClusterView::makeHeader()
{
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("clusterHeader"));
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(24, 12, 24, 10);
    row->setSpacing(12);
    row->addWidget(new TavixIconBadge(QStringLiteral("circle.grid.2x2.fill"), 38, 17, std::nullopt, m_header),
                   0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title = makeLabel(22, QFont::Bold, m_header);
    m_title->setText(QStringLiteral("Inbox Cluster"));
    m_subtitle = makeLabel(13, QFont::Normal, m_header);
    m_subtitle->setObjectName(QStringLiteral("clusterSubtitle"));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts);
    row->addStretch(1);
    m_back = new TavixToolbarButton(QStringLiteral("Back to grid"), QStringLiteral("square.grid.2x2"), {},
                                    [this] { closeFocusReader(); }, m_header);
    m_back->setObjectName(QStringLiteral("backToGrid"));
    row->addWidget(m_back, 0, Qt::AlignVCenter);
    m_compose = new TavixToolbarButton(QStringLiteral("Compose"), QStringLiteral("square.and.pencil"), {.prominent = true},
                                       [this] { m_store.sendEngine().openCompose(std::nullopt); }, m_header);
    m_compose->setObjectName(QStringLiteral("clusterCompose"));
    row->addWidget(m_compose, 0, Qt::AlignVCenter);
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The temporary unique_ptr lives until the end of the statement, and exec() blocks until the
    // menu closes, so the menu is deleted right after use.
    connect(m_header, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { makeContextMenu()->exec(m_header->mapToGlobal(pos)); });
    return m_header;
}

QWidget *InboxClusterView::makeSearchRow()
{
    m_searchRow = new QWidget(this);
    m_searchRow->setObjectName(QStringLiteral("clusterSearchRow"));
    auto *row = new QHBoxLayout(m_searchRow);
    row->setContentsMargins(24, 0, 24, 10);
    m_search = new TavixSearchField(QStringLiteral("Search mail"), true, m_searchRow);
    row->addWidget(m_search);
    // Typing goes to the store only; refresh() later compares the store's query with the field.
    connect(m_search, &TavixSearchField::textPublished, this, [this](const QString &text) { m_store.setSearchQuery(text); });
    m_searchRow->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_searchRow, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { makeContextMenu()->exec(m_searchRow->mapToGlobal(pos)); });
    return m_searchRow;
}

std::unique_ptr<QMenu> InboxClusterView::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Refresh"), this, [this] { StoreTasks::sync(m_store); });
    // The action works on the current folder, so the inbox must be selected first or another
    // folder's mail would be marked.
    menu->addAction(QStringLiteral("Mark All Read"), this, [this] {
        m_store.selectFolder(MailFolder::inbox);
        m_store.actionEngine().markAllReadInCurrentFolder();
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Settings…"), this, [this] { m_store.openAppSettings(); });
    return menu;
}

void InboxClusterView::closeFocusReader()
{
    // Clearing the expanded id is what ends focus mode; followFocus() then hides the layer. The
    // selection is cleared as well so that no message stays open.
    m_store.setClusterExpandedMessageId(std::nullopt);
    m_store.setSelectedMessageId(std::nullopt);
}

bool InboxClusterView::isFocusMode() const
{
    return m_store.clusterExpandedMessageId().has_value();
}

ClusterAccountColumn *InboxClusterView::focusedColumn() const
{
    // The column outlives focus mode as a hidden widget, so a non-null pointer does not mean it is
    // shown. Both it and the layer must be unhidden; whether the whole view is on screen does not
    // matter.
    ClusterAccountColumn *column = m_area->focus->column;
    return column && m_area->focus->isVisibleTo(m_area) && column->isVisibleTo(m_area->focus) ? column : nullptr;
}

ClusterFocusReader *InboxClusterView::focusReader() const
{
    ClusterFocusReader *reader = m_area->focus->reader;
    return reader && m_area->focus->isVisibleTo(m_area) && reader->isVisibleTo(m_area->focus) ? reader : nullptr;
}

QWidget *InboxClusterView::clusterArea() const
{
    return m_area;
}

QWidget *InboxClusterView::focusLayer() const
{
    return m_area->focus;
}

bool InboxClusterView::gridScrolls() const
{
    return m_area->scrolls;
}

void InboxClusterView::showEvent(QShowEvent *event)
{
    // Qt already counts the widget as visible when this event arrives, so refresh() gets past its
    // visibility test.
    QWidget::showEvent(event);
    // Read before the first painting, so a switch to this layout never shows an old state.
    if (m_stale)
        refresh();
}

void InboxClusterView::refresh()
{
    m_refreshLater.ran();
    // Out of sight the snapshots are not worth building; the next showing reads the store.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    setClusterLabelColour(m_title, palette.text);
    setClusterLabelColour(m_subtitle, palette.muted);
    // Written only when it differs, so a refresh caused by the user's own typing does not reset
    // the field.
    if (m_search->text() != m_store.searchQuery())
        m_search->setText(m_store.searchQuery());

    const QList<InboxClusterSnapshot> &clusters = m_store.inboxClusters();
    if (clusters.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_area);
    }
    // Runs for an empty list too: the old columns are then deleted and the focus layer hidden
    // behind the empty page.
    placeColumns(clusters);
    followFocus(clusters);
}

void InboxClusterView::placeColumns(const QList<InboxClusterSnapshot> &clusters)
{
    Grid *grid = m_area->grid;
    // Columns are matched to clusters by position, not by account. Going from four clusters to two
    // deletes the last two columns, and the first two take on whatever clusters now stand there.
    while (m_columns.size() > clusters.size())
        delete m_columns.takeLast();
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        if (i < m_columns.size()) {
            // A snapshot that shares its rows with the shown one costs a repaint only.
            m_columns[i]->setCluster(clusters[i]);
        } else {
            auto *column = new ClusterAccountColumn(m_store, clusters[i], false, m_clicks.get(), grid);
            column->show();
            m_columns.append(column);
        }
    }
    // The grid's old list may still point at columns deleted above, so it must be replaced before
    // the grid places or paints them again.
    grid->columns = m_columns;
    // Exactly the maximum still fits without scrolling; one more switches to the scroller. The
    // mode has to be set before place(), which reads it.
    m_area->setScrolls(clusters.size() > ClusterLayout::maxVisibleColumns);
    m_area->place();
    // The shadows belong to the grid's own painting, so a change in a column needs the grid
    // repainted as well.
    grid->update();
}

void InboxClusterView::followFocus(const QList<InboxClusterSnapshot> &clusters)
{
    const std::optional<QString> &expanded = m_store.clusterExpandedMessageId();
    const bool focusMode = expanded.has_value();
    m_back->setVisible(focusMode);

    std::optional<MailMessage> message;
    std::optional<MailAccount> account;
    std::optional<InboxClusterSnapshot> active;
    if (focusMode) {
        // The id can name a message the store no longer finds. The view then stays in focus mode
        // with neither column nor reader, the subtitle falls back to the word "account", and the
        // back button remains as the way out.
        message = m_store.message(*expanded);
        if (message) {
            for (const MailAccount &candidate : m_store.displayAccounts()) {
                if (candidate.id == message->accountId) {
                    account = candidate;
                    break;
                }
            }
            // Only the first five accounts stand beside the reader; a later one's message is read
            // without its column.
            const qsizetype visible = std::min<qsizetype>(clusters.size(), ClusterLayout::maxVisibleColumns);
            for (qsizetype i = 0; i < visible; ++i) {
                if (clusters[i].account.id == message->accountId) {
                    active = clusters[i];
                    break;
                }
            }
        }
    }
    const QString accountName = account ? account->displayName : QStringLiteral("account");
    m_subtitle->setText(focusMode ? QStringLiteral("Reading from ") + accountName + QStringLiteral(" · Back returns to all inboxes")
                                  : QStringLiteral("Up to ") + QString::number(ClusterLayout::maxVisibleColumns)
                                        + QStringLiteral(" accounts · scroll each column for more"));

    FocusLayer *layer = m_area->focus;
    if (!focusMode || clusters.isEmpty()) {
        layer->hide();
        return;
    }
    layer->setGeometry(m_area->rect());
    // The contents are filled in and placed while the layer may still be hidden, so it first
    // appears in its final state.
    layer->present(active, message, account);
    layer->show();
    layer->raise();
}

void InboxClusterView::restyle()
{
    // Columns are refreshed directly, since refresh() below returns early while the view is out of
    // sight.
    for (ClusterAccountColumn *column : std::as_const(m_columns))
        column->refresh();
    // The focused column is not in m_columns. It and the reader are reached through the layer's
    // own fields, not focusedColumn() and focusReader(), so that hidden ones take the new colours
    // too.
    if (ClusterAccountColumn *column = m_area->focus->column)
        column->refresh();
    if (ClusterFocusReader *reader = m_area->focus->reader)
        reader->restyle();
    refresh();
    update();
}

} // namespace tavix
