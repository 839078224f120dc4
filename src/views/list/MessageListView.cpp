/*
 * Builds the message list pane and keeps it in step with the store. Store changes arrive by two
 * paths: the model resets or repaints its rows and then triggers refresh(), while status,
 * selection, preference and account changes are gathered by m_refreshLater. refresh() derives the
 * header, banner and content again from the store, so handlers for clicks, keys and menus mostly
 * just call the store or its engines. The row list handles the mouse and never takes the focus;
 * the pane itself takes the keys.
 */
#include "views/list/MessageListView.h"

#include "core/model/AppLayoutMode.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/features/FeatureEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/InputControls.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/MessageListHeaderIcon.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/StoreTasks.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/list/InboxFocusToggle.h"
#include "views/list/MessageListKeys.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageRowDelegate.h"
#include "views/list/SyncErrorBanner.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavix {

namespace {

void setStyledColour(QLabel *label, const QColor &colour)
{
    // HexArgb keeps the colour's opacity, as in "#80ffffff"; the default name() would drop it.
    label->setStyleSheet(QStringLiteral("color: %1").arg(colour.name(QColor::HexArgb)));
}

QLabel *makeLabel(double size, int weight, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    return label;
}

// The header's title and subtitle: one line each, cut with an ellipsis when the header is narrow.
QLabel *makeHeaderLine(double size, int weight, QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    // The subtitle can hold an account's display name; as plain text a "<" in it is shown and not
    // read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    return label;
}

} // namespace

// --- The row list ------------------------------------------------------------------------------

MessageRowList::MessageRowList(MailStore &store, MessageListModel &model, QWidget *parent)
    : QListView(parent), m_store(store), m_model(model), m_delegate(new MessageRowDelegate(store, model, this))
{
    setModel(&m_model);
    setItemDelegate(m_delegate);
    // Every row of one layout has one height, so 50,000 rows are laid out without asking each.
    setUniformItemSizes(true);
    // The selection lives in the store, so the view keeps none of its own; the model's flags leave
    // out selectable to match.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The scroll bar then counts in pixels, which is the unit of the single step below and of the
    // position the pane saves around a reset.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    applySlimScrollBars(this);
    // Without tracking, moves would arrive only while a button is held, and the hovered row would
    // not follow the pointer.
    setMouseTracking(true);
    // With the focus here QListView would handle the arrows and typed letters itself, and they
    // would not reach the pane's keyPressEvent().
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    verticalScrollBar()->setSingleStep(24);
    followRowSwitches();
}

// Runs once at construction and again on every preference change. With uniform item sizes the view
// works from one measured row, so rows would keep their old height without the new layout.
void MessageRowList::followRowSwitches()
{
    const int padding = m_store.titleOnlyList() ? 2 : 4;
    setViewportMargins(0, padding, 0, padding);
    // Row height follows the density and the title-only switch.
    doItemsLayout();
    viewport()->update();
}

// Returns a reference to the one function shared by all lists, so assigning to it replaces how a
// drag starts everywhere.
std::function<void(QWidget *, const QString &)> &MessageRowList::dragStarter()
{
    static std::function<void(QWidget *, const QString &)> start = &InAppDrag::startMessageDrag;
    return start;
}

// In viewport coordinates, as are the mouse positions it is compared with. A row outside the model
// has an invalid index and gives an empty rectangle.
QRect MessageRowList::rowRect(int row) const
{
    return visualRect(m_model.index(row));
}

// -1 means no row, which is also what indexAt() leads to over empty space. Only the two rows
// concerned are repainted: going from row 3 to -1 updates row 3 alone.
void MessageRowList::setHoveredRow(int row)
{
    if (row == m_delegate->hoveredRow())
        return;
    const int before = m_delegate->hoveredRow();
    m_delegate->setHoveredRow(row);
    for (const int changed : {before, row})
        if (changed >= 0)
            viewport()->update(rowRect(changed));
}

// Takes one press on a row and acts by the part that was hit. The footer has to be settled first,
// because it has no message and would end at the null check below.
void MessageRowList::pressRow(int row, const QPoint &pos, Qt::KeyboardModifiers modifiers, int clickCount)
{
    const MessageRowHit hit = m_delegate->hit(row, rowRect(row), pos);
    if (hit.part == MessageRowHit::Part::footer) {
        // Further presses during a load are swallowed, so they start no second one.
        if (!m_store.isLoadingMore())
            StoreTasks::loadOlderMessages(m_store);
        return;
    }
    // Null when the store has dropped the row but the model's reset, due at the end of the turn,
    // has not come yet.
    const MailMessage *message = m_model.message(row);
    if (!message)
        return;
    // Kept as a copy, because the pointer refers to rows that the model or the store may replace,
    // while the id is still needed when a drag starts later.
    const QString id = message->id;
    switch (hit.part) {
    case MessageRowHit::Part::toggle:
        m_store.toggleMultiSelection(id);
        return;
    case MessageRowHit::Part::action:
        // A delete that would remove the mail for good is confirmed, as in the context menu.
        if (*hit.action == QuickAction::deleteMessage)
            MessageContextMenu::deleteAsking(m_store, {id});
        else
            m_store.featureEngine().performQuickAction(*hit.action, *message);
        return;
    case MessageRowHit::Part::body:
        // Only a press on the body arms a drag; after a press on the toggle, an action or the
        // footer m_pressedId stays empty.
        m_pressedId = id;
        m_pressPos = pos;
        m_store.handleMessageClick(id, clickCount,
                                   {modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier)});
        return;
    default:
        return;
    }
}

// Does not call QListView, so the view's own press handling stays out of it. Any new press first
// drops a drag that was armed, and buttons other than the left are passed on to the parent.
void MessageRowList::mousePressEvent(QMouseEvent *event)
{
    m_pressedId.clear();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const int row = indexAt(event->position().toPoint()).row();
    if (row >= 0)
        pressRow(row, event->position().toPoint(), event->modifiers(), 1);
}

// Qt sends press, release, double click, release, so a double click on a body reaches the store
// with a count of 1 and then 2. On the toggle both count as single presses, and the row is toggled
// twice.
void MessageRowList::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    const int row = indexAt(event->position().toPoint()).row();
    if (row < 0)
        return;
    // Only the row body opens a window; a quick double press of a button acts twice.
    const MessageRowHit hit = m_delegate->hit(row, rowRect(row), event->position().toPoint());
    pressRow(row, event->position().toPoint(), event->modifiers(), hit.part == MessageRowHit::Part::body ? 2 : 1);
}

void MessageRowList::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The distance is the sum of both directions: with a start distance of 10, moving 6 across and
    // 4 down is enough. Shorter moves fall through and only update the hover.
    if (!m_pressedId.isEmpty() && event->buttons().testFlag(Qt::LeftButton)
        && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Emptied before the drag starts, so later moves of the same press cannot start another.
        const QString id = std::exchange(m_pressedId, {});
        dragStarter()(viewport(), id);
        return;
    }
    setHoveredRow(indexAt(pos).row());
}

void MessageRowList::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressedId.clear();
    event->accept();
}

// No move event follows once the pointer has left, so the last row would stay highlighted without
// this.
void MessageRowList::leaveEvent(QEvent *event)
{
    setHoveredRow(-1);
    QListView::leaveEvent(event);
}

// The footer and the space below the rows have no message; the ignored event goes on to the
// parents, where the pane answers only over its header.
void MessageRowList::contextMenuEvent(QContextMenuEvent *event)
{
    const MailMessage *message = m_model.message(indexAt(event->pos()).row());
    if (!message) {
        event->ignore();
        return;
    }
    event->accept();
    const std::unique_ptr<QMenu> menu = MessageContextMenu::build(m_store, *message, false, this);
    // exec() returns when the menu has closed, so the local pointer keeps the menu alive for as
    // long as it is needed.
    menu->exec(event->globalPos());
}

// --- The pane ----------------------------------------------------------------------------------

MessageListView::MessageListView(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_model(new MessageListModel(store, this))
{
    // The row list refuses the focus, so a click on a row gives it to the pane, where the single
    // keys are handled.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = makeHeader();
    column->addWidget(m_header);
    column->addWidget(makeSearchRow());

    m_notice = makeLabel(11, QFont::Medium, this);
    m_notice->setText(QStringLiteral("Including server search results"));
    m_notice->setContentsMargins(14, 0, 14, 4);
    column->addWidget(m_notice);

    // The error banner comes and goes here, between the search row and the list.
    m_bannerSlot = new QWidget(this);
    auto *bannerColumn = new QVBoxLayout(m_bannerSlot);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_bannerSlot);

    m_content = new QStackedWidget(this);
    m_list = new MessageRowList(store, *m_model, m_content);
    m_content->addWidget(m_list);
    // This host must be the second widget of the stack: emptyState() and refreshContent() ask for
    // it as widget(1).
    auto *emptyHost = new QWidget(m_content);
    new QVBoxLayout(emptyHost);
    m_content->addWidget(emptyHost);
    // While start-up still reads the cached mail an empty list says nothing about the folder.
    m_placeholder = new QWidget(m_content);
    m_placeholder->setObjectName(QStringLiteral("listPlaceholder"));
    m_content->addWidget(m_placeholder);
    column->addWidget(m_content, 1);

    // A reset keeps the scroll position unless another mailbox is shown.
    auto scrollBefore = std::make_shared<int>(0);
    // The position has to be read before the reset, because the view drops its layout during it.
    // Both handlers share the one number.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this, scrollBefore] { *scrollBefore = m_list->verticalScrollBar()->value(); });
    // Runs after the reset. The current widget is tested before refresh(), which may switch it: a
    // list that returns after the empty state starts at the top, while new mail in a mailbox
    // scrolled to 480 leaves it at 480, or at the new end if the list became shorter.
    connect(m_model, &MessageListModel::rowsReplaced, this, [this, scrollBefore] {
        const QString identity = MessageListTexts::mailboxListIdentity(m_store);
        if (identity == m_identity && m_content->currentWidget() == m_list)
            m_list->verticalScrollBar()->setValue(*scrollBefore);
        else
            m_list->scrollToTop();
        m_identity = identity;
        refresh();
    });
    connect(m_model, &MessageListModel::rowsRepainted, this, &MessageListView::refresh);
    // Only preferencesChanged is unknown to the model; the others also schedule the model's own
    // refresh, whose signals run refresh() as well.
    for (auto signal : {&MailStore::statusChanged, &MailStore::selectionChanged, &MailStore::preferencesChanged,
                        &MailStore::accountsChanged})
        connect(&m_store, signal, this, [this] { m_refreshLater.schedule(); });
    connect(&m_store, &MailStore::preferencesChanged, m_list, &MessageRowList::followRowSwitches);
    // Set before the first reset can come, so that reset is not mistaken for a change of mailbox.
    // The refresh() after it needs every widget made above.
    m_identity = MessageListTexts::mailboxListIdentity(m_store);
    refresh();
}

MessageListView::~MessageListView() = default;

// The name serves as object name and as key in m_buttons, so it must be unique: a second button
// with the same name would take the first one's place in the lookup.
MessageListHeaderIcon *MessageListView::addButton(const QString &name, const QString &symbol, std::function<void()> action)
{
    auto *button = new MessageListHeaderIcon(symbol, this);
    button->setObjectName(name);
    button->setAction(std::move(action));
    m_buttons.insert(name, button);
    return button;
}

// Null for an unknown name. refreshHeader() uses the result unchecked, so each name it asks for
// must have been added by makeHeader() or makeSearchRow().
MessageListHeaderIcon *MessageListView::button(const QString &name) const
{
    return m_buttons.value(name);
}

// Creates the widgets once; symbols, active marks and visibility follow in refreshHeader(). That
// is why the quick actions and density buttons start with an empty symbol.
QWidget *MessageListView::makeHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 6);
    row->setSpacing(12);

    // This switch is kept in FeatureSettings and not in the store whose signals the pane follows,
    // so the action refreshes the pane and the rows itself.
    row->addWidget(addButton(QStringLiteral("quickActions"), QString(), [this] {
        FeatureSettings::setQuickActionsEnabled(!FeatureSettings::quickActionsEnabled());
        refresh();
        m_list->viewport()->update();
    }));

    auto *layoutSwitch = new QWidget(header);
    layoutSwitch->setToolTip(QStringLiteral("Standard or inbox cluster layout"));
    auto *segments = new QHBoxLayout(layoutSwitch);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(2);
    // Every mode but standard is named "clusterLayout", so a further mode would need a name of its
    // own here.
    for (const AppLayoutMode mode : allCases<AppLayoutMode>()) {
        const QString name = mode == AppLayoutMode::standard ? QStringLiteral("standardLayout") : QStringLiteral("clusterLayout");
        MessageListHeaderIcon *segment = addButton(name, icon(mode), [this, mode] { m_store.chooseLayoutMode(mode); });
        segment->setToolTip(QStringLiteral("Standard or inbox cluster layout"));
        segments->addWidget(segment);
    }
    row->addWidget(layoutSwitch);

    // The Inbox | Focused switch stands here in the inbox scope.
    m_focusToggle = new InboxFocusToggle(m_store, header);
    m_focusToggle->setObjectName(QStringLiteral("inboxFocusToggle"));
    row->addWidget(m_focusToggle);

    // Stands beside the switch in the same row; refreshHeader() shows exactly one of the two.
    m_titleBlock = new QWidget(header);
    auto *titleRow = new QHBoxLayout(m_titleBlock);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = makeHeaderLine(19, QFont::DemiBold, m_titleBlock);
    m_subtitle = makeHeaderLine(13, QFont::Normal, m_titleBlock);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    titleRow->addLayout(texts);
    row->addWidget(m_titleBlock);
    row->addStretch(1);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    // These three act on a multi-selection and are hidden while it is empty.
    const std::pair<QString, QString> bulk[] = {{QStringLiteral("archive"), QStringLiteral("archivebox")},
                                                {QStringLiteral("delete"), QStringLiteral("trash")},
                                                {QStringLiteral("clear"), QStringLiteral("xmark")}};
    toolbar->addWidget(addButton(bulk[0].first, bulk[0].second, [this] { m_store.actionEngine().bulkArchive(); }));
    // The same call as the list's delete key, so both ask under the same conditions.
    toolbar->addWidget(addButton(bulk[1].first, bulk[1].second,
                                 [this] { MessageContextMenu::deleteAsking(m_store, m_store.selectionTargetIds()); }));
    toolbar->addWidget(addButton(bulk[2].first, bulk[2].second, [this] { m_store.clearMultiSelection(); }));
    button(QStringLiteral("archive"))->setToolTip(QStringLiteral("Archive selected"));
    button(QStringLiteral("delete"))->setToolTip(QStringLiteral("Delete selected"));
    button(QStringLiteral("clear"))->setToolTip(QStringLiteral("Clear selection"));
    toolbar->addWidget(addButton(QStringLiteral("refresh"), QStringLiteral("arrow.clockwise"),
                                 [this] { StoreTasks::sync(m_store); }));
    button(QStringLiteral("refresh"))->setToolTip(QStringLiteral("Refresh inbox"));
    toolbar->addWidget(addButton(QStringLiteral("titleOnly"), QStringLiteral("text.line.first.and.arrowtriangle.forward"),
                                 [this] { m_store.toggleTitleOnlyList(); }));
    toolbar->addWidget(addButton(QStringLiteral("density"), QString(), [this] { m_store.toggleListDensity(); }));
    row->addLayout(toolbar);
    return header;
}

QWidget *MessageListView::makeSearchRow()
{
    auto *searchRow = new QWidget(this);
    auto *row = new QHBoxLayout(searchRow);
    row->setContentsMargins(10, 0, 10, 6);
    row->setSpacing(8);
    m_search = new TavixSearchField(QStringLiteral("Search mail"), true, searchRow);
    m_search->setText(m_store.searchQuery());
    // The text goes to the store only when the field publishes it; refreshHeader() brings changes
    // the other way.
    connect(m_search, &TavixSearchField::textPublished, this, [this](const QString &text) { m_store.setSearchQuery(text); });
    row->addWidget(m_search, 1);
    m_serverSpinner = makeLabel(13, QFont::Medium, searchRow);
    m_serverSpinner->setText(QStringLiteral("\u2026"));
    m_serverSpinner->setToolTip(QStringLiteral("Searching server\u2026"));
    row->addWidget(m_serverSpinner);
    MessageListHeaderIcon *save = addButton(QStringLiteral("saveSearch"), QStringLiteral("bookmark"),
                                            [this] { m_store.featureEngine().saveCurrentSearch(); });
    save->setToolTip(QStringLiteral("Save this search as a smart folder"));
    row->addWidget(save);
    return searchRow;
}

// An empty state built earlier is kept while the list or the placeholder shows, so its existence
// alone does not mean it is visible.
TavixEmptyState *MessageListView::emptyState() const
{
    return m_content->currentWidget() == m_content->widget(1) ? m_empty.data() : nullptr;
}

// Any direct call also drops a run still queued in m_refreshLater, so a turn in which the model
// has already refreshed the pane does not do the work twice.
void MessageListView::refresh()
{
    m_refreshLater.ran();
    refreshHeader();
    refreshBanner();
    refreshContent();
    m_list->viewport()->update();
}

void MessageListView::prepareFirstRows()
{
    // The list may never have been laid out while hidden; the column it shares with the empty
    // state has the width it will show at.
    const int width = m_list->viewport()->width() > 1 ? m_list->viewport()->width() : m_content->width();
    // Computed from the settings and not from rowRect(), so it also works while the list has no
    // rows or no layout.
    const int height = MessageRowGeometry::rowHeight(m_store.listDensity(), m_store.titleOnlyList());
    m_list->delegate().prepareDrawing(QRect(0, 0, width, height), ViewEnvironment::palette(m_list),
                                      m_list->viewport()->devicePixelRatioF());
}

void MessageListView::refreshHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool quick = FeatureSettings::quickActionsEnabled();
    MessageListHeaderIcon *quickButton = button(QStringLiteral("quickActions"));
    quickButton->setSymbol(quick ? QStringLiteral("hand.tap.fill") : QStringLiteral("hand.tap"));
    quickButton->setActive(quick);
    quickButton->setToolTip(quick ? QStringLiteral("Hide the quick actions that appear when hovering a message")
                                  : QStringLiteral("Show quick actions when hovering a message"));
    button(QStringLiteral("standardLayout"))->setActive(m_store.layoutMode() == AppLayoutMode::standard);
    button(QStringLiteral("clusterLayout"))->setActive(m_store.layoutMode() == AppLayoutMode::cluster);

    const bool inboxScope = MessageListTexts::isInboxScope(m_store);
    m_focusToggle->setVisible(inboxScope);
    m_focusToggle->refresh();
    m_titleBlock->setVisible(!inboxScope);
    // In the inbox scope the hidden title block keeps its old texts; they are set again by the
    // first refresh outside it.
    if (!inboxScope) {
        const QString symbol = m_store.listHeaderIcon();
        // The badge gets its symbol when it is built, so a new symbol needs a new badge, while an
        // unchanged one survives the refresh. It goes in at position 0, before the texts.
        if (!m_badge || symbol != m_badgeSymbol) {
            delete m_badge;
            m_badge = new TavixIconBadge(symbol, 36, 16, std::nullopt, m_titleBlock);
            m_badgeSymbol = symbol;
            static_cast<QHBoxLayout *>(m_titleBlock->layout())->insertWidget(0, m_badge);
        }
        m_title->setText(m_store.listHeaderTitle());
        m_subtitle->setText(MessageListTexts::listSubtitle(m_store));
        setStyledColour(m_title, palette.text);
        setStyledColour(m_subtitle, palette.muted);
    }

    // Archive, delete and clear appear with the first message of the multi-selection and go with
    // the last.
    const bool bulk = !m_store.multiSelectedIds().isEmpty();
    for (const char *name : {"archive", "delete", "clear"})
        button(QString::fromLatin1(name))->setVisible(bulk);
    MessageListHeaderIcon *refreshButton = button(QStringLiteral("refresh"));
    refreshButton->setActive(m_store.isSyncing());
    refreshButton->setSymbol(m_store.isSyncing() ? QStringLiteral("progress") : QStringLiteral("arrow.clockwise"));
    MessageListHeaderIcon *titleOnly = button(QStringLiteral("titleOnly"));
    titleOnly->setActive(m_store.titleOnlyList());
    titleOnly->setToolTip(m_store.titleOnlyList() ? QStringLiteral("Show preview lines under each sender")
                                                  : QStringLiteral("Show sender names only"));
    MessageListHeaderIcon *density = button(QStringLiteral("density"));
    density->setSymbol(icon(m_store.listDensity()));
    density->setActive(m_store.listDensity() == MessageListDensity::compact);
    density->setToolTip(helpText(m_store.listDensity()));

    // Takes over a query that was changed elsewhere, such as one cleared by the store. A field
    // whose draft differs from its text is left alone, so a refresh in the middle of typing does
    // not replace what is being typed.
    if (m_search->text() != m_store.searchQuery() && m_search->draft() == m_search->text())
        m_search->setText(m_store.searchQuery());
    m_serverSpinner->setVisible(m_store.isServerSearching());
    button(QStringLiteral("saveSearch"))->setVisible(!m_store.searchQuery().isEmpty());
    // Both tests are needed: once the query is cleared the notice goes, even if the store still
    // counts the server search as active.
    m_notice->setVisible(m_store.serverSearchActive() && !m_store.searchQuery().isEmpty());
    setStyledColour(m_notice, palette.accent);
}

void MessageListView::refreshBanner()
{
    // Demo mail has no server whose problems could be shown.
    const std::optional<QString> &error = m_store.errorMessage();
    // An error with an empty text counts as none, so no blank banner appears.
    const bool shown = error && !error->isEmpty() && !m_store.usingDemoAccounts();
    if (!shown) {
        // Deleting a null banner does nothing, so repeated refreshes without an error are
        // harmless.
        delete m_banner;
        return;
    }
    // A banner already on show only changes its text and keeps its place in the slot.
    if (m_banner) {
        m_banner->setMessage(*error);
        return;
    }
    m_banner = new SyncErrorBanner(*error, QMargins(10, 0, 10, 6), m_bannerSlot);
    m_bannerSlot->layout()->addWidget(m_banner);
}

SyncErrorBanner *MessageListView::errorBanner() const
{
    return m_banner;
}

// The focus may sit on a widget inside the field, so its descendants count as well as the field
// itself.
bool MessageListView::searchFieldFocused() const
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == m_search || m_search->isAncestorOf(focus));
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    // Typing in the search field edits the search; the keys go on to the field.
    const std::optional<MessageListKeyCommand> command = MessageListKeys::command(event->key(), event->text());
    // Keys left to QWidget are ignored there and travel on to the parent widget.
    if (!command || searchFieldFocused()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when perform() finds nothing to act on, so a list key does not reach the
    // window behind the pane.
    event->accept();
    MessageListKeys::perform(m_store, *command);
}

// Chooses one of the three pages: rows if there are any, then the placeholder while saved mail is
// awaited, then the empty state.
void MessageListView::refreshContent()
{
    // Counts messages and not model rows: the footer is a row too, and with rowCount() an empty
    // folder that can load more would show a list holding the footer alone.
    if (m_model->messageCount() > 0) {
        m_content->setCurrentWidget(m_list);
        return;
    }
    if (m_store.awaitingSavedMail()) {
        m_content->setCurrentWidget(m_placeholder);
        return;
    }
    const MessageListTexts::EmptyState state = MessageListTexts::emptyState(m_store);
    QWidget *host = m_content->widget(1);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // Refreshes come often, so the view is rebuilt only when its words or the palette differ from
    // what was last built. The palette is part of the test because the view is made for one set of
    // colours.
    if (!m_empty || state != m_emptyShown || palette != m_emptyPalette) {
        delete m_empty;
        m_empty = new TavixEmptyState(state.symbol, state.title, state.message, std::nullopt, {}, host);
        host->layout()->addWidget(m_empty);
        m_emptyShown = state;
        m_emptyPalette = palette;
    }
    m_content->setCurrentWidget(host);
}

// Built anew for each opening, so the entries fit the folder selected at that moment. The test
// looks at the folder alone, so a special view over the inbox offers "Mark All Read" too.
std::unique_ptr<QMenu> MessageListView::makeHeaderMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Refresh"), this, [this] { StoreTasks::sync(m_store); });
    if (m_store.selectedFolder() == MailFolder::inbox || m_store.selectedFolder() == MailFolder::starred)
        menu->addAction(QStringLiteral("Mark All Read"), this,
                        [this] { m_store.actionEngine().markAllReadInCurrentFolder(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Settings\u2026"), this, [this] { m_store.openAppSettings(); });
    return menu;
}

void MessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    // Both the header's geometry and the event's position are in the pane's coordinates. Elsewhere
    // the event goes on to the parent, including one that a row list passed up.
    if (!m_header->geometry().contains(event->pos())) {
        event->ignore();
        return;
    }
    event->accept();
    // The temporary menu lives until the end of this statement, which is after exec() has
    // returned.
    makeHeaderMenu()->exec(event->globalPos());
}

} // namespace tavix
