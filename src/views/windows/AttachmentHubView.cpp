#include "views/windows/AttachmentHubView.h"

#include "core/store/AttachmentStore.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/attachments/QuickLookCoordinator.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

const QString errorSymbol = QStringLiteral("exclamationmark.triangle.fill");
// Parts of a MIME type that pick a row's picture; compared with their letter case.
const QString pdfTypePart = QStringLiteral("pdf");
const QString zipTypePart = QStringLiteral("zip");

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
QString trimmedBlanks(const QString &text)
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

QToolButton *iconButton(const QString &symbol, const QString &tip, const QColor &colour, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, colour));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// --- One row ----------------------------------------------------------------------------------

AttachmentHubRow::AttachmentHubRow(const AttachmentRef &entry, bool busy, QWidget *parent)
    : QWidget(parent), m_entryId(entry.id()), m_icon(AttachmentHubView::icon(entry.attachment))
{
    setObjectName(QStringLiteral("attachmentHubRow"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(16, 4, 16, 4);
    line->setSpacing(12);

    auto *symbol = symbolLabel(m_icon, 18, palette.accent, this);
    symbol->setFixedWidth(30);
    symbol->setAlignment(Qt::AlignCenter);
    line->addWidget(symbol);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_filename = textLabel(entry.attachment.filename, systemFont(13, QFont::Medium), palette.text, this);
    m_filename->setTextFormat(Qt::PlainText);
    texts->addWidget(m_filename);
    const QString detail = listTitle(entry.message) + QStringLiteral(" \u00B7 ")
        + QLocale().formattedDataSize(entry.attachment.size) + QStringLiteral(" \u00B7 ")
        + MomentText::mediumDate(entry.message.date, Calendar::current());
    m_detail = textLabel(detail, systemFont(11, QFont::Normal), palette.muted, this);
    m_detail->setTextFormat(Qt::PlainText);
    texts->addWidget(m_detail);
    line->addLayout(texts, 1);

    auto *spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("attachmentBusy"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    m_spinner = spinner;
    line->addWidget(m_spinner);
    m_preview = iconButton(QStringLiteral("eye"), QStringLiteral("Quick Look"), palette.subtext, this);
    m_preview->setObjectName(QStringLiteral("attachmentPreview"));
    m_save = iconButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("Save\u2026"), palette.subtext, this);
    m_save->setObjectName(QStringLiteral("attachmentSave"));
    line->addWidget(m_preview);
    line->addWidget(m_save);
    connect(m_preview, &QToolButton::clicked, this, &AttachmentHubRow::previewRequested);
    connect(m_save, &QToolButton::clicked, this, &AttachmentHubRow::saveRequested);
    setBusy(busy);
}

QString AttachmentHubRow::filenameText() const { return m_filename->text(); }
QString AttachmentHubRow::detailText() const { return m_detail->text(); }
bool AttachmentHubRow::showsBusy() const { return !m_spinner->isHidden(); }

void AttachmentHubRow::setBusy(bool busy)
{
    m_spinner->setVisible(busy);
    m_preview->setVisible(!busy);
    m_save->setVisible(!busy);
}

// --- The sheet --------------------------------------------------------------------------------

AttachmentHubView::AttachmentHubView(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("attachmentHubSheet"));
    setWindowTitle(QStringLiteral("Attachments"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    ViewEnvironment::applySheetColours(this, palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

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

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("attachmentHubList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inside = new QWidget(m_scroll);
    m_rowsColumn = new QVBoxLayout(inside);
    m_rowsColumn->setContentsMargins(0, 8, 0, 8);
    m_rowsColumn->setSpacing(0);
    m_rowsColumn->addStretch(1);
    m_scroll->setWidget(inside);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    connect(m_search, &QLineEdit::textChanged, this, &AttachmentHubView::rebuild);
    // New mail, downloads and moves change the list; a click's own change waits for its end.
    connect(&m_store, &MailState::messagesChanged, this, [this] { QTimer::singleShot(0, this, &AttachmentHubView::rebuild); });
    rebuild();
    m_search->setFocus();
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

QList<AttachmentRef> AttachmentHubView::filter(const QList<AttachmentRef> &all, const QString &query)
{
    const QString needle = trimmedBlanks(query).toLower();
    if (needle.isEmpty())
        return all;
    QList<AttachmentRef> kept;
    for (const AttachmentRef &entry : all) {
        if (entry.attachment.filename.toLower().contains(needle) || listTitle(entry.message).toLower().contains(needle)
            || entry.message.subject.toLower().contains(needle))
            kept.append(entry);
    }
    return kept;
}

void AttachmentHubView::rebuild()
{
    while (m_rowsColumn->count() > 1) {
        QLayoutItem *entry = m_rowsColumn->takeAt(0);
        if (QWidget *widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    const QList<AttachmentRef> shown = filter(m_store.allAttachments(), m_search->text());
    QWidget *inside = m_scroll->widget();
    qsizetype position = 0;
    for (const AttachmentRef &entry : shown) {
        auto *row = new AttachmentHubRow(entry, m_busy.contains(entry.id()), inside);
        connect(row, &AttachmentHubRow::previewRequested, this, [this, entry] { preview(entry); });
        connect(row, &AttachmentHubRow::saveRequested, this, [this, entry] { save(entry); });
        m_rowsColumn->insertWidget(position++, row);
    }
    m_empty->setVisible(shown.isEmpty());
    m_scroll->setVisible(!shown.isEmpty());
}

QList<AttachmentHubRow *> AttachmentHubView::rows() const
{
    QList<AttachmentHubRow *> shown;
    for (int i = 0; i < m_rowsColumn->count(); ++i) {
        if (auto *row = qobject_cast<AttachmentHubRow *>(m_rowsColumn->itemAt(i)->widget()))
            shown.append(row);
    }
    return shown;
}

bool AttachmentHubView::showsEmptyState() const
{
    return !m_empty->isHidden();
}

void AttachmentHubView::setBusy(const QString &id, bool busy)
{
    if (busy)
        m_busy.insert(id);
    else
        m_busy.remove(id);
    for (AttachmentHubRow *row : rows()) {
        if (row->entryId() == id)
            row->setBusy(busy);
    }
}

void AttachmentHubView::preview(const AttachmentRef &entry)
{
    // A second press on a row already at work waits for the first.
    if (m_busy.contains(entry.id()))
        return;
    setBusy(entry.id(), true);
    runPreview(this, &m_store, entry);
}

void AttachmentHubView::save(const AttachmentRef &entry)
{
    if (m_busy.contains(entry.id()))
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
