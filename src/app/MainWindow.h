#pragma once

#include "core/model/AppAppearance.h"
#include "views/agenda/AgendaPanel.h"
#include "views/agenda/AgendaSheets.h"
#include "views/compose/ComposeView.h"
#include "views/settings/AccountSettingsView.h"
#include "views/settings/AddAccountSheet.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/panes/AskInboxPanel.h"
#include "views/pdf/PDFPanel.h"
#include "views/panes/CommandPaletteView.h"
#include "views/panes/NotesPanel.h"
#include "views/windows/AttachmentHubView.h"
#include "views/windows/DigestView.h"
#include "views/windows/OutboxView.h"
#include "views/windows/SubscriptionsView.h"
#include "views/windows/TarnBotDispatchSheet.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace tavix {

class BrowserHotButton;
class InAppBrowserPanel;
class AddToCalendarSheet;
class AgendaController;
class AgendaHotButton;
class AgendaPanel;
class InboxClusterView;
class LayoutModeHotButton;
class TarnBotHotButton;
class LinkDestinationToggle;
class MailStore;
class OverlayHost;
class AskInboxPanel;
class MailWindowKeyHandler;
class MessageDetailView;
class MessageListView;
class MessageWindowView;
class SidebarView;
class TavixBackgroundView;
class ToastOverlay;

// The application's main window: the backdrop, the standard three-column shell or the inbox
// cluster shell, the menus and the keys that walk the message list. Its first appearance starts
// the store's start-up.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The agenda is the shared one unless a test hands in its own.
    explicit MainWindow(MailStore &store, QWidget *parent = nullptr, AgendaController *agenda = nullptr);

    // The shell on show: "onboarding", "standard" or "cluster", or "launchPlaceholder" while
    // start-up has not yet read whether there is an account.
    QString currentShell() const;
    SidebarView *standardSidebar() const { return m_standardSidebar; }
    SidebarView *clusterSidebar() const { return m_clusterSidebar; }
    MessageDetailView *readingPane() const { return m_readingPane; }
    QSplitter *standardSplitter() const { return m_splitter; }
    TavixBackgroundView *backdrop() const { return m_backdrop; }
    MessageListView *messageList() const { return m_messageList; }
    ToastOverlay *toastOverlay() const { return m_toasts; }
    OverlayHost *overlays() const { return m_overlays; }
    InboxClusterView *inboxCluster() const { return m_inboxCluster; }
    LayoutModeHotButton *layoutButton() const { return m_layoutButton; }
    NotesHotButton *notesButton() const { return m_notesButton; }
    // The notes pane while it is shown.
    NotesPanel *notesPanel() const { return m_notes ? m_notes->panel() : nullptr; }
    AgendaHotButton *agendaButton() const { return m_agendaButton; }
    // The agenda pane while it is shown, and the add-to-calendar sheet while a draft waits.
    AgendaPanel *agendaPanel() const { return m_agendaPanel; }
    AddToCalendarSheet *addToCalendarSheet() const { return m_addToCalendarSheet; }
    LinkDestinationToggle *linkDestinationToggle() const { return m_linkDestination; }
    TarnBotHotButton *reviewButton() const { return m_reviewButton; }
    BrowserHotButton *browserButton() const { return m_browserButton; }
    // Made once the window shows its mail, or when the browser is first asked for; null before.
    InAppBrowserPanel *browserPanel() const { return m_browserPanel; }
    // Whether the web engine was started: after the first painted rows, or on first need.
    bool webEngineStarted() const { return m_webEngineStarted; }
    // The menu command with this title, as it stands in the menu bar.
    QAction *command(const QString &title) const;
    // The window's keyboard shortcuts, grouped as the settings' Shortcuts page shows them.
    QList<KeyboardShortcutGroup> keyboardShortcuts() const;
    // While true the list keys do not walk the list (an overlay covers it).
    bool overlaysBlockListNavigation() const;
    // The appearance in effect: the user's choice, or the desktop's when that is system.
    AppAppearance resolvedAppearance() const;
    // The sheets on show, while the store's flags ask for them.
    AddAccountSheet *addAccountSheet() const { return m_addAccountSheet; }
    AppSettingsSheet *settingsSheet() const { return m_settingsSheet; }
    OutboxView *outboxSheet() const { return m_outboxSheet; }
    AttachmentHubView *attachmentHubSheet() const { return m_attachmentHubSheet; }
    SubscriptionsView *subscriptionsSheet() const { return m_subscriptionsSheet; }
    DigestView *digestSheet() const { return m_digestSheet; }
    TarnBotDispatchSheet *dispatchSheet() const { return m_dispatchSheet; }
    CommandPaletteView *commandPalette() const { return m_commandPalette; }
    AskInboxPanel *askInboxPanel() const { return m_askInbox; }
    // The PDF pane while the PDF controller presents a document.
    PDFPanel *pdfPanel() const { return m_pdfPanel; }
    AccountSettingsSheet *accountSettingsSheet() const { return m_accountSettingsSheet; }
    // The one compose window, while it is open.
    ComposeView *composeWindow() const { return m_composeWindow; }
    // The message windows open now, oldest first.
    QList<MessageWindowView *> messageWindows() const;

Q_SIGNALS:
    // The open reading pane shows its find bar when this fires.
    void findInOpenMessageRequested();

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *buildStandardShell();
    QWidget *buildClusterShell();
    QWidget *onboardingMade();
    void buildMenus();
    void buildToolbar();
    void buildBrowser();
    InAppBrowserPanel &browserPanelMade();
    // The web engine's start, kept off a launch's path: after a paint that showed the mail.
    void startWebEngineAfterMailShown();
    void startWebEngine();
    void presentBrowser();
    void chooseShell();
    // Lays out and draws the hidden mail shell out of sight, a part per turn, so that its first
    // showing after an account arrives finds its layouts, styles, glyphs and pictures ready.
    void prepareMailShell();
    void prepareMailShellStep(quint64 preparation, int step);
    void applyPalette();
    void showBanner();
    void selectAllVisible();
    // Opens or closes each sheet as the store's flags say.
    void presentSheets();
    void presentDispatchSheet();
    void presentCommandPalette();
    void presentAskInbox();
    void presentPDFPanel();
    void presentAgenda();
    void presentAddToCalendar();
    // Opens the compose window, or raises the open one, when the store asks for it.
    void presentCompose();
    // Opens the window the store asked for last, or brings forward the one showing that message.
    void openMessageWindow();

    MailStore &m_store;
    QLabel *m_banner = nullptr;
    TavixBackgroundView *m_backdrop = nullptr;
    QStackedWidget *m_shells = nullptr;
    QWidget *m_onboarding = nullptr;
    QWidget *m_placeholder = nullptr;
    QWidget *m_standard = nullptr;
    QWidget *m_cluster = nullptr;
    QSplitter *m_splitter = nullptr;
    QStackedWidget *m_listColumn = nullptr;
    QStackedWidget *m_detailColumn = nullptr;
    MessageDetailView *m_readingPane = nullptr;
    SidebarView *m_standardSidebar = nullptr;
    MessageListView *m_messageList = nullptr;
    ToastOverlay *m_toasts = nullptr;
    OverlayHost *m_overlays = nullptr;
    SidebarView *m_clusterSidebar = nullptr;
    QToolButton *m_sidebarToggle = nullptr;
    QAction *m_sidebarToggleAction = nullptr;
    QColor m_sidebarToggleTint;
    LayoutModeHotButton *m_layoutButton = nullptr;
    NotesHotButton *m_notesButton = nullptr;
    NotesPresenter *m_notes = nullptr;
    AgendaController &m_agenda;
    AgendaHotButton *m_agendaButton = nullptr;
    QPointer<AgendaPanel> m_agendaPanel;
    QPointer<AddToCalendarSheet> m_addToCalendarSheet;
    LinkDestinationToggle *m_linkDestination = nullptr;
    TarnBotHotButton *m_reviewButton = nullptr;
    BrowserHotButton *m_browserButton = nullptr;
    InAppBrowserPanel *m_browserPanel = nullptr;
    InboxClusterView *m_inboxCluster = nullptr;
    QAction *m_filePrint = nullptr;
    MailWindowKeyHandler *m_keys = nullptr;
    bool m_mailShellWarmed = false;
    bool m_webEngineStarted = false;
    bool m_webEngineScheduled = false;
    // Counts preparations of the mail shell; a newer one ends the steps of an older one.
    quint64 m_shellPreparation = 0;
    QPointer<AddAccountSheet> m_addAccountSheet;
    QPointer<AppSettingsSheet> m_settingsSheet;
    QPointer<OutboxView> m_outboxSheet;
    QPointer<AttachmentHubView> m_attachmentHubSheet;
    QPointer<SubscriptionsView> m_subscriptionsSheet;
    QPointer<DigestView> m_digestSheet;
    QPointer<TarnBotDispatchSheet> m_dispatchSheet;
    QPointer<CommandPaletteView> m_commandPalette;
    QPointer<AskInboxPanel> m_askInbox;
    QPointer<PDFPanel> m_pdfPanel;
    QPointer<AccountSettingsSheet> m_accountSettingsSheet;
    QPointer<ComposeView> m_composeWindow;
    QList<QPointer<MessageWindowView>> m_messageWindows;
    qint64 m_seenMessageWindowNonce = 0;
    // The menu commands that act on mail, whose keys a field that takes typing keeps.
    QList<QAction *> m_mailCommands;
};

} // namespace tavix
