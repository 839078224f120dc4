#pragma once

// The rows of the sidebar: accounts, People, folders, special views and tools, the Davivov drop
// zone and the section headers that reorder by dragging. Rows keep no mail state: whoever builds
// them hands in a function that reads the row's look from the store, and refresh() re-reads it.

#include "views/kit/InstantButton.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace tavix {

enum class SidebarSection;

struct SidebarRowLook {
    QString title;
    std::optional<QString> subtitle;
    QString symbol;                 // drawn before the title unless a dot colour is given
    std::optional<QColor> dot;      // account rows show a coloured dot instead of a symbol
    std::optional<qint64> badge;    // no badge when absent or below 1
    bool badgeCapsule = true;       // false: the number alone, in muted
    bool dangerBadge = false;       // the Trash row's count
    bool selected = false;
    double titleSize = 13;
    friend bool operator==(const SidebarRowLook &, const SidebarRowLook &) = default;
};

class SidebarRow : public InstantButton {
    Q_OBJECT
public:
    using LookSource = std::function<SidebarRowLook()>;
    SidebarRow(QString key, LookSource look, std::function<void()> action, QWidget *parent = nullptr);

    const QString &key() const { return m_key; }
    const SidebarRowLook &look() const { return m_look; }
    // Reads the look again; repaints only when it changed.
    void refresh();

    // Entries of the row's context menu, built fresh each time it opens.
    void setContextMenuFiller(std::function<void(QMenu &)> filler);
    std::unique_ptr<QMenu> makeContextMenu();

    // Rows that take a dropped message (folder rows).
    void setMessageDropHandler(std::function<void(const QString &)> handler);
    bool isDropTarget() const { return m_dropTarget; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString m_key;
    LookSource m_source;
    SidebarRowLook m_look;
    std::function<void(QMenu &)> m_menuFiller;
    std::function<void(const QString &)> m_dropHandler;
    bool m_dropTarget = false;
};

// The Davivov row above the Compose button: opens Davivov, and saves a message dropped on it.
class MindfulDropZone : public InstantButton {
    Q_OBJECT
public:
    MindfulDropZone(std::function<qint64()> count, std::function<bool()> selected, std::function<void()> action,
                    std::function<void(const QString &)> onDrop, QWidget *parent = nullptr);
    void refresh();
    bool isDropTarget() const { return m_dropTarget; }
    std::unique_ptr<QMenu> makeContextMenu();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    std::function<qint64()> m_count;
    std::function<bool()> m_selected;
    std::function<void(const QString &)> m_onDrop;
    qint64 m_shownCount = 0;
    bool m_shownSelected = false;
    bool m_dropTarget = false;
};

// The header of a reorderable section: drag it onto another header to put it directly above.
class SidebarSectionHeader : public QWidget {
    Q_OBJECT
public:
    SidebarSectionHeader(QString title, SidebarSection section,
                         std::function<void(SidebarSection moved, SidebarSection above)> onMove,
                         QWidget *parent = nullptr);
    bool isTargeted() const { return m_targeted; }
    // The drop rule on its own: true when the text named another section and the move ran.
    bool acceptDroppedText(const QString &text);
    // A symbol before the title, and a control at the trailing end after the drag handle.
    void setLeadingSymbol(QString symbol);
    void setTrailingWidget(QWidget *widget);
    // Entries of the header's context menu, built fresh each time it opens.
    void setContextMenuFiller(std::function<void(QMenu &)> filler);
    std::unique_ptr<QMenu> makeContextMenu();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString m_title;
    SidebarSection m_section;
    std::function<void(SidebarSection, SidebarSection)> m_onMove;
    QString m_leadingSymbol;
    QWidget *m_trailing = nullptr;
    std::function<void(QMenu &)> m_menuFiller;
    QPoint m_pressAt;
    bool m_targeted = false;
};

} // namespace tavix
