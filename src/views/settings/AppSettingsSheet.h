#pragma once

// The settings window: a sheet over the main window with a page list, a status line for the last
// action that reported one, and the chosen page's cards. Every control writes its setting the
// moment it changes, so there is no Apply or Cancel: "Done" (or Escape) only closes the sheet. Each
// opening is a new sheet that starts on Appearance with no status; nothing of an earlier opening
// survives but what was written to the settings and the store.
//
// The host shows it window-modal over the main window while the store's showAppSettings is true and
// sets the flag back to false when the dialog finishes; the sheet deletes nothing itself.

#include "views/settings/KeyboardShortcutsReference.h"
#include "views/settings/SettingsPage.h"

#include "theme/ThemePalette.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tavix {

class AccountSettingsView;
struct MailAccount;
class MailStore;
class SettingsSection;

class AppSettingsSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize minimumSheetSize{560, 520};
    static constexpr QSize idealSheetSize{620, 700};
    static constexpr QSize maximumSheetSize{1200, 1100};

    explicit AppSettingsSheet(MailStore &store, QWidget *parent = nullptr);

    SettingsPage page() const { return m_page; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    // Shows the text in the status line until the sheet closes or another text replaces it.
    void setStatusMessage(const QString &message);

    // The titles of the cards of the page shown, top to bottom.
    QStringList sectionTitles() const;
    // The account editor pushed from the Accounts card, while it is shown.
    AccountSettingsView *accountEditor() const { return m_editor; }
    QAbstractButton *pageButton(SettingsPage page) const;
    // What the Shortcuts page lists: the window that opens the sheet gives its own keys.
    void setKeyboardShortcuts(QList<KeyboardShortcutGroup> groups) { m_keyboardShortcuts = std::move(groups); }

    // "Version " and the application's version, "1.0" when it has none.
    static QString versionText();
    // Hands the data folder to the desktop's file manager; tests put their own in. False when the
    // folder could not be opened, which the card does not report.
    using FolderOpener = std::function<bool(const QUrl &folder)>;
    static FolderOpener &folderOpener();

private:
    void buildRoot();
    void showPage(SettingsPage page);
    QWidget *makeStatusLine(QWidget *parent);
    QWidget *makePageList(QWidget *parent);
    QWidget *makePage(SettingsPage page);
    SettingsSection *addSection(QVBoxLayout *column, const QString &title, QWidget *page);

    // The cards this sheet fills itself.
    void fillAccountsSection(SettingsSection *section);
    void fillStorageSection(SettingsSection *section);
    void fillAboutSection(SettingsSection *section);
    QWidget *makeAccountsBody(QWidget *parent);
    void addAccount();
    void clearAttachmentCache();

    void pushAccountEditor(const MailAccount &account);
    void popAccountEditor();
    void followAppearance();

    MailStore &m_store;
    ThemePalette m_palette;
    SettingsPage m_page = SettingsPage::appearance;
    std::optional<QString> m_statusMessage;
    QList<KeyboardShortcutGroup> m_keyboardShortcuts;

    QStackedWidget *m_navigation = nullptr;
    QWidget *m_root = nullptr;
    QLabel *m_title = nullptr;
    QAbstractButton *m_done = nullptr;
    QAbstractButton *m_back = nullptr;
    QWidget *m_statusLine = nullptr;
    QLabel *m_statusText = nullptr;
    QWidget *m_pageList = nullptr;
    QScrollArea *m_pageArea = nullptr;
    QWidget *m_editorPage = nullptr;
    AccountSettingsView *m_editor = nullptr;
};

} // namespace tavix
