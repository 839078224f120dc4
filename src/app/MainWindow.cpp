#include "app/MainWindow.h"

#include "app/AppUpdateService.h"
#include "app/MailWindowKeyHandler.h"
#include "app/OverlayPaneArrowScrollHandler.h"
#include "app/WindowShortcuts.h"
#include "services/actions/ActionEngine.h"
#include "services/assistant/TarnBotController.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/workspace/AskInboxController.h"
#include "services/workspace/NotesController.h"
#include "theme/ThemePalette.h"
#include "core/model/UnsubscribeInfo.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"
#include "views/agenda/AgendaPanel.h"
#include "views/agenda/AgendaSheets.h"
#include "views/cluster/ClusterToolbarButtons.h"
#include "views/cluster/InboxClusterView.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/OverlayHost.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TavixBackgroundView.h"
#include "views/kit/ToastOverlay.h"
#include "views/kit/ViewEnvironment.h"
#include "views/compose/ComposeView.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/panes/AskInboxPanel.h"
#include "views/panes/TarnBotHotButton.h"
#include "views/pdf/PDFController.h"
#include "views/pdf/PDFPanel.h"
#include "views/reading/EmailPrinter.h"
#include "views/reading/MailLinkOpener.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"
#include "views/reading/MessageWindowView.h"
#include "views/people/PeopleListView.h"
#include "views/people/PersonDetailView.h"
#include "views/settings/AddAccountSheet.h"
#include "views/settings/OnboardingView.h"
#include "views/sidebar/SidebarView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

MainWindow::MainWindow(MailStore &store, QWidget *parent, AgendaController *agenda)
    : QMainWindow(parent), m_store(store), m_agenda(agenda ? *agenda : AgendaController::shared())
{
    setWindowTitle(QStringLiteral("Tavix Mail"));
    resize(1200, 760);
    // Before any view is built, so each takes its first colours from the appearance in effect.
    ViewEnvironment::setPalette(this, ThemePalette::forAppearance(resolvedAppearance()));

    auto *root = new QWidget(this);
    root->setObjectName(QStringLiteral("contentView"));
    auto *layers = new QStackedLayout(root);
    layers->setStackingMode(QStackedLayout::StackAll);
    m_backdrop = new TavixBackgroundView(root);
    auto *front = new QWidget(root);
    auto *column = new QVBoxLayout(front);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_banner = new QLabel(front);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setWordWrap(true);
    m_banner->setTextFormat(Qt::PlainText);
    column->addWidget(m_banner);
    m_shells = new QStackedWidget(front);
    // Until start-up has read the accounts nothing says whether the first-run screens are due:
    // the window shows only its backdrop meanwhile.
    m_placeholder = new QWidget(m_shells);
    m_placeholder->setObjectName(QStringLiteral("launchPlaceholder"));
    m_standard = buildStandardShell();
    m_cluster = buildClusterShell();
    m_shells->addWidget(m_placeholder);
    m_shells->addWidget(m_standard);
    m_shells->addWidget(m_cluster);
    column->addWidget(m_shells, 1);
    layers->addWidget(m_backdrop);
    layers->addWidget(front);
    layers->setCurrentWidget(front);
    setCentralWidget(root);
    m_overlays = new OverlayHost(root);
    m_toasts = new ToastOverlay(ToastCenter::shared(), root);
    m_overlays->present(m_toasts, {.layer = OverlayLayer::toasts, .fillsArea = false, .blocksListKeys = false});
    m_notes = new NotesPresenter(NotesController::shared(), m_store, *m_overlays, this);

    buildBrowser();
    buildToolbar();
    buildMenus();

    m_keys = new MailWindowKeyHandler(
        this, {[this] { return overlaysBlockListNavigation(); },
               [this] { MessageContextMenu::deleteAsking(m_store, m_store.selectionTargetIds()); },
               [this] { m_store.selectPreviousMessage(); },
               [this] { m_store.selectNextMessage(); }, [this] { selectAllVisible(); }});
    m_keys->setMailCommands(m_mailCommands);

    connect(&m_store, &MailStore::statusChanged, this, &MainWindow::showBanner);
    connect(&m_store, &MailStore::preferencesChanged, this, [this] {
        applyPalette();
        chooseShell();
    });
    // Demo mode turning on or off is a status change, and it ends or starts the first-run screens.
    for (auto signal : {&MailStore::accountsChanged, &MailStore::selectionChanged, &MailStore::windowsChanged,
                        &MailStore::statusChanged})
        connect(&m_store, signal, this, &MainWindow::chooseShell);
    connect(&m_store, &MailStore::windowsChanged, this, &MainWindow::presentSheets);
    connect(&AskInboxController::shared(), &AskInboxController::presentedChanged, this, &MainWindow::presentAskInbox);
    connect(&m_store, &MailStore::windowsChanged, this, &MainWindow::presentCompose);
    // Only requests made from now on open a window.
    m_seenMessageWindowNonce = m_store.messageWindowNonce();
    connect(&m_store, &MailStore::windowsChanged, this, &MainWindow::openMessageWindow);
    const auto enablePrint = [this] {
        m_filePrint->setEnabled(PDFController::shared().isPresented()
                                || (m_store.selectedMessageId() && m_store.message(*m_store.selectedMessageId())));
    };
    connect(&m_store, &MailStore::selectionChanged, this, enablePrint);
    connect(&PDFController::shared(), &PDFController::changed, this, enablePrint);
    connect(&PDFController::shared(), &PDFController::changed, this, &MainWindow::presentPDFPanel);
    applyPalette();
    chooseShell();
    showBanner();
    presentSheets();
    presentCompose();
    presentAskInbox();
}

QWidget *MainWindow::buildStandardShell()
{
    m_splitter = new QSplitter(Qt::Horizontal, m_shells);
    m_splitter->setObjectName(QStringLiteral("standard"));
    m_splitter->setChildrenCollapsible(false);
    m_standardSidebar = new SidebarView(m_store, {}, m_splitter);
    m_standardSidebar->setMinimumWidth(220);
    m_standardSidebar->setMaximumWidth(280);
    m_listColumn = new QStackedWidget(m_splitter);
    m_listColumn->setMinimumWidth(280);
    m_listColumn->setMaximumWidth(720);
    m_messageList = new MessageListView(m_store, m_listColumn);
    m_messageList->setObjectName(QStringLiteral("messageList"));
    m_listColumn->addWidget(m_messageList);
    m_listColumn->addWidget(new PeopleListView(m_store, m_listColumn));
    m_detailColumn = new QStackedWidget(m_splitter);
    m_readingPane = new MessageDetailView(m_store, m_detailColumn);
    m_detailColumn->addWidget(m_readingPane);
    connect(this, &MainWindow::findInOpenMessageRequested, m_readingPane, &MessageDetailView::presentFind);
    m_detailColumn->addWidget(new PersonDetailView(m_store, m_detailColumn));
    m_splitter->addWidget(m_standardSidebar);
    m_splitter->addWidget(m_listColumn);
    m_splitter->addWidget(m_detailColumn);
    m_splitter->setSizes({240, 400, 560});
    m_splitter->setStretchFactor(2, 1);
    return m_splitter;
}

QWidget *MainWindow::buildClusterShell()
{
    auto *shell = new QWidget(m_shells);
    shell->setObjectName(QStringLiteral("cluster"));
    auto *row = new QHBoxLayout(shell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_clusterSidebar = new SidebarView(m_store, {}, shell);
    m_clusterSidebar->setFixedWidth(260);
    row->addWidget(m_clusterSidebar);
    m_inboxCluster = new InboxClusterView(m_store, shell);
    row->addWidget(m_inboxCluster, 1);
    return shell;
}

void MainWindow::buildToolbar()
{
    auto *bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("mainToolbar"));
    bar->setMovable(false);
    m_sidebarToggle = new QToolButton(bar);
    m_sidebarToggle->setObjectName(QStringLiteral("sidebarToggle"));
    connect(m_sidebarToggle, &QToolButton::pressed, this,
            [this] { m_store.setClusterSidebarOpen(!m_store.clusterSidebarOpen()); });
    m_sidebarToggleAction = bar->addWidget(m_sidebarToggle);
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    m_reviewButton = new TarnBotHotButton(m_store, TarnBotController::shared(), bar);
    bar->addWidget(m_reviewButton);
    m_linkDestination = new LinkDestinationToggle(bar);
    bar->addWidget(m_linkDestination);
    m_browserButton = new BrowserHotButton(InAppBrowserController::shared(), bar);
    bar->addWidget(m_browserButton);
    bar->addWidget(new AskInboxHotButton(AskInboxController::shared(), bar));
    m_agendaButton = new AgendaHotButton(m_agenda, bar);
    bar->addWidget(m_agendaButton);
    m_notesButton = new NotesHotButton(NotesController::shared(), bar);
    bar->addWidget(m_notesButton);
    m_layoutButton = new LayoutModeHotButton(m_store.layoutMode(), [this] { m_store.toggleLayoutMode(); }, bar);
    bar->addWidget(m_layoutButton);
    connect(&m_agenda, &AgendaController::presentedChanged, this, &MainWindow::presentAgenda);
}

void MainWindow::buildBrowser()
{
    InAppBrowserController &browser = InAppBrowserController::shared();
    connect(&browser, &InAppBrowserController::changed, this, &MainWindow::presentBrowser);
    // A mail link of a page opens compose to its address, as one in a message does.
    browser.setMailtoHandler([this](const QUrl &url) {
        if (const std::optional<QString> address = UnsubscribeInfo::mailtoAddress(url))
            m_store.sendEngine().openComposeTo(QUrl::fromPercentEncoding(address->toUtf8()), QString(), std::nullopt);
    });
    // Links from mail meant for the in-app browser reach it here; a flagged one only after the user
    // passed the warning over the message, so it is not warned about twice.
    MailLinkOpener::Openers openers = MailLinkOpener::installed();
    openers.inAppBrowser = [](const QUrl &url) { InAppBrowserController::shared().openApproved(url); };
    MailLinkOpener::install(std::move(openers));
}

InAppBrowserPanel &MainWindow::browserPanelMade()
{
    // Made once and kept, hidden, so that the first link opens without building the pane.
    if (!m_browserPanel) {
        m_browserPanel = new InAppBrowserPanel(InAppBrowserController::shared(), centralWidget());
        m_browserPanel->hide();
    }
    return *m_browserPanel;
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // An update request is the window drawing what changed; once that drew the mail, the web
    // engine may start.
    if (event->type() == QEvent::UpdateRequest)
        startWebEngineAfterMailShown();
    return handled;
}

void MainWindow::startWebEngineAfterMailShown()
{
    if (m_webEngineStarted || m_webEngineScheduled || m_store.awaitingSavedMail())
        return;
    // Rows that the list has not taken in yet are not drawn yet either.
    if (m_shells->currentWidget() == m_standard && m_listColumn->currentWidget() == m_messageList
        && m_messageList->model().messageCount() == 0 && !m_store.filteredMessages().isEmpty())
        return;
    m_webEngineScheduled = true;
    QTimer::singleShot(0, this, &MainWindow::startWebEngine);
}

void MainWindow::startWebEngine()
{
    if (m_webEngineStarted)
        return;
    m_webEngineStarted = true;
    // The mail bodies' profile first: the first message opened renders in it. The browser pane
    // then makes its page ahead, so the first link opens at once.
    MailWebProfile::shared();
    m_readingPane->panel()->warmUp();
    browserPanelMade();
}

void MainWindow::presentBrowser()
{
    const bool wanted = InAppBrowserController::shared().isPresented();
    if (wanted && !m_browserPanel)
        startWebEngine();
    if (!m_browserPanel)
        return;
    if (wanted && !m_overlays->isPresented(m_browserPanel)) {
        m_overlays->present(m_browserPanel, {.layer = OverlayLayer::browser,
                                             .escape = [] {
                                                 InAppBrowserController::shared().close();
                                                 return true;
                                             },
                                             .fade = std::chrono::milliseconds(160)});
    } else if (!wanted && m_overlays->isPresented(m_browserPanel)) {
        m_overlays->dismiss(m_browserPanel);
    }
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
    const auto add = [this](QMenu *menu, const QString &title, const QKeySequence &keys, auto action) {
        QAction *entry = menu->addAction(title, this, action);
        entry->setObjectName(title);
        if (!keys.isEmpty())
            entry->setShortcut(keys);
        return entry;
    };
    add(file, QStringLiteral("New Message"), QKeySequence(Qt::CTRL | Qt::Key_N),
        [this] { m_store.sendEngine().openCompose(std::nullopt); });
    add(file, QStringLiteral("Command Palette"), QKeySequence(Qt::CTRL | Qt::Key_K),
        [this] { m_store.setShowCommandPalette(!m_store.showCommandPalette()); });
    file->addSeparator();
    // While the PDF pane is up, printing prints its document.
    m_filePrint = add(file, QStringLiteral("Print…"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] {
        if (PDFController::shared().isPresented())
            PDFController::shared().printDocument(this);
        else
            EmailPrinter::shared().printSelected(m_store);
    });
    m_filePrint->setEnabled(false);
    file->addSeparator();
    add(file, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { m_store.openAppSettings(); });
    file->addAction(new CheckForUpdatesAction(AppUpdateService::shared().updater(), file));
    file->addSeparator();
    // The way out besides closing the window; the application's orderly quit saves what is pending.
    add(file, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QCoreApplication::quit(); });

    QMenu *view = menuBar()->addMenu(QStringLiteral("View"));
    add(view, QStringLiteral("Toggle Sidebar"), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_S),
        [this] { m_store.setClusterSidebarOpen(!m_store.clusterSidebarOpen()); });
    add(view, QStringLiteral("Standard View"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_1),
        [this] { m_store.setLayoutMode(AppLayoutMode::standard); });
    add(view, QStringLiteral("Inbox Cluster View"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_K),
        [this] { m_store.setLayoutMode(AppLayoutMode::cluster); });
    add(view, QStringLiteral("Next Message"), QKeySequence(), [this] { m_store.selectNextMessage(); });
    add(view, QStringLiteral("Previous Message"), QKeySequence(), [this] { m_store.selectPreviousMessage(); });

    // A command that acts on mail: its keys go to a field that takes typing while one has focus.
    const auto addMailCommand = [this, &add](QMenu *menu, const QString &title, const QKeySequence &keys, auto action) {
        m_mailCommands.append(add(menu, title, keys, action));
    };
    QMenu *message = menuBar()->addMenu(QStringLiteral("Message"));
    addMailCommand(message, QStringLiteral("Reply"), QKeySequence(Qt::CTRL | Qt::Key_R),
                   [this] { m_store.sendEngine().replyToSelected(); });
    addMailCommand(message, QStringLiteral("Reply All"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_R),
                   [this] { m_store.sendEngine().replyAllToSelected(); });
    addMailCommand(message, QStringLiteral("Forward"), QKeySequence(Qt::CTRL | Qt::Key_F),
                   [this] { m_store.sendEngine().forwardSelected(); });
    add(message, QStringLiteral("Find in Message"), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_F),
        [this] { Q_EMIT findInOpenMessageRequested(); });
    addMailCommand(message, QStringLiteral("Archive"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E),
                   [this] { m_store.actionEngine().userArchive(m_store.selectionTargetIds()); });
    // Mail already in Trash is deleted for good, so the key and the command ask first.
    addMailCommand(message, QStringLiteral("Delete"), QKeySequence(Qt::CTRL | Qt::Key_Backspace),
                   [this] { MessageContextMenu::deleteAsking(m_store, m_store.selectionTargetIds()); });
    QAction *messagePrint = message->addAction(QStringLiteral("Print…"), this,
                                               [this] { EmailPrinter::shared().printSelected(m_store); });
    messagePrint->setObjectName(QStringLiteral("Message Print…"));
    message->addSeparator();
    addMailCommand(message, QStringLiteral("Mark Read/Unread"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_U),
                   [this] { m_store.actionEngine().toggleReadSelected(); });
    addMailCommand(message, QStringLiteral("Star/Unstar"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_L), [this] {
        if (const auto id = m_store.selectedMessageId())
            m_store.actionEngine().toggleStar(*id);
    });
    message->addSeparator();
    add(message, QStringLiteral("Select All Visible"), QKeySequence(), [this] { selectAllVisible(); });
    add(message, QStringLiteral("Clear Selection"), QKeySequence(Qt::Key_Escape), [this] { m_store.setMultiSelectedIds({}); });
}

QAction *MainWindow::command(const QString &title) const
{
    return menuBar()->findChild<QAction *>(title);
}

QList<KeyboardShortcutGroup> MainWindow::keyboardShortcuts() const
{
    return WindowShortcuts::groups(*menuBar());
}

void MainWindow::selectAllVisible()
{
    QSet<QString> ids;
    for (const MailMessage &m : m_store.filteredMessages())
        ids.insert(m.id);
    m_store.setMultiSelectedIds(std::move(ids));
}

bool MainWindow::overlaysBlockListNavigation() const
{
    return m_store.showCommandPalette() || m_overlays->blocksListNavigation();
}

AppAppearance MainWindow::resolvedAppearance() const
{
    const AppAppearance chosen = m_store.appearance();
    if (chosen != AppAppearance::system)
        return chosen;
    return ThemePalette::systemPrefersDark() ? AppAppearance::dark : AppAppearance::light;
}

QString MainWindow::currentShell() const
{
    return m_shells->currentWidget()->objectName();
}

QWidget *MainWindow::onboardingMade()
{
    // A returning user never sees the first-run screens: they are built only when they are due,
    // not on the way to the first rows of every launch.
    if (!m_onboarding) {
        m_onboarding = new OnboardingView(m_store, m_shells);
        m_onboarding->setObjectName(QStringLiteral("onboarding"));
        m_shells->addWidget(m_onboarding);
    }
    return m_onboarding;
}

void MainWindow::chooseShell()
{
    // The cluster has no place of its own to wait in: its columns would say the inboxes are empty.
    const bool waits = m_store.awaitingSavedMail()
                       && ((m_store.accounts().isEmpty() && !m_store.usingDemo())
                           || (m_store.showsClusterInbox() && m_store.messages().isEmpty()));
    QWidget *shell = waits                         ? m_placeholder
                     : m_store.needsOnboarding()   ? onboardingMade()
                     : m_store.showsClusterInbox() ? m_cluster
                                                   : m_standard;
    if (m_shells->currentWidget() != shell)
        m_shells->setCurrentWidget(shell);
    if ((shell == m_onboarding || shell == m_placeholder) && !m_mailShellWarmed) {
        m_mailShellWarmed = true;
        prepareMailShell();
    }
    const bool people = m_store.selectedFolder() == MailFolder::people;
    m_listColumn->setCurrentIndex(people ? 1 : 0);
    m_detailColumn->setCurrentIndex(people ? 1 : 0);
    const bool clusterShown = shell == m_cluster;
    const bool sidebarOpen = m_store.clusterSidebarOpen();
    m_clusterSidebar->setVisible(sidebarOpen);
    m_sidebarToggleAction->setVisible(clusterShown);
    m_sidebarToggle->setToolTip(sidebarOpen ? QStringLiteral("Hide sidebar") : QStringLiteral("Show sidebar"));
    // Checked on every pass rather than set once: the icon is tinted with the palette, which follows
    // the appearance. Set only when the tint changes: a new icon lays the toolbar out and draws it again.
    const QColor toggleTint = ViewEnvironment::palette(this).subtext;
    if (toggleTint != m_sidebarToggleTint || m_sidebarToggle->icon().isNull()) {
        m_sidebarToggleTint = toggleTint;
        m_sidebarToggle->setIcon(symbolIcon(QStringLiteral("sidebar.left"), toggleTint));
    }
    m_layoutButton->setLayoutMode(m_store.layoutMode());
    showBanner();
}

void MainWindow::prepareMailShell()
{
    const quint64 preparation = ++m_shellPreparation;
    QTimer::singleShot(0, this, [this, preparation] { prepareMailShellStep(preparation, 0); });
}

void MainWindow::prepareMailShellStep(quint64 preparation, int step)
{
    // Only while the first-run screens or the launch's placeholder show: once the shell is on
    // screen its own drawing does this.
    if (preparation != m_shellPreparation
        || (m_shells->currentWidget() != m_onboarding && m_shells->currentWidget() != m_placeholder))
        return;
    const auto next = [this, preparation, step] {
        QTimer::singleShot(0, this, [this, preparation, step] { prepareMailShellStep(preparation, step + 1); });
    };
    if (step == 0) {
        // Drawing one point makes the hidden shell polish its widgets and lay them out at its size.
        m_standard->resize(m_shells->size());
        QPixmap point(1, 1);
        m_standard->render(&point, QPoint(), QRegion(0, 0, 1, 1));
        next();
        return;
    }
    // Then the parts are drawn out of sight in bands, a band per turn, so no turn holds the window
    // long. The rows' list is drawn apart: it hides behind the empty state until mail arrives.
    constexpr int band = 120;
    int remaining = step - 1;
    for (QWidget *part : {static_cast<QWidget *>(m_standardSidebar), static_cast<QWidget *>(m_messageList),
                          static_cast<QWidget *>(m_messageList->list()), static_cast<QWidget *>(m_detailColumn)}) {
        const int bands = part->width() > 0 ? (part->height() + band - 1) / band : 0;
        if (remaining >= bands) {
            remaining -= bands;
            continue;
        }
        const double ratio = part->devicePixelRatioF();
        QPixmap canvas(QSize(part->width(), band) * ratio);
        canvas.setDevicePixelRatio(ratio);
        part->render(&canvas, QPoint(), QRegion(0, remaining * band, part->width(), band));
        next();
        return;
    }
    if (remaining == 0) {
        m_messageList->prepareFirstRows();
        next();
    }
}

void MainWindow::applyPalette()
{
    const AppAppearance appearance = resolvedAppearance();
    const ThemePalette palette = ThemePalette::forAppearance(appearance);
    // The application's colours first: menus, pop-ups and the other windows follow the main window.
    ViewEnvironment::applyApplicationAppearance(palette);
    ViewEnvironment::setPalette(this, palette);
    m_backdrop->setAppearance(appearance);
    ViewEnvironment::applyControlColours(this, palette);
    ViewEnvironment::repaintTree(this);
}

void MainWindow::presentSheets()
{
    // Each sheet lives while its flag is up; however it ends, the flag goes down with it.
    const auto present = [this](auto &sheet, bool wanted, auto make, auto lower) {
        if (wanted && !sheet) {
            sheet = make();
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            connect(sheet, &QDialog::finished, this, lower);
            sheet->open();
        } else if (!wanted && sheet) {
            sheet->reject();
            // It deletes itself later; from here on it is no longer the sheet on show.
            sheet = nullptr;
        }
    };
    present(
        m_addAccountSheet, m_store.showAddAccount(),
        [this] {
            auto *sheet = new AddAccountSheet(m_store, this);
            // The add waits on the servers with the window idle: the mail shell that shows when it
            // ends is made ready meanwhile, at the window's size of now.
            connect(sheet, &AddAccountSheet::addStarted, this, &MainWindow::prepareMailShell);
            return sheet;
        },
        [this] { m_store.setShowAddAccount(false); });
    present(
        m_settingsSheet, m_store.showAppSettings(),
        [this] {
            auto *sheet = new AppSettingsSheet(m_store, this);
            sheet->setKeyboardShortcuts(keyboardShortcuts());
            return sheet;
        },
        [this] { m_store.setShowAppSettings(false); });
    present(m_outboxSheet, m_store.showOutbox(), [this] { return new OutboxView(m_store, this); },
            [this] { m_store.setShowOutbox(false); });
    present(m_attachmentHubSheet, m_store.showAttachmentHub(), [this] { return new AttachmentHubView(m_store, this); },
            [this] { m_store.setShowAttachmentHub(false); });
    present(m_subscriptionsSheet, m_store.showSubscriptions(), [this] { return new SubscriptionsView(m_store, this); },
            [this] { m_store.setShowSubscriptions(false); });
    present(m_digestSheet, m_store.showDigest(), [this] { return new DigestView(m_store, this); },
            [this] { m_store.setShowDigest(false); });
    presentDispatchSheet();
    presentCommandPalette();
    presentAddToCalendar();

    // The account sheet follows the id: another id replaces it, an account gone closes it.
    const std::optional<QUuid> wantedAccount = m_store.accountSettingsId();
    std::optional<MailAccount> account;
    if (wantedAccount) {
        for (const MailAccount &candidate : m_store.accounts()) {
            if (candidate.id == *wantedAccount)
                account = candidate;
        }
    }
    if (m_accountSettingsSheet && (!account || m_accountSettingsSheet->editor()->liveAccount().id != account->id)) {
        // Closed without lowering the flag: it already names what comes next.
        disconnect(m_accountSettingsSheet, &QDialog::finished, this, nullptr);
        m_accountSettingsSheet->reject();
        m_accountSettingsSheet = nullptr;
    }
    present(m_accountSettingsSheet, account.has_value(),
            [this, &account] { return new AccountSettingsSheet(m_store, *account, this); },
            [this] { m_store.setAccountSettingsId(std::nullopt); });
}

void MainWindow::presentDispatchSheet()
{
    // The sheet follows the draft: a new draft replaces the sheet of an older one. Closing a sheet
    // clears the draft only while it is still that sheet's own.
    const std::optional<TarnBotDispatchDraft> &wanted = m_store.grokDispatchDraft();
    if (m_dispatchSheet && (!wanted || m_dispatchSheet->draft().id != wanted->id)) {
        disconnect(m_dispatchSheet, &QDialog::finished, this, nullptr);
        m_dispatchSheet->reject();
        m_dispatchSheet = nullptr;
    }
    if (!wanted || m_dispatchSheet)
        return;
    m_dispatchSheet = new TarnBotDispatchSheet(m_store, *wanted, this);
    m_dispatchSheet->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = wanted->id;
    QPointer<TarnBotDispatchSheet> sheet = m_dispatchSheet;
    connect(m_dispatchSheet, &QDialog::finished, this, [this, id, sheet] {
        if (m_dispatchSheet == sheet)
            m_dispatchSheet = nullptr;
        if (m_store.grokDispatchDraft() && m_store.grokDispatchDraft()->id == id)
            m_store.setGrokDispatchDraft(std::nullopt);
    });
    m_dispatchSheet->open();
}

void MainWindow::presentPDFPanel()
{
    PDFController &controller = PDFController::shared();
    m_overlays->follow(m_pdfPanel, controller.isPresented(),
                       [this, &controller] { return new PDFPanel(m_store, controller, centralWidget()); },
                       {.layer = OverlayLayer::pdf,
                        .escape = [&controller] {
                            controller.close();
                            return true;
                        },
                        .fade = std::chrono::milliseconds(120)});
}

void MainWindow::presentCommandPalette()
{
    // A new palette for every opening: an empty query, the first row selected, the field focused.
    m_overlays->follow(m_commandPalette, m_store.showCommandPalette(),
                       [this] { return new CommandPaletteView(m_store, centralWidget()); },
                       {.layer = OverlayLayer::palette,
                        .escape = [this] {
                            m_store.setShowCommandPalette(false);
                            return true;
                        },
                        .fade = std::chrono::milliseconds(120)});
}

void MainWindow::presentAskInbox()
{
    // Built anew for each showing; the transcript and the typed text live in the controller.
    AskInboxController &ask = AskInboxController::shared();
    m_overlays->follow(m_askInbox, ask.isPresented(),
                       [this, &ask] { return new AskInboxPanel(m_store, ask, centralWidget()); },
                       {.layer = OverlayLayer::askInbox,
                        .escape = [&ask] {
                            ask.close();
                            return true;
                        },
                        .fade = std::chrono::milliseconds(160)});
}

void MainWindow::presentAgenda()
{
    // A fresh pane for every opening, so no sheet, rename or pending deletion outlives a close.
    const bool wanted = m_agenda.isPresented();
    if (wanted && !m_agendaPanel) {
        m_agendaPanel = new AgendaPanel(m_agenda, m_store, centralWidget());
        m_overlays->present(m_agendaPanel, {.layer = OverlayLayer::agenda,
                                            .escape = [this] { return m_agendaPanel && m_agendaPanel->handleEscape(); },
                                            .fade = std::chrono::milliseconds(160)});
    } else if (!wanted && m_agendaPanel) {
        AgendaPanel *leaving = m_agendaPanel;
        m_agendaPanel = nullptr;
        connect(m_overlays, &OverlayHost::dismissed, leaving, [leaving](QWidget *pane) {
            if (pane == leaving)
                leaving->deleteLater();
        });
        m_overlays->dismiss(leaving);
    }
}

void MainWindow::presentAddToCalendar()
{
    // Shown while the store holds a draft; closing it, however, ends the draft. A newer draft
    // replaces the sheet: the event the person asked for last is the one they expect to see.
    const std::optional<CalendarEventDraft> &draft = m_store.calendarDraft();
    if (m_addToCalendarSheet && (!draft || draft->id != m_addToCalendarSheet->draft().id)) {
        AddToCalendarSheet *leaving = m_addToCalendarSheet;
        m_addToCalendarSheet = nullptr;
        leaving->reject();
    }
    if (draft && !m_addToCalendarSheet) {
        auto *sheet = new AddToCalendarSheet(*draft, m_store.userCalendar(), m_store.timeNow(), this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_addToCalendarSheet = sheet;
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (m_addToCalendarSheet != sheet)
                return;
            m_addToCalendarSheet = nullptr;
            m_store.setCalendarDraft(std::nullopt);
        });
        sheet->open();
    }
}

void MainWindow::presentCompose()
{
    if (!m_store.showCompose())
        return;
    // The flag is only a trigger: lowered at once, and the window closes itself, never from here.
    m_store.setShowCompose(false);
    if (m_composeWindow) {
        m_composeWindow->draftReplaced();
        m_composeWindow->show();
        m_composeWindow->raise();
        m_composeWindow->activateWindow();
        return;
    }
    auto *window = new ComposeView(m_store, ThemePalette::forAppearance(resolvedAppearance()), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &ComposeView::closed, this, [this, window] {
        if (m_composeWindow == window)
            m_composeWindow = nullptr;
    });
    m_composeWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::openMessageWindow()
{
    if (m_store.messageWindowNonce() == m_seenMessageWindowNonce)
        return;
    m_seenMessageWindowNonce = m_store.messageWindowNonce();
    const std::optional<QString> id = m_store.pendingMessageWindowId();
    m_messageWindows.removeAll(nullptr);
    for (const QPointer<MessageWindowView> &open : std::as_const(m_messageWindows)) {
        if (open->messageId() == id) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto *window = new MessageWindowView(m_store, id, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    new OverlayPaneArrowScrollHandler(window);
    m_messageWindows.append(window);
    window->show();
    window->activateWindow();
}

QList<MessageWindowView *> MainWindow::messageWindows() const
{
    QList<MessageWindowView *> open;
    for (const QPointer<MessageWindowView> &window : m_messageWindows) {
        if (window)
            open.append(window);
    }
    return open;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The store runs its start-up once however often a window appears.
    if (!m_store.bootstrapStarted())
        m_store.bootstrap();
}

void MainWindow::showBanner()
{
    // The message list shows the text in its own banner; elsewhere (the first-run screens after
    // an unreadable account file, the cluster) the window shows it, so it is never lost.
    const bool listShown = m_shells->currentWidget() == m_standard && m_listColumn->currentWidget() == m_messageList;
    const QString text = listShown ? QString() : m_store.errorMessage().value_or(QString());
    m_banner->setText(text);
    m_banner->setVisible(!text.isEmpty());
}

} // namespace tavix
