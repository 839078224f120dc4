#pragma once

// The navigation column of both shells: brand, settings and appearance; the Davivov drop zone; the
// Compose button; the unified rows, the accounts and the user-ordered sections; the refresh footer.
// Every click calls a store operation; the sidebar keeps nothing but hover and drop flags.

#include <QWidget>

#include <functional>

class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tavix {

class BucketsSidebarSection;
class InstantButton;
class MailStore;
class MindfulDropZone;
class SidebarRow;
class SidebarSectionHeader;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(MailStore &store, std::function<void()> onNavigate = {}, QWidget *parent = nullptr);

    // The row with that key ("allInboxes", "people", "account:<id>", "folder:inbox",
    // "special:snoozed", "tool:outbox", "search:<id>", "addAccount"), if shown.
    SidebarRow *row(const QString &key) const;
    QList<SidebarRow *> rows() const;
    SidebarSectionHeader *sectionHeader(const QString &rawSection) const;
    // Kept across rebuilds of the other rows, so a dialog it opened outlives them.
    BucketsSidebarSection *bucketsSection() const { return m_buckets; }
    MindfulDropZone *mindfulZone() const { return m_mindful; }
    InstantButton *footerButton() const { return m_footer; }
    QToolButton *appearanceButton() const { return m_appearance; }
    // The menus of the appearance button and the footer, built fresh from the store.
    std::unique_ptr<QMenu> makeFooterMenu();

    // Asks before an account is deleted, naming what goes with it; tests answer for the user.
    static std::function<bool(const QString &accountName)> &confirmAccountDeletion();

    // Re-reads counts and highlights from the store without rebuilding the rows.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuildList();
    void addUnifiedRows();
    void addAccountRows();
    void addFolderRows();
    void addToolRows();
    SidebarRow *addRow(SidebarRow *row);
    // A special view, tool or saved-search row; none takes drops.
    SidebarRow *addSpecialRow(const QString &key, const QString &title, const QString &symbol,
                              std::function<qint64()> count, std::function<bool()> selected, std::function<void()> action);
    void navigated();
    void refreshAppearanceButton();
    void applyTextScale();

    MailStore &m_store;
    std::function<void()> m_onNavigate;
    MindfulDropZone *m_mindful = nullptr;
    BucketsSidebarSection *m_buckets = nullptr;
    InstantButton *m_footer = nullptr;
    QToolButton *m_appearance = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<SidebarRow *> m_rows;
    QList<SidebarSectionHeader *> m_headers;
    bool m_showedAllMail = false;
    bool m_showedSyncing = false;
};

} // namespace tavix
