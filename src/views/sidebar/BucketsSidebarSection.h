#pragma once

// The Buckets section of the sidebar: one collapsible header per bucket category and under it one
// row per sub-bucket with the number of messages filed there. Clicking a sub-bucket shows its
// mail; a message dropped on one is filed there; a category header dropped on another moves above
// it; the section's own header reorders the sidebar's sections. Menus and small dialogs rename,
// add and delete. The categories are the store's: every change is one store operation, which
// saves them, and the rows are drawn again from the store after it.

#include "views/kit/InstantButton.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavix {

class BucketsSidebarSection;
class MailStore;
class SidebarSectionHeader;
struct BucketCategory;
struct BucketSubItem;
enum class SidebarSection;

// A row of the section: "category-<UUID>" or "sub-<UUID>", the UUID upper-case with hyphens.
QString bucketEntryId(const BucketCategory &category);
QString bucketEntryId(const BucketSubItem &sub);

// The header of one category: disclosure chevron, template icon, name and drag handle. A click on
// the chevron or the name collapses or expands it; dragging it moves the category.
class BucketCategoryHeader : public QWidget {
    Q_OBJECT
public:
    BucketCategoryHeader(BucketsSidebarSection &section, const QUuid &categoryId, QWidget *parent = nullptr);
    const QUuid &categoryId() const { return m_categoryId; }
    void showCategory(const QUuid &categoryId);
    std::unique_ptr<QMenu> makeContextMenu();
    // Where the chevron and the name are drawn, for clicks.
    QRect chevronRect() const;
    QRect nameRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    BucketsSidebarSection &m_section;
    QUuid m_categoryId;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_dragged = false;
};

// The row of one sub-bucket: a dot, the name and the count of messages filed there.
class BucketSubRow : public InstantButton {
    Q_OBJECT
public:
    BucketSubRow(BucketsSidebarSection &section, const QUuid &categoryId, const QUuid &subId, QWidget *parent = nullptr);
    const QUuid &categoryId() const { return m_categoryId; }
    void showSub(const QUuid &categoryId, const QUuid &subId);
    const QUuid &subId() const { return m_subId; }
    bool isSelected() const;
    qint64 count() const;
    std::unique_ptr<QMenu> makeContextMenu();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    BucketsSidebarSection &m_section;
    QUuid m_categoryId;
    QUuid m_subId;
};

// The small dialog that asks for one name: a new category, a rename, a new sub-bucket.
class BucketNameDialog : public QDialog {
    Q_OBJECT
public:
    BucketNameDialog(const QString &title, const QString &message, const QString &placeholder, const QString &text,
                     const QString &acceptTitle, QWidget *parent);
    QLineEdit *field() const { return m_field; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLineEdit *m_field = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_cancel = nullptr;
};

class BucketsSidebarSection : public QWidget {
    Q_OBJECT
public:
    BucketsSidebarSection(MailStore &store, std::function<void()> onNavigate,
                          std::function<void(SidebarSection moved, SidebarSection above)> moveSection,
                          QWidget *parent = nullptr);

    MailStore &store() const { return m_store; }
    SidebarSectionHeader *header() const { return m_header; }
    QToolButton *addCategoryButton() const { return m_addButton; }
    // The rows in list order, keyed by their entry ids.
    QStringList entryIds() const;
    BucketCategoryHeader *categoryHeader(const QUuid &categoryId) const;
    BucketSubRow *subRow(const QUuid &subId) const;
    // The add-category button's menu, also the section header's context menu.
    void fillAddCategoryMenu(QMenu &menu);

    // The dialog open now, if any; one at a time.
    BucketNameDialog *openDialog() const { return m_dialog; }
    QMessageBox *openConfirmation() const { return m_confirmation; }

    // Editing, as the menus start it.
    void beginNewCategory();
    void beginRename(const QUuid &categoryId, const std::optional<QUuid> &subId, const QString &name);
    void beginAddSub(const QUuid &categoryId);
    void askDeleteCategory(const QUuid &categoryId);
    void askDeleteSub(const QUuid &categoryId, const QUuid &subId);

    // The one row under a dragged message or category; a row claims it when a drag enters and
    // releases it on leaving only while it still holds it, so enter and leave may come in any order.
    std::optional<QUuid> dropTargetSubId() const { return m_dropTargetSubId; }
    std::optional<QUuid> dropTargetCategoryId() const { return m_dropTargetCategoryId; }
    void claimSubDropTarget(const QUuid &subId);
    void releaseSubDropTarget(const QUuid &subId);
    void claimCategoryDropTarget(const QUuid &categoryId);
    void releaseCategoryDropTarget(const QUuid &categoryId);

    void selectSub(const QUuid &subId);
    const BucketCategory *category(const QUuid &categoryId) const;
    // Re-reads counts and the selection without rebuilding the rows.
    void refresh();

private:
    void rebuildRows();
    void commitRename();
    void cancelRename();
    void showDialog(BucketNameDialog *dialog, std::function<void(bool accepted, const QString &text)> done);
    void confirm(const QString &title, const QString &text, const QString &informative, const QString &destructive,
                 std::function<void()> action);
    QString filedSentence(qint64 count) const;

    MailStore &m_store;
    std::function<void()> m_onNavigate;
    SidebarSectionHeader *m_header = nullptr;
    QToolButton *m_addButton = nullptr;
    QVBoxLayout *m_rows = nullptr;
    // Rows are reused, never deleted, when the categories change: a change can come from a menu,
    // a drag or a dialog of one of these very rows while its handler is still on the stack.
    QList<BucketCategoryHeader *> m_headerPool;
    QList<BucketSubRow *> m_subPool;
    QList<BucketCategoryHeader *> m_categoryHeaders;
    QList<BucketSubRow *> m_subRows;
    std::optional<QUuid> m_renameCategoryId;
    std::optional<QUuid> m_renameSubId;
    QString m_renameOriginal;
    std::optional<QUuid> m_dropTargetSubId;
    std::optional<QUuid> m_dropTargetCategoryId;
    QPointer<BucketNameDialog> m_dialog;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tavix
