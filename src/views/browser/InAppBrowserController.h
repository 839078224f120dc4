#pragma once

// The one model of the in-app browser: the open tabs (at most eight), which one is selected,
// whether the browser pane is shown, the one deceptive-link warning waiting for the user, and the
// off-the-record website data every tab shares (kept in memory until the application quits, apart
// from the mail renderer's). Every road into the browser goes through it: links from mail, the
// unsubscribe page of a list, pages that open new windows, the toolbar button, the pane and its
// keys. After open() the pane is shown and either a new selected tab loads the address or a warning
// waits. Main thread only.

#include "views/reading/PhishingWarningView.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QWebEngineProfile;
class QWebEngineView;

namespace tavix {

class BrowserTab;

class InAppBrowserController : public QObject {
    Q_OBJECT
public:
    static constexpr int tabLimit = 8;

    static InAppBrowserController &shared();

    bool isPresented() const { return m_isPresented; }
    const std::optional<BrowserWarning> &pendingWarning() const { return m_pendingWarning; }
    std::optional<QUuid> pendingWarningTabID() const { return m_pendingWarningTabID; }
    // Oldest first.
    const QList<BrowserTab *> &tabs() const { return m_tabs; }
    std::optional<QUuid> selectedTabID() const { return m_selectedTabID; }
    // A chip's click; nothing is checked, a stale id falls back as selectedTab() says.
    void setSelectedTabID(std::optional<QUuid> id);
    // The tab of selectedTabID(), else the first tab; null with no tabs.
    BrowserTab *selectedTab() const;
    int addressBarFocusRequests() const { return m_addressBarFocusRequests; }
    // Made on first use: making it starts the web engine, which a launch does only once the
    // window shows its mail.
    QWebEngineProfile &profile();

    // Opens a link behind the deceptive-link guard.
    void open(const QUrl &url);
    // Opens a link the user already chose to open past a warning: no second check.
    void openApproved(const QUrl &url) { openTrusted(url); }
    // Shows the pane for typing an address.
    void presentForBrowsing();
    // A new, empty, selected tab; shows the pane.
    BrowserTab *newTab();
    void focusAddressBar();
    // Whether the pane should focus its address field now it is shown; asks only once.
    bool takeAddressFocusOnShow();
    void closeTab(const QUuid &id);
    // Hides the pane, drops a pending warning and closes every tab. The website data stays.
    void close();
    void proceedWithPendingWarning();
    void dismissPendingWarning();
    // A tab refused a deceptive navigation.
    void warnRedirect(BrowserTab *tab, const QUrl &url, const QString &reason);

    // Where a page's mail links go (the application opens compose); the system's mail handler
    // until set.
    void setMailtoHandler(std::function<void(const QUrl &url)> handler);

    // While a pane that shows the browser exists, one web view is kept made ahead, its renderer
    // running, for the next new tab: a tab made from scratch spends most of its first load
    // starting a renderer. It is made, and replaced once taken, on an idle turn; turning this off
    // frees it. Counted by the panes that ask.
    void keepWarmView(bool keep);
    // The view made ahead, once its renderer is ready; null otherwise.
    QWebEngineView *warmView() const;
    // The size a tab's page takes in the pane; the view made ahead is given it, so that its first
    // page is laid out and drawn at that size and showing it needs no second layout. Empty until
    // a pane has been laid out.
    void setPageSize(const QSize &size);
    QSize pageSize() const { return m_pageSize; }

Q_SIGNALS:
    // Anything above changed, or the selected tab's own state did.
    void changed();
    // The pane is to move keyboard focus to its address field.
    void addressBarFocusRequested();

private:
    InAppBrowserController();
    ~InAppBrowserController() override;

    void openTrusted(const QUrl &url);
    BrowserTab *makeTab();
    void appendAndSelect(BrowserTab *tab);
    void observeSelectedTab();
    void scheduleWarmView();
    void dropWarmView();

    QWebEngineProfile *m_profile = nullptr;
    bool m_isPresented = false;
    std::optional<BrowserWarning> m_pendingWarning;
    std::optional<QUuid> m_pendingWarningTabID;
    QList<BrowserTab *> m_tabs;
    std::optional<QUuid> m_selectedTabID;
    int m_addressBarFocusRequests = 0;
    bool m_focusAddressWhenShown = false;
    QMetaObject::Connection m_selectedTabObservation;
    std::function<void(const QUrl &url)> m_mailtoHandler;
    int m_warmViewKeepers = 0;
    QPointer<QWebEngineView> m_warmView;
    bool m_warmViewReady = false;
    bool m_warmViewScheduled = false;
    QSize m_pageSize;
};

} // namespace tavix
