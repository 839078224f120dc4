#include "views/windows/AttachmentHubView.h"

#include "core/model/AttachmentLimits.h"
#include "core/store/AttachmentStore.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/attachments/QuickLookCoordinator.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/SymbolRow.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ToastOverlay.h"
#include "views/kit/ViewEnvironment.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

const QString errorSymbol = QStringLiteral("exclamationmark.triangle.fill");
// Parts of a MIME type that pick a row's picture; compared with their letter case.
const QString pdfTypePart = QStringLiteral("pdf");
const QString zipTypePart = QStringLiteral("zip");
const QString previewSymbol = QStringLiteral("eye");
const QString saveSymbol = QStringLiteral("square.and.arrow.down");

// A row: 16 points in from the sides and 4 from its neighbours; the two buttons 12 apart at its
// trailing edge, 12 after the texts.
constexpr int hubRowSideInset = 16;
constexpr int hubRowTopInset = 4;
constexpr int hubRowGap = 12;
constexpr int hubSpinnerSide = 14;

AttachmentHubView::SaveLocationChooser &saveLocationChooser()
{
    static AttachmentHubView::SaveLocationChooser chooser;
    return chooser;
}

std::optional<QString> askForSaveLocation(QWidget *parent, const QString &suggestedName)
{
    if (const auto &chooser = saveLocationChooser())
        return chooser(parent, suggestedName);
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), suggestedName);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

void showErrorToast(const QString &message)
{
    ToastCenter::shared().show(message, errorSymbol, std::nullopt, ToastCenter::ordinarySeconds, true);
}

// The blanks and tabs at both ends go; line breaks stay, as typed.
QString hubTrimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString hubNeedle(const QString &query)
{
    return hubTrimmedBlanks(query).toLower();
}

SymbolRowLook hubRowLook(const ThemePalette &palette)
{
    SymbolRowLook look;
    look.symbolPoints = 18;
    look.symbolColumn = 30;
    look.gap = hubRowGap;
    look.lineGap = 2;
    look.titleFont = systemFont(13, QFont::Medium);
    look.subtitleFont = systemFont(11, QFont::Normal);
    look.symbolColour = palette.accent;
    look.titleColour = palette.text;
    look.subtitleColour = palette.muted;
    return look;
}

// What the two buttons and the gap between them take at a row's trailing edge.
constexpr int hubTrailingWidth = 2 * AttachmentRowDelegate::buttonSide + hubRowGap;

} // namespace

// --- The rows' model --------------------------------------------------------------------------

int AttachmentHubModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant AttachmentHubModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return entry(index.row()).attachment.filename;
    return {};
}

void AttachmentHubModel::setEntries(QList<AttachmentRef> entries)
{
    QList<Entry> prepared;
    prepared.reserve(entries.size());
    for (AttachmentRef &ref : entries) {
        Entry made{std::move(ref), {}, {}, {}, {}, {}};
        made.id = made.ref.id();
        made.sender = listTitle(made.ref.message);
        made.foldedName = made.ref.attachment.filename.toLower();
        made.foldedSender = made.sender.toLower();
        made.foldedSubject = made.ref.message.subject.toLower();
        prepared.append(std::move(made));
    }
    QList<qsizetype> shown = matching(prepared, m_needle, nullptr);
    // The same files in the same places: only what they show may have changed, and the list keeps
    // its scroll position.
    bool same = shown.size() == m_shown.size();
    for (qsizetype row = 0; same && row < shown.size(); ++row)
        same = prepared[shown[row]].id == m_entries[m_shown[row]].id;
    if (same) {
        m_entries = std::move(prepared);
        m_shown = std::move(shown);
        if (!m_shown.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_shown.size()) - 1));
        return;
    }
    beginResetModel();
    m_entries = std::move(prepared);
    m_shown = std::move(shown);
    endResetModel();
}

QList<qsizetype> AttachmentHubModel::matching(const QList<Entry> &entries, const QString &needle,
                                              const QList<qsizetype> *among)
{
    QList<qsizetype> kept;
    const auto test = [&](qsizetype i) {
        const Entry &e = entries[i];
        if (needle.isEmpty() || e.foldedName.contains(needle) || e.foldedSender.contains(needle)
            || e.foldedSubject.contains(needle))
            kept.append(i);
    };
    if (among) {
        for (const qsizetype i : *among)
            test(i);
    } else {
        kept.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i)
            test(i);
    }
    return kept;
}

void AttachmentHubModel::setQuery(const QString &query)
{
    const QString needle = hubNeedle(query);
    if (needle == m_needle)
        return;
    // Typing on narrows what is shown already; anything else looks at every entry again.
    const bool narrowing = !m_needle.isEmpty() && needle.contains(m_needle);
    QList<qsizetype> kept = matching(m_entries, needle, narrowing ? &m_shown : nullptr);
    m_needle = needle;
    if (kept == m_shown)
        return;
    beginResetModel();
    m_shown = std::move(kept);
    endResetModel();
}

int AttachmentHubModel::rowOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_shown.size(); ++row) {
        if (m_entries[m_shown[row]].id == id)
            return int(row);
    }
    return -1;
}

bool AttachmentHubModel::isBusy(int row) const
{
    return row >= 0 && row < m_shown.size() && m_busy.contains(m_entries[m_shown[row]].id);
}

void AttachmentHubModel::setBusy(const QString &id, bool busy)
{
    if (busy)
        m_busy.insert(id);
    else
        m_busy.remove(id);
    if (const int row = rowOf(id); row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

// --- One row ----------------------------------------------------------------------------------

AttachmentRowDelegate::AttachmentRowDelegate(const AttachmentHubModel &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QSize AttachmentRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const SymbolRowLook look = hubRowLook(ViewEnvironment::palette(option.widget));
    const double content = std::max<double>({symbolRowContentHeight(look, true), double(buttonSide), 22.0});
    return {option.rect.width(), int(std::ceil(content)) + 2 * hubRowTopInset};
}

QRect AttachmentRowDelegate::buttonRect(const QRect &rowRect, Button button)
{
    if (button == Button::none)
        return {};
    const int right = rowRect.right() - hubRowSideInset + 1;
    const int top = rowRect.center().y() - buttonSide / 2 + 1;
    const int left = button == Button::save ? right - buttonSide : right - 2 * buttonSide - hubRowGap;
    return {left, top, buttonSide, buttonSide};
}

AttachmentRowDelegate::Button AttachmentRowDelegate::buttonAt(const QRect &rowRect, const QPoint &point)
{
    for (const Button button : {Button::preview, Button::save}) {
        if (buttonRect(rowRect, button).contains(point))
            return button;
    }
    return Button::none;
}

QString AttachmentRowDelegate::toolTip(Button button)
{
    switch (button) {
    case Button::preview:
        return QStringLiteral("Preview");
    case Button::save:
        return QStringLiteral("Save\u2026");
    case Button::none:
        break;
    }
    return {};
}

void AttachmentRowDelegate::clearPointer()
{
    m_hoverRow = -1;
    m_hover = Button::none;
}

void AttachmentRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.row() >= m_model.rowCount())
        return;
    const int row = index.row();
    const AttachmentRef &entry = m_model.entry(row);
    const ThemePalette &palette = ViewEnvironment::palette(option.widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF content = QRectF(option.rect).adjusted(hubRowSideInset, hubRowTopInset, -hubRowSideInset, -hubRowTopInset);
    const QRectF texts = content.adjusted(0, 0, -(hubTrailingWidth + hubRowGap), 0);
    paintSymbolRow(*painter, texts, hubRowLook(palette), AttachmentHubView::icon(entry.attachment),
                   entry.attachment.filename, AttachmentHubView::detailLine(entry, m_model.senderText(row)));

    if (m_model.isBusy(row)) {
        // A small indeterminate spinner where the buttons were.
        const QRectF arc(content.right() - hubSpinnerSide, content.center().y() - hubSpinnerSide / 2.0, hubSpinnerSide,
                         hubSpinnerSide);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(withOpacity(palette.subtext, 0.25), 2));
        painter->drawEllipse(arc.adjusted(1, 1, -1, -1));
        painter->setPen(QPen(palette.subtext, 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawArc(arc.adjusted(1, 1, -1, -1), -m_spinnerAngle * 16, 100 * 16);
    } else {
        const bool keyed = (option.state & QStyle::State_HasFocus) && m_keyButton != Button::none;
        for (const Button button : {Button::preview, Button::save}) {
            const QRectF face = QRectF(buttonRect(option.rect, button));
            const bool down = m_pressedRow == row && m_pressed == button;
            const bool hovered = m_hoverRow == row && m_hover == button;
            if (down || hovered) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(withOpacity(palette.text, down ? 0.16 : 0.08));
                painter->drawRoundedRect(face, 5, 5);
            }
            if (keyed && m_keyButton == button) {
                painter->setBrush(Qt::NoBrush);
                painter->setPen(QPen(withOpacity(palette.accent, 0.8), 1.5));
                painter->drawRoundedRect(face.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
            }
            const double icon = 16;
            paintSymbolIcon(*painter,
                            QRectF(face.center().x() - icon / 2, face.center().y() - icon / 2, icon, icon),
                            button == Button::preview ? previewSymbol : saveSymbol, palette.subtext);
        }
    }
    painter->restore();
}

bool AttachmentRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    const int row = index.row();
    if (row >= m_model.rowCount())
        return false;
    const auto under = [&](QEvent *mouse) {
        if (m_model.isBusy(row))
            return Button::none;
        return buttonAt(option.rect, static_cast<QMouseEvent *>(mouse)->position().toPoint());
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            return false;
        if (const Button button = under(event); button != Button::none) {
            m_pressedRow = row;
            m_pressed = button;
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease: {
        const Button pressed = std::exchange(m_pressed, Button::none);
        const bool wasHere = std::exchange(m_pressedRow, -1) == row;
        // A button acts when the mouse goes up over the button it went down on, as a push button does.
        if (wasHere && pressed != Button::none && under(event) == pressed) {
            Q_EMIT buttonClicked(row, pressed);
            return true;
        }
        return wasHere && pressed != Button::none;
    }
    default:
        return false;
    }
}

bool AttachmentRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || index.row() >= m_model.rowCount())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Button button = m_model.isBusy(index.row()) ? Button::none : buttonAt(option.rect, event->pos());
    if (button == Button::none) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(event->globalPos(), toolTip(button), view, buttonRect(option.rect, button));
    return true;
}

// --- The sheet --------------------------------------------------------------------------------

AttachmentHubView::AttachmentHubView(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    QVBoxLayout *column = setUpSheet(this, QStringLiteral("attachmentHubSheet"), QStringLiteral("Attachments"),
                                     QSize(sheetWidth, sheetHeight), parent);
    const ThemePalette &palette = ViewEnvironment::palette(parent);

    m_done = addTitleAndDoneHeader(column, this, QStringLiteral("Attachments"), systemFont(17, QFont::DemiBold), palette.text,
                                   QStringLiteral("attachmentHubDone"));

    auto *searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(16, 0, 16, 0);
    auto *searchBox = new QFrame(this);
    searchBox->setObjectName(QStringLiteral("attachmentSearchBox"));
    searchBox->setStyleSheet(QStringLiteral("#attachmentSearchBox { background: %1; border-radius: 8px; }")
                                 .arg(palette.background.name(QColor::HexArgb)));
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 10, 10, 10);
    searchRow->setSpacing(8);
    searchRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 13, palette.muted, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("attachmentSearch"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search attachments\u2026"));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(palette.text.name()));
    searchRow->addWidget(m_search, 1);
    searchOuter->addWidget(searchBox);
    column->addLayout(searchOuter);

    m_empty = makeEmptyState();
    column->addWidget(m_empty, 1);

    m_listHost = new QWidget(this);
    auto *listMargin = new QVBoxLayout(m_listHost);
    listMargin->setContentsMargins(0, 8, 0, 8);
    m_list = new QListView(m_listHost);
    m_list->setObjectName(QStringLiteral("attachmentHubList"));
    preparePaintedRowList(m_list);
    // Reached by Tab, as the rows' buttons were; a click on a button leaves the focus where it is.
    m_list->setFocusPolicy(Qt::TabFocus);
    m_list->setMouseTracking(true);
    m_list->setModel(&m_model);
    m_delegate = new AttachmentRowDelegate(m_model, m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_delegate, &AttachmentRowDelegate::buttonClicked, this, &AttachmentHubView::press);
    listMargin->addWidget(m_list);
    column->addWidget(m_listHost, 1);

    // A busy row turns its spinner; the timer runs only while one is busy.
    m_spinner = new QTimer(this);
    m_spinner->setInterval(50);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        m_delegate->setSpinnerAngle(m_spinnerAngle);
        m_list->viewport()->update();
    });

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_model.setQuery(text);
        showFiltered();
    });
    // New mail, downloads and moves change the list; a sync's many changes make one reload, after
    // the turn that made them (a click's own change waits for its end).
    connect(&m_store, &MailState::messagesChanged, this, [this] {
        if (std::exchange(m_reloadPending, true))
            return;
        QTimer::singleShot(0, this, [this] {
            m_reloadPending = false;
            reload();
        });
    });
    reload();
    m_search->setFocus();
    // A sheet lies over the window's toasts: what a press here says is drawn on the sheet too.
    m_toasts = new ToastOverlay(ToastCenter::shared(), this);
}

QWidget *AttachmentHubView::makeEmptyState()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("attachmentHubEmpty"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("paperclip"), 40, palette.muted, empty), 0, Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("No attachments found"), systemFont(14, QFont::Normal), palette.subtext, empty),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

void AttachmentHubView::setSaveLocationChooser(SaveLocationChooser chooser)
{
    saveLocationChooser() = std::move(chooser);
}

QString AttachmentHubView::icon(const MailAttachment &attachment)
{
    if (attachment.mimeType.contains(pdfTypePart))
        return QStringLiteral("doc.richtext.fill");
    if (attachment.isImage())
        return QStringLiteral("photo.fill");
    if (attachment.mimeType.contains(zipTypePart))
        return QStringLiteral("doc.zipper");
    return QStringLiteral("doc.fill");
}

QString AttachmentHubView::detailLine(const AttachmentRef &entry, const QString &sender)
{
    return sender + QStringLiteral(" \u00B7 ") + AttachmentLimits::formattedSize(entry.attachment.size)
        + QStringLiteral(" \u00B7 ") + MomentText::mediumDate(entry.message.date, Calendar::current());
}

void AttachmentHubView::reload()
{
    m_model.setEntries(m_store.allAttachments());
    showFiltered();
}

void AttachmentHubView::showFiltered()
{
    const bool empty = m_model.rowCount() == 0;
    m_empty->setVisible(empty);
    m_listHost->setVisible(!empty);
}

bool AttachmentHubView::showsEmptyState() const
{
    return !m_empty->isHidden();
}

QStringList AttachmentHubView::shownIds() const
{
    QStringList ids;
    for (int row = 0; row < m_model.rowCount(); ++row)
        ids.append(m_model.entry(row).id());
    return ids;
}

QString AttachmentHubView::filenameText(int row) const
{
    return m_model.entry(row).attachment.filename;
}

QString AttachmentHubView::detailText(int row) const
{
    return detailLine(m_model.entry(row), m_model.senderText(row));
}

QString AttachmentHubView::iconName(int row) const
{
    return icon(m_model.entry(row).attachment);
}

QRect AttachmentHubView::buttonRect(int row, RowButton button) const
{
    if (row < 0 || row >= m_model.rowCount() || m_model.isBusy(row))
        return {};
    const QModelIndex index = m_model.index(row);
    m_list->scrollTo(index);
    return AttachmentRowDelegate::buttonRect(m_list->visualRect(index), button);
}

QString AttachmentHubView::toolTipAt(const QPoint &point) const
{
    const QModelIndex index = m_list->indexAt(point);
    if (!index.isValid() || m_model.isBusy(index.row()))
        return {};
    return AttachmentRowDelegate::toolTip(AttachmentRowDelegate::buttonAt(m_list->visualRect(index), point));
}

bool AttachmentHubView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport()) {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) {
            // The hovered button lights up, as a flat tool button does.
            m_delegate->clearPointer();
            if (event->type() == QEvent::MouseMove) {
                const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
                const QModelIndex index = m_list->indexAt(at);
                if (index.isValid() && !m_model.isBusy(index.row()))
                    m_delegate->setHover(index.row(),
                                         AttachmentRowDelegate::buttonAt(m_list->visualRect(index), at));
            }
            m_list->viewport()->update();
        }
        return false;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // The keyboard stands on one button of the current row: Left and Right move between the
        // two, Space or Return presses it, Up and Down change the row.
        const QModelIndex current = m_list->currentIndex();
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Left:
            m_delegate->setKeyButton(RowButton::preview);
            m_list->viewport()->update();
            return true;
        case Qt::Key_Right:
            m_delegate->setKeyButton(RowButton::save);
            m_list->viewport()->update();
            return true;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (current.isValid() && !m_model.isBusy(current.row()))
                press(current.row(), m_delegate->keyButton());
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AttachmentHubView::press(int row, RowButton button)
{
    if (row < 0 || row >= m_model.rowCount())
        return;
    const AttachmentRef entry = m_model.entry(row);
    if (button == RowButton::preview)
        preview(entry);
    else if (button == RowButton::save)
        save(entry);
}

void AttachmentHubView::setBusy(const QString &id, bool busy)
{
    m_model.setBusy(id, busy);
    if (!m_model.busyIds().isEmpty() && !m_spinner->isActive())
        m_spinner->start();
    else if (m_model.busyIds().isEmpty())
        m_spinner->stop();
    m_list->viewport()->update();
}

void AttachmentHubView::preview(const AttachmentRef &entry)
{
    // A second press on a row already at work waits for the first.
    if (m_model.busyIds().contains(entry.id()))
        return;
    setBusy(entry.id(), true);
    runPreview(this, &m_store, entry);
}

void AttachmentHubView::save(const AttachmentRef &entry)
{
    if (m_model.busyIds().contains(entry.id()))
        return;
    setBusy(entry.id(), true);
    runSave(this, &m_store, entry);
}
QCoro::Task<std::optional<QByteArray>> AttachmentHubView::loadData(QPointer<MailStore> store, AttachmentRef entry)
{
    if (std::optional<QByteArray> stored = AttachmentStore::load(entry.message.id, entry.attachment.id))
        co_return stored;
    if (!store)
        co_return std::nullopt;
    co_await store->syncEngine().ensureMessageAttachments(entry.message.id);
    if (std::optional<QByteArray> fetched = AttachmentStore::load(entry.message.id, entry.attachment.id))
        co_return fetched;
    // A download names the message's files afresh: the row's file is the one of the same name,
    // type and size, in the same place among them.
    if (!store)
        co_return std::nullopt;
    const std::optional<MailMessage> now = store->message(entry.message.id);
    if (!now)
        co_return std::nullopt;
    const auto same = [&](const MailAttachment &a) {
        return a.filename == entry.attachment.filename && a.mimeType == entry.attachment.mimeType
            && a.size == entry.attachment.size && a.isInline == entry.attachment.isInline;
    };
    const qsizetype place = entry.message.attachments.indexOf(entry.attachment);
    if (place >= 0 && place < now->attachments.size() && same(now->attachments.at(place)))
        co_return AttachmentStore::load(entry.message.id, now->attachments.at(place).id);
    for (const MailAttachment &attachment : now->attachments)
        if (same(attachment))
            co_return AttachmentStore::load(entry.message.id, attachment.id);
    co_return std::nullopt;
}

QCoro::Task<void> AttachmentHubView::runPreview(QPointer<AttachmentHubView> view, MailStore *store, AttachmentRef entry)
{
    const std::optional<QByteArray> data = co_await loadData(QPointer<MailStore>(store), entry);
    // A private owner-only copy under a folder of the attachment's own, so two files of one name
    // from different messages never replace each other, and no other user can read or plant it.
    std::optional<QUrl> copy;
    if (data)
        copy = AttachmentExport::materializeBytes(entry.message.id, entry.attachment.id, entry.attachment.filename, *data);
    if (!copy) {
        showErrorToast(QStringLiteral("Could not open this attachment"));
    } else {
        AttachmentExport::quarantine(*copy);
        previewFile(*copy, view);
    }
    if (view)
        view->setBusy(entry.id(), false);
}

QCoro::Task<void> AttachmentHubView::runSave(QPointer<AttachmentHubView> view, MailStore *store, AttachmentRef entry)
{
    const std::optional<QByteArray> data = co_await loadData(QPointer<MailStore>(store), entry);
    if (!data) {
        showErrorToast(QStringLiteral("Could not load this attachment"));
    } else if (const std::optional<QString> path =
                   askForSaveLocation(view, AttachmentExport::sanitize(entry.attachment.filename))) {
        QSaveFile file(*path);
        if (file.open(QIODevice::WriteOnly) && file.write(*data) == data->size() && file.commit()) {
            ToastCenter::shared().show(QStringLiteral("Saved ") + entry.attachment.filename,
                                       QStringLiteral("checkmark.circle"));
        } else {
            showErrorToast(QStringLiteral("Save failed: ") + file.errorString());
        }
    }
    if (view)
        view->setBusy(entry.id(), false);
}

} // namespace tavix
