#include "views/sidebar/BucketsSidebarSection.h"

#include "core/base/TextSemantics.h"
#include "core/model/BucketModels.h"
#include "core/model/MailDragTypes.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/sidebar/SidebarRows.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavix {

namespace {

QString upperUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

const BucketSubItem *findSub(const BucketCategory &category, const QUuid &subId)
{
    const auto found = std::find_if(category.subBuckets.cbegin(), category.subBuckets.cend(),
                                    [&](const BucketSubItem &item) { return item.id == subId; });
    return found == category.subBuckets.cend() ? nullptr : &*found;
}

// The row's shape inside its list insets: 2 above and below, 4 at the sides.
QRectF insetShape(const QWidget *row)
{
    return QRectF(row->rect()).adjusted(4, 2, -4, -2);
}

// The add-category button: the plus symbol in the palette's accent, drawn afresh on each paint
// so it follows the appearance; its size does not follow the sidebar's text scale.
class AddCategoryButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override { return QSize(26, 26); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, QRectF(rect()), QStringLiteral("plus.circle.fill"), systemFont(17, QFont::DemiBold),
                    ViewEnvironment::palette(this).accent);
    }
};

} // namespace

QString bucketEntryId(const BucketCategory &category)
{
    return QStringLiteral("category-") + upperUuid(category.id);
}

QString bucketEntryId(const BucketSubItem &sub)
{
    return QStringLiteral("sub-") + upperUuid(sub.id);
}

// --- Category header ---------------------------------------------------------------------------

BucketCategoryHeader::BucketCategoryHeader(BucketsSidebarSection &section, const QUuid &categoryId, QWidget *parent)
    : QWidget(parent), m_section(section), m_categoryId(categoryId)
{
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    showCategory(categoryId);
}

void BucketCategoryHeader::showCategory(const QUuid &categoryId)
{
    m_categoryId = categoryId;
    m_pressed = false;
    if (const BucketCategory *category = m_section.category(m_categoryId)) {
        setObjectName(bucketEntryId(*category));
        setAccessibleName(category->name);
    }
    updateGeometry();
    update();
}

QSize BucketCategoryHeader::sizeHint() const
{
    const double scale = ViewEnvironment::sidebarFontScale(this);
    return QSize(160, QFontMetrics(systemFont(13 * scale, QFont::DemiBold)).height() + 16 + 4);
}

QRect BucketCategoryHeader::chevronRect() const
{
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const QRectF content = insetShape(this).adjusted(8, 8, -8, -8);
    return QRectF(content.left(), content.top(), 12 * scale, content.height()).toAlignedRect();
}

QRect BucketCategoryHeader::nameRect() const
{
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const QRectF content = insetShape(this).adjusted(8, 8, -8, -8);
    const double iconSide = symbolSide(systemFont(11 * scale, QFont::Normal));
    const double handleSide = symbolSide(systemFont(10 * scale, QFont::DemiBold));
    const double left = content.left() + 12 * scale + 8 + iconSide + 8;
    return QRectF(left, content.top(), content.right() - handleSide - 8 - left, content.height()).toAlignedRect();
}

void BucketCategoryHeader::paintEvent(QPaintEvent *)
{
    const BucketCategory *category = m_section.category(m_categoryId);
    if (!category)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const QRectF content = insetShape(this).adjusted(8, 8, -8, -8);
    paintSymbol(painter, chevronRect(),
                category->isCollapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                systemFont(10 * scale, QFont::DemiBold), palette.muted);
    const QFont iconFont = systemFont(11 * scale, QFont::Normal);
    const double iconSide = symbolSide(iconFont);
    paintSymbol(painter, QRectF(content.left() + 12 * scale + 8, content.top(), iconSide, content.height()),
                icon(category->bucketTemplate), iconFont, palette.accent);
    const QFont nameFont = systemFont(13 * scale, QFont::DemiBold);
    painter.setFont(nameFont);
    painter.setPen(palette.text);
    const QRect name = nameRect();
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(nameFont).elidedText(category->name, Qt::ElideRight, name.width()));
    const QFont handleFont = systemFont(10 * scale, QFont::DemiBold);
    const double handleSide = symbolSide(handleFont);
    paintSymbol(painter, QRectF(content.right() - handleSide, content.top(), handleSide, content.height()),
                QStringLiteral("line.3.horizontal"), handleFont, withOpacity(palette.muted, 0.5));
    if (m_section.dropTargetCategoryId() == m_categoryId) {
        // The insertion line: the dragged category lands directly above this one.
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawRoundedRect(QRectF(6, 0, width() - 12, 3), 1.5, 1.5);
    }
}

void BucketCategoryHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressAt = event->position().toPoint();
    m_pressed = true;
    m_dragged = false;
}

void BucketCategoryHeader::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragged = true;
    m_pressed = false;
    auto *drag = new QDrag(this);
    drag->setMimeData(InAppDrag::mimeData(BucketCategoryDrag::category(m_categoryId).transferText()));
    drag->setPixmap(grab());
    drag->setHotSpot(m_pressAt);
    drag->exec(Qt::MoveAction);
}

void BucketCategoryHeader::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && !m_dragged && event->button() == Qt::LeftButton;
    m_pressed = false;
    if (!click)
        return;
    const QPoint at = event->position().toPoint();
    // The chevron and the name collapse and expand; the icon and the handle only drag.
    if (chevronRect().adjusted(-4, -8, 4, 8).contains(at) || nameRect().adjusted(0, -8, 0, 8).contains(at))
        m_section.store().toggleBucketCategoryCollapsed(m_categoryId);
}

std::unique_ptr<QMenu> BucketCategoryHeader::makeContextMenu()
{
    const BucketCategory *category = m_section.category(m_categoryId);
    if (!category)
        return nullptr;
    // Not a child of the row: the row may show another category by the time the menu closes.
    auto menu = std::make_unique<QMenu>();
    const QUuid id = m_categoryId;
    const QString name = category->name;
    BucketsSidebarSection *section = &m_section;
    menu->addAction(QStringLiteral("Rename \u201C") + name + QStringLiteral("\u201D\u2026"), section,
                    [section, id, name] { section->beginRename(id, std::nullopt, name); });
    menu->addAction(QStringLiteral("Add sub-bucket\u2026"), section, [section, id] { section->beginAddSub(id); });
    menu->addAction(QStringLiteral("Move to Top"), section, [section, id] { section->store().moveBucketCategoryToTop(id); });
    menu->addAction(category->isCollapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"), section,
                    [section, id] { section->store().toggleBucketCategoryCollapsed(id); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete Category"), section, [section, id] { section->askDeleteCategory(id); });
    return menu;
}

void BucketCategoryHeader::contextMenuEvent(QContextMenuEvent *event)
{
    if (auto menu = makeContextMenu())
        menu->exec(event->globalPos());
    event->accept();
}

void BucketCategoryHeader::dragEnterEvent(QDragEnterEvent *event)
{
    if (!InAppDrag::text(event->mimeData())) {
        event->ignore();
        return;
    }
    m_section.claimCategoryDropTarget(m_categoryId);
    event->acceptProposedAction();
}

void BucketCategoryHeader::dragLeaveEvent(QDragLeaveEvent *)
{
    m_section.releaseCategoryDropTarget(m_categoryId);
}

void BucketCategoryHeader::dropEvent(QDropEvent *event)
{
    m_section.releaseCategoryDropTarget(m_categoryId);
    const std::optional<QString> text = InAppDrag::text(event->mimeData());
    // Only a category's UUID moves anything; a message id or a section name is refused here.
    const QUuid dragged = text ? QUuid::fromString(BucketCategoryDrag::fromTransferText(*text).categoryId) : QUuid();
    if (dragged.isNull()) {
        event->ignore();
        return;
    }
    m_section.store().moveBucketCategory(dragged, m_categoryId);
    event->acceptProposedAction();
}

// --- Sub-bucket row ------------------------------------------------------------------------------

BucketSubRow::BucketSubRow(BucketsSidebarSection &section, const QUuid &categoryId, const QUuid &subId, QWidget *parent)
    : InstantButton(parent), m_section(section), m_categoryId(categoryId), m_subId(subId)
{
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAction([this] { m_section.selectSub(m_subId); });
    showSub(categoryId, subId);
}

void BucketSubRow::showSub(const QUuid &categoryId, const QUuid &subId)
{
    m_categoryId = categoryId;
    m_subId = subId;
    if (const BucketCategory *category = m_section.category(m_categoryId)) {
        if (const BucketSubItem *sub = findSub(*category, m_subId)) {
            setObjectName(bucketEntryId(*sub));
            setText(sub->name);
            setAccessibleName(sub->name);
        }
    }
    updateGeometry();
    update();
}

bool BucketSubRow::isSelected() const
{
    return m_section.store().selectedBucketSubId() == m_subId;
}

qint64 BucketSubRow::count() const
{
    return m_section.store().bucketMessageCount(m_subId);
}

QSize BucketSubRow::sizeHint() const
{
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const int name = QFontMetrics(systemFont(13 * scale, QFont::DemiBold)).height();
    const int badge = QFontMetrics(systemFont(11 * scale, QFont::Bold)).height() + 4;
    return QSize(160, std::max(name, badge) + 16 + 4);
}

void BucketSubRow::paintEvent(QPaintEvent *)
{
    const BucketCategory *category = m_section.category(m_categoryId);
    const BucketSubItem *sub = category ? findSub(*category, m_subId) : nullptr;
    if (!sub)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const double scale = ViewEnvironment::sidebarFontScale(this);
    const bool selected = isSelected();
    const bool dropTarget = m_section.dropTargetSubId() == m_subId;
    const QRectF shape = insetShape(this);
    QPainterPath rounded;
    rounded.addRoundedRect(shape, 8, 8);
    if (dropTarget)
        painter.fillPath(rounded, withOpacity(palette.accent, 0.18));
    else if (selected)
        painter.fillPath(rounded, palette.selectionHighlight);
    if (dropTarget) {
        painter.setPen(QPen(withOpacity(palette.accent, 0.55), 1.5));
        painter.drawPath(rounded);
    }
    QRectF content = shape.adjusted(14, 8, -8, -8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dropTarget ? palette.accent : withOpacity(palette.accent, 0.35));
    painter.drawEllipse(QRectF(content.left(), content.center().y() - 2.5, 5, 5));
    content.setLeft(content.left() + 5 + 8);

    if (const qint64 filed = count(); filed >= 1) {
        const QFont font = systemFont(11 * scale, QFont::Bold);
        const QString digits = QString::number(filed);
        const QFontMetricsF metrics(font);
        const double badgeWidth = metrics.horizontalAdvance(digits) + 14;
        const double badgeHeight = metrics.height() + 4;
        const QRectF badge(content.right() - badgeWidth, content.center().y() - badgeHeight / 2, badgeWidth, badgeHeight);
        painter.setBrush(withOpacity(palette.accent, 0.12));
        painter.drawRoundedRect(badge, badgeHeight / 2, badgeHeight / 2);
        painter.setFont(font);
        painter.setPen(palette.accent);
        painter.drawText(badge, Qt::AlignCenter, digits);
        content.setRight(badge.left() - 8);
    }
    const bool lit = selected || dropTarget;
    const QFont nameFont = systemFont(13 * scale, lit ? QFont::DemiBold : QFont::Normal);
    painter.setFont(nameFont);
    painter.setPen(lit ? palette.text : palette.subtext);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(nameFont).elidedText(sub->name, Qt::ElideRight, int(content.width())));
}

std::unique_ptr<QMenu> BucketSubRow::makeContextMenu()
{
    const BucketCategory *category = m_section.category(m_categoryId);
    const BucketSubItem *sub = category ? findSub(*category, m_subId) : nullptr;
    if (!sub)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    const QUuid categoryId = m_categoryId;
    const QUuid subId = m_subId;
    const QString name = sub->name;
    BucketsSidebarSection *section = &m_section;
    menu->addAction(QStringLiteral("Rename \u201C") + name + QStringLiteral("\u201D\u2026"), section,
                    [section, categoryId, subId, name] { section->beginRename(categoryId, subId, name); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete Sub-Bucket"), section,
                    [section, categoryId, subId] { section->askDeleteSub(categoryId, subId); });
    return menu;
}

void BucketSubRow::contextMenuEvent(QContextMenuEvent *event)
{
    if (auto menu = makeContextMenu())
        menu->exec(event->globalPos());
    event->accept();
}

void BucketSubRow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!InAppDrag::text(event->mimeData())) {
        event->ignore();
        return;
    }
    m_section.claimSubDropTarget(m_subId);
    event->acceptProposedAction();
}

void BucketSubRow::dragLeaveEvent(QDragLeaveEvent *)
{
    m_section.releaseSubDropTarget(m_subId);
}

void BucketSubRow::dropEvent(QDropEvent *event)
{
    m_section.releaseSubDropTarget(m_subId);
    const std::optional<QString> text = InAppDrag::text(event->mimeData());
    if (!text) {
        event->ignore();
        return;
    }
    // Only the first dragged message is filed; a string that names no message changes nothing.
    m_section.store().actionEngine().assignMessageToBucket(MailMessageDrag::fromTransferText(*text).messageId, m_subId);
    event->acceptProposedAction();
}

// --- Name dialog ---------------------------------------------------------------------------------

BucketNameDialog::BucketNameDialog(const QString &title, const QString &message, const QString &placeholder,
                                   const QString &text, const QString &acceptTitle, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    auto *heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(systemFont(13, QFont::DemiBold));
    column->addWidget(heading);
    if (!message.isEmpty()) {
        auto *body = new TextLabel(message, this);
        body->setObjectName(QStringLiteral("message"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        body->setFont(systemFont(12, QFont::Normal));
        column->addWidget(body);
    }
    m_field = new QLineEdit(text, this);
    m_field->setObjectName(QStringLiteral("name"));
    m_field->setPlaceholderText(placeholder);
    m_field->setMinimumWidth(260);
    column->addWidget(m_field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_accept = new QPushButton(acceptTitle, this);
    m_accept->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_accept);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    m_field->setFocus();
}

// --- The section ---------------------------------------------------------------------------------

BucketsSidebarSection::BucketsSidebarSection(MailStore &store, std::function<void()> onNavigate,
                                             std::function<void(SidebarSection, SidebarSection)> moveSection,
                                             QWidget *parent)
    : QWidget(parent), m_store(store), m_onNavigate(std::move(onNavigate))
{
    setObjectName(QStringLiteral("bucketsSection"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new SidebarSectionHeader(QStringLiteral("Buckets"), SidebarSection::buckets, std::move(moveSection), this);
    m_header->setObjectName(QStringLiteral("section:buckets"));
    m_header->setLeadingSymbol(QStringLiteral("tray.2.fill"));
    m_header->setContextMenuFiller([this](QMenu &menu) { fillAddCategoryMenu(menu); });
    m_addButton = new AddCategoryButton;
    m_addButton->setObjectName(QStringLiteral("addBucketCategory"));
    m_addButton->setToolTip(QStringLiteral("Add a bucket category"));
    m_addButton->setAccessibleName(QStringLiteral("Add a bucket category"));
    m_addButton->setFixedSize(26, 26);
    m_addButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_addButton);
    // Built again each time it opens, from the store as it is then.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillAddCategoryMenu(*menu);
    });
    m_addButton->setMenu(menu);
    m_header->setTrailingWidget(m_addButton);
    column->addWidget(m_header);

    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);

    rebuildRows();
    connect(&m_store, &MailStore::bucketCategoriesChanged, this, &BucketsSidebarSection::rebuildRows);
    connect(&m_store, &MailStore::preferencesChanged, this, &BucketsSidebarSection::rebuildRows);
    for (auto signal : {&MailStore::selectionChanged, &MailStore::listGenerationChanged, &MailStore::messagesChanged})
        connect(&m_store, signal, this, &BucketsSidebarSection::refresh);
}

QStringList BucketsSidebarSection::entryIds() const
{
    QStringList ids;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        if (auto *header = qobject_cast<BucketCategoryHeader *>(row))
            ids.append(QStringLiteral("category-") + upperUuid(header->categoryId()));
        else if (auto *sub = qobject_cast<BucketSubRow *>(row))
            ids.append(QStringLiteral("sub-") + upperUuid(sub->subId()));
    }
    return ids;
}

BucketCategoryHeader *BucketsSidebarSection::categoryHeader(const QUuid &categoryId) const
{
    for (BucketCategoryHeader *header : m_categoryHeaders)
        if (header->categoryId() == categoryId)
            return header;
    return nullptr;
}

BucketSubRow *BucketsSidebarSection::subRow(const QUuid &subId) const
{
    for (BucketSubRow *row : m_subRows)
        if (row->subId() == subId)
            return row;
    return nullptr;
}

const BucketCategory *BucketsSidebarSection::category(const QUuid &categoryId) const
{
    const QList<BucketCategory> &categories = m_store.bucketCategories();
    const auto found = std::find_if(categories.cbegin(), categories.cend(),
                                    [&](const BucketCategory &each) { return each.id == categoryId; });
    return found == categories.cend() ? nullptr : &*found;
}

void BucketsSidebarSection::rebuildRows()
{
    m_categoryHeaders.clear();
    m_subRows.clear();
    while (QLayoutItem *item = m_rows->takeAt(0))
        delete item;
    // A collapsed category shows its header alone and builds no rows, so it counts nothing.
    for (const BucketCategory &category : m_store.bucketCategories()) {
        BucketCategoryHeader *header = nullptr;
        if (m_categoryHeaders.size() < m_headerPool.size()) {
            header = m_headerPool.at(m_categoryHeaders.size());
            header->showCategory(category.id);
        } else {
            header = new BucketCategoryHeader(*this, category.id, this);
            m_headerPool.append(header);
        }
        m_categoryHeaders.append(header);
        m_rows->addWidget(header);
        header->show();
        if (category.isCollapsed)
            continue;
        for (const BucketSubItem &sub : category.subBuckets) {
            BucketSubRow *row = nullptr;
            if (m_subRows.size() < m_subPool.size()) {
                row = m_subPool.at(m_subRows.size());
                row->showSub(category.id, sub.id);
            } else {
                row = new BucketSubRow(*this, category.id, sub.id, this);
                m_subPool.append(row);
            }
            m_subRows.append(row);
            m_rows->addWidget(row);
            row->show();
        }
    }
    for (qsizetype i = m_categoryHeaders.size(); i < m_headerPool.size(); ++i)
        m_headerPool.at(i)->hide();
    for (qsizetype i = m_subRows.size(); i < m_subPool.size(); ++i)
        m_subPool.at(i)->hide();
    updateGeometry();
}

void BucketsSidebarSection::refresh()
{
    for (BucketSubRow *row : std::as_const(m_subRows))
        row->update();
}

void BucketsSidebarSection::selectSub(const QUuid &subId)
{
    m_store.selectBucketSub(subId);
    if (m_onNavigate)
        m_onNavigate();
}

void BucketsSidebarSection::claimSubDropTarget(const QUuid &subId)
{
    const std::optional<QUuid> before = m_dropTargetSubId;
    m_dropTargetSubId = subId;
    if (before && *before != subId)
        if (BucketSubRow *row = this->subRow(*before))
            row->update();
    if (BucketSubRow *row = this->subRow(subId))
        row->update();
}

void BucketsSidebarSection::releaseSubDropTarget(const QUuid &subId)
{
    if (m_dropTargetSubId != subId)
        return;
    m_dropTargetSubId.reset();
    if (BucketSubRow *row = this->subRow(subId))
        row->update();
}

void BucketsSidebarSection::claimCategoryDropTarget(const QUuid &categoryId)
{
    const std::optional<QUuid> before = m_dropTargetCategoryId;
    m_dropTargetCategoryId = categoryId;
    if (before && *before != categoryId)
        if (BucketCategoryHeader *header = categoryHeader(*before))
            header->update();
    if (BucketCategoryHeader *header = categoryHeader(categoryId))
        header->update();
}

void BucketsSidebarSection::releaseCategoryDropTarget(const QUuid &categoryId)
{
    if (m_dropTargetCategoryId != categoryId)
        return;
    m_dropTargetCategoryId.reset();
    if (BucketCategoryHeader *header = categoryHeader(categoryId))
        header->update();
}

void BucketsSidebarSection::fillAddCategoryMenu(QMenu &menu)
{
    const QColor ink = menu.palette().color(QPalette::Text);
    menu.addSection(QStringLiteral("New category"));
    for (BucketTemplate bucketTemplate :
         {BucketTemplate::daily, BucketTemplate::life, BucketTemplate::projects, BucketTemplate::other}) {
        menu.addAction(symbolIcon(icon(bucketTemplate), ink), defaultCategoryName(bucketTemplate), this,
                       [this, bucketTemplate] { m_store.addBucketCategory(bucketTemplate); });
    }
    menu.addSeparator();
    menu.addAction(symbolIcon(QStringLiteral("plus"), ink), QStringLiteral("Custom category\u2026"), this,
                   [this] { beginNewCategory(); });
}

void BucketsSidebarSection::showDialog(BucketNameDialog *dialog, std::function<void(bool, const QString &)> done)
{
    if (m_dialog)
        m_dialog->reject();
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted, dialog->field()->text());
    });
    dialog->open();
}

void BucketsSidebarSection::beginNewCategory()
{
    auto *dialog = new BucketNameDialog(
        QStringLiteral("New category"),
        QStringLiteral("Adds an empty category at the bottom. Use \u201CAdd sub-bucket\u2026\u201D to fill it in, "
                       "then drag it wherever you like."),
        QStringLiteral("Category name"), QString(), QStringLiteral("Add"), this);
    dialog->setObjectName(QStringLiteral("newCategoryDialog"));
    // The store trims the name and names a blank one itself.
    showDialog(dialog, [this](bool accepted, const QString &text) {
        if (accepted)
            m_store.addCustomBucketCategory(text);
    });
}

void BucketsSidebarSection::beginRename(const QUuid &categoryId, const std::optional<QUuid> &subId, const QString &name)
{
    m_renameCategoryId = categoryId;
    m_renameSubId = subId;
    m_renameOriginal = name;
    auto *dialog = new BucketNameDialog(subId ? QStringLiteral("Rename folder") : QStringLiteral("Rename category"),
                                        QStringLiteral("New name for ") + name + QLatin1Char('.'), QStringLiteral("Name"),
                                        name, QStringLiteral("Save"), this);
    dialog->setObjectName(QStringLiteral("renameDialog"));
    showDialog(dialog, [this](bool accepted, const QString &typed) {
        if (!accepted) {
            cancelRename();
            return;
        }
        const QString trimmed = text::trimmedWhitespaceAndNewlines(typed);
        if (!trimmed.isEmpty() && m_renameCategoryId) {
            if (m_renameSubId)
                m_store.renameBucketSub(*m_renameCategoryId, *m_renameSubId, trimmed);
            else
                m_store.renameBucketCategory(*m_renameCategoryId, trimmed);
        }
        cancelRename();
    });
}

void BucketsSidebarSection::cancelRename()
{
    m_renameCategoryId.reset();
    m_renameSubId.reset();
}

void BucketsSidebarSection::beginAddSub(const QUuid &categoryId)
{
    auto *dialog = new BucketNameDialog(QStringLiteral("Add sub-bucket"), QString(), QStringLiteral("Sub-bucket name"),
                                        QString(), QStringLiteral("Add"), this);
    dialog->setObjectName(QStringLiteral("addSubDialog"));
    // The store trims the name, adds no blank one and ignores a category deleted meanwhile.
    showDialog(dialog, [this, categoryId](bool accepted, const QString &text) {
        if (accepted)
            m_store.addBucketSub(categoryId, text);
    });
}

QString BucketsSidebarSection::filedSentence(qint64 count) const
{
    if (count <= 0)
        return QStringLiteral("No messages are filed there.");
    if (count == 1)
        return QStringLiteral("The one message filed there loses its bucket and stays in its folder.");
    return QStringLiteral("The %1 messages filed there lose their bucket and stay in their folders.").arg(count);
}

void BucketsSidebarSection::askDeleteCategory(const QUuid &categoryId)
{
    const BucketCategory *found = category(categoryId);
    if (!found)
        return;
    qint64 filed = 0;
    for (const BucketSubItem &sub : found->subBuckets)
        filed += m_store.bucketMessageCount(sub.id);
    QString informative = filedSentence(filed);
    if (!found->subBuckets.isEmpty())
        informative.prepend(QStringLiteral("Its sub-buckets are deleted with it. "));
    confirm(QStringLiteral("Delete Category"), QStringLiteral("Delete the category \u201C%1\u201D?").arg(found->name),
            informative, QStringLiteral("Delete Category"),
            [this, categoryId] { m_store.deleteBucketCategory(categoryId); });
}

void BucketsSidebarSection::askDeleteSub(const QUuid &categoryId, const QUuid &subId)
{
    const BucketCategory *found = category(categoryId);
    const BucketSubItem *sub = found ? findSub(*found, subId) : nullptr;
    if (!sub)
        return;
    confirm(QStringLiteral("Delete Sub-Bucket"), QStringLiteral("Delete the sub-bucket \u201C%1\u201D?").arg(sub->name),
            filedSentence(m_store.bucketMessageCount(subId)), QStringLiteral("Delete Sub-Bucket"),
            [this, categoryId, subId] { m_store.deleteBucketSub(categoryId, subId); });
}

void BucketsSidebarSection::confirm(const QString &title, const QString &text, const QString &informative,
                                    const QString &destructive, std::function<void()> action)
{
    if (m_confirmation)
        m_confirmation->reject();
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton *remove = box->addButton(destructive, QMessageBox::DestructiveRole);
    box->setDefaultButton(QMessageBox::Cancel);
    m_confirmation = box;
    // The store ignores ids deleted while the question was open.
    connect(box, &QMessageBox::buttonClicked, this, [remove, action = std::move(action)](QAbstractButton *clicked) {
        if (clicked == remove)
            action();
    });
    box->open();
}

} // namespace tavix
