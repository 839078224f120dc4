/*
 * Holds the state of the in-app browser and carries out every change to it. An address comes in
 * through open(), which either parks a warning or passes it on to openTrusted(), where makeTab()
 * builds the tab and appendAndSelect() makes it current. Public calls that change tabs, selection,
 * warning or visibility settle those fields first and then emit changed(), which tells views to
 * read the state again. The selected tab's own changed() is forwarded through the same signal.
 * Apart from this, a spare web view is kept ready while some pane asks for it.
 */
#include "views/browser/InAppBrowserController.h"

#include "core/text/PhishingGuard.h"
#include "services/base/FeatureSettings.h"
#include "views/browser/BrowserTab.h"
#include "views/reading/WebEngineGLContext.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace tavix {

InAppBrowserController &InAppBrowserController::shared()
{
    // Parented to the application, so that the tabs' pages go before the web engine does.
    static QPointer<InAppBrowserController> instance;
    // QPointer goes null by itself when the application deletes the controller, so this test never
    // reads a dangling pointer.
    if (!instance)
        instance = new InAppBrowserController;
    return *instance;
}

InAppBrowserController::InAppBrowserController()
    : QObject(QCoreApplication::instance())
    , m_mailtoHandler([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

QWebEngineProfile &InAppBrowserController::profile()
{
    if (m_profile)
        return *m_profile;
    // The first profile starts the engine, which takes the windows' shared context as it starts.
    WebEngineGLContext::ensureCreated();
    // No storage name: off the record, nothing is written to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    m_profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // Every address of another scheme is put to the tabs' rules, which open none of them, also when
    // no click asked for it: a tab opened only for such an address must learn of it to close.
    m_profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    return *m_profile;
}

InAppBrowserController::~InAppBrowserController()
{
    // The pages go before the profile they live in.
    dropWarmView();
    // Emptied before the tabs die, so nothing reached from their destruction finds a dead tab in
    // the list. Children are deleted rather than list entries because a closed tab still waiting
    // for deleteLater() has already left m_tabs.
    m_tabs.clear();
    qDeleteAll(findChildren<BrowserTab *>(Qt::FindDirectChildrenOnly));
}

void InAppBrowserController::setSelectedTabID(std::optional<QUuid> id)
{
    m_selectedTabID = id;
    observeSelectedTab();
    Q_EMIT changed();
}

BrowserTab *InAppBrowserController::selectedTab() const
{
    if (m_selectedTabID) {
        for (BrowserTab *tab : m_tabs) {
            if (tab->id() == *m_selectedTabID)
                return tab;
        }
    }
    // The fallback does not correct m_selectedTabID, so selectedTabID() can still return a stale
    // id while this returns the first tab.
    return m_tabs.isEmpty() ? nullptr : m_tabs.first();
}

void InAppBrowserController::open(const QUrl &url)
{
    if (FeatureSettings::phishingGuard()) {
        if (const std::optional<QString> reason = PhishingGuard::suspicion(url)) {
            m_pendingWarning = BrowserWarning{QUuid::createUuid(), url, *reason};
            // With no tab named, proceedWithPendingWarning() opens a new one. The pane is
            // presented even without tabs, since the warning is shown in it.
            m_pendingWarningTabID.reset();
            m_isPresented = true;
            Q_EMIT changed();
            return;
        }
    }
    openTrusted(url);
}

void InAppBrowserController::openTrusted(const QUrl &url)
{
    BrowserTab *tab = makeTab();
    tab->load(url);
    // Only now is the tab observed: a changed() it emits during load() above is not forwarded, and
    // the single emit below covers it.
    appendAndSelect(tab);
    m_isPresented = true;
    Q_EMIT changed();
}

void InAppBrowserController::presentForBrowsing()
{
    // A shown pane can take the focus signal at once. A hidden one ignores that signal, so the
    // wish is stored, and stored before changed() goes out, because a listener may show the pane
    // right then.
    if (m_isPresented) {
        if (m_tabs.isEmpty())
            newTab();
        focusAddressBar();
        return;
    }
    m_focusAddressWhenShown = true;
    if (!m_tabs.isEmpty()) {
        m_isPresented = true;
        Q_EMIT changed();
    } else {
        newTab();
    }
}

BrowserTab *InAppBrowserController::newTab()
{
    BrowserTab *tab = makeTab();
    appendAndSelect(tab);
    m_isPresented = true;
    Q_EMIT changed();
    return tab;
}

void InAppBrowserController::focusAddressBar()
{
    ++m_addressBarFocusRequests;
    Q_EMIT addressBarFocusRequested();
}

bool InAppBrowserController::takeAddressFocusOnShow()
{
    return std::exchange(m_focusAddressWhenShown, false);
}

BrowserTab *InAppBrowserController::makeTab()
{
    // Room is made before the new tab exists, so the list never passes the limit. With eight tabs
    // and the first one selected, the second is closed; seven remain, so closeTab() does not hide
    // the pane.
    if (m_tabs.size() >= tabLimit) {
        // The oldest tab goes, never the selected one.
        BrowserTab *victim = m_tabs.first();
        for (BrowserTab *tab : std::as_const(m_tabs)) {
            if (!m_selectedTabID || tab->id() != *m_selectedTabID) {
                victim = tab;
                break;
            }
        }
        closeTab(victim->id());
    }
    QPointer<InAppBrowserController> self(this);
    auto *tab = new BrowserTab(&profile(), [self](const QUrl &url) {
        if (self)
            self->open(url);
    }, this);
    if (QWebEngineView *warm = warmView()) {
        // Must be null before scheduleWarmView(), which returns at once while a view is still
        // held.
        m_warmView = nullptr;
        m_warmViewReady = false;
        tab->adoptWebView(warm);
        scheduleWarmView();
    }
    QPointer<BrowserTab> weakTab(tab);
    const QUuid id = tab->id();
    tab->onRequestClose = [self, id] {
        if (self)
            self->closeTab(id);
    };
    tab->onPhishingRedirect = [self, weakTab](const QUrl &url, const QString &reason) {
        if (self && weakTab)
            self->warnRedirect(weakTab, url, reason);
    };
    tab->onMailto = [self](const QUrl &url) {
        if (self && self->m_mailtoHandler)
            self->m_mailtoHandler(url);
    };
    return tab;
}

// Emits nothing; callers set m_isPresented as well and then emit changed() once.
void InAppBrowserController::appendAndSelect(BrowserTab *tab)
{
    m_tabs.append(tab);
    m_selectedTabID = tab->id();
    observeSelectedTab();
}

void InAppBrowserController::observeSelectedTab()
{
    // Dropping the old connection first keeps exactly one tab forwarded. Call this after each
    // change to the selection or to the list.
    disconnect(m_selectedTabObservation);
    if (BrowserTab *tab = selectedTab())
        m_selectedTabObservation = connect(tab, &BrowserTab::changed, this, &InAppBrowserController::changed);
}

void InAppBrowserController::closeTab(const QUuid &id)
{
    const auto found = std::find_if(m_tabs.cbegin(), m_tabs.cend(), [&id](const BrowserTab *t) { return t->id() == id; });
    if (found == m_tabs.cend())
        return;
    const qsizetype index = found - m_tabs.cbegin();
    BrowserTab *tab = *found;
    tab->teardown();
    m_tabs.removeAt(index);
    // Later: the close may come from inside one of the tab's own callbacks.
    tab->deleteLater();
    if (m_tabs.isEmpty()) {
        m_selectedTabID.reset();
        m_isPresented = false;
        observeSelectedTab();
        Q_EMIT changed();
        return;
    }
    // The neighbour that slid into the gap is selected, or the new last tab. Closing index 2 of 5
    // selects the former index 3; closing index 4 gives min(4, 3) = 3.
    if (m_selectedTabID == id)
        m_selectedTabID = m_tabs.at(std::min(index, m_tabs.size() - 1))->id();
    observeSelectedTab();
    Q_EMIT changed();
}

void InAppBrowserController::close()
{
    m_isPresented = false;
    m_pendingWarning.reset();
    m_pendingWarningTabID.reset();
    // The list is emptied before any teardown, so a closeTab() arriving from a tab's callback
    // finds nothing and returns.
    const QList<BrowserTab *> closing = std::exchange(m_tabs, {});
    for (BrowserTab *tab : closing) {
        tab->teardown();
        tab->deleteLater();
    }
    m_selectedTabID.reset();
    observeSelectedTab();
    Q_EMIT changed();
}

void InAppBrowserController::proceedWithPendingWarning()
{
    if (!m_pendingWarning)
        return;
    // Both fields are cleared before anything loads. If the named tab has been closed meanwhile,
    // the address opens in a new tab instead.
    const BrowserWarning warning = *std::exchange(m_pendingWarning, std::nullopt);
    const std::optional<QUuid> tabId = std::exchange(m_pendingWarningTabID, std::nullopt);
    if (tabId) {
        for (BrowserTab *tab : std::as_const(m_tabs)) {
            if (tab->id() == *tabId) {
                tab->load(warning.url);
                m_selectedTabID = tab->id();
                observeSelectedTab();
                m_isPresented = true;
                Q_EMIT changed();
                return;
            }
        }
    }
    openTrusted(warning.url);
}

void InAppBrowserController::dismissPendingWarning()
{
    m_pendingWarning.reset();
    m_pendingWarningTabID.reset();
    if (m_tabs.isEmpty())
        m_isPresented = false;
    Q_EMIT changed();
}

void InAppBrowserController::warnRedirect(BrowserTab *tab, const QUrl &url, const QString &reason)
{
    m_pendingWarning = BrowserWarning{QUuid::createUuid(), url, reason};
    m_pendingWarningTabID = tab->id();
    m_selectedTabID = tab->id();
    observeSelectedTab();
    m_isPresented = true;
    Q_EMIT changed();
}

void InAppBrowserController::keepWarmView(bool keep)
{
    // Two panes count to 2; when one goes, 1 remains and the view stays, and at 0 it is freed. The
    // count is held at zero or above.
    m_warmViewKeepers = std::max(0, m_warmViewKeepers + (keep ? 1 : -1));
    if (m_warmViewKeepers > 0)
        scheduleWarmView();
    else
        dropWarmView();
}

QWebEngineView *InAppBrowserController::warmView() const
{
    return m_warmViewReady ? m_warmView.data() : nullptr;
}

void InAppBrowserController::scheduleWarmView()
{
    if (m_warmView || m_warmViewScheduled || m_warmViewKeepers == 0)
        return;
    m_warmViewScheduled = true;
    // Not in the call that took the last one: that call is on its way to showing a page.
    QTimer::singleShot(0, this, [this] {
        // Conditions are tested again here, since the last pane may have gone between scheduling
        // and this turn.
        m_warmViewScheduled = false;
        if (m_warmView || m_warmViewKeepers == 0)
            return;
        m_warmViewReady = false;
        m_warmView = BrowserTab::makeWarmView(&profile(), m_pageSize);
        // Handed out only once the blank page is in, so that no late answer about it reaches a tab.
        connect(m_warmView->page(), &QWebEnginePage::loadFinished, this, [this, view = m_warmView](bool) {
            // A view already handed out or deleted no longer matches m_warmView, so its late
            // signal changes nothing. The load's result is ignored: a failed load also counts as
            // ready.
            if (view && view == m_warmView)
                m_warmViewReady = true;
        });
    });
}

void InAppBrowserController::setPageSize(const QSize &size)
{
    if (size.isEmpty() || size == m_pageSize)
        return;
    m_pageSize = size;
    BrowserTab::resizeOutOfSight(m_warmView, size);
}

void InAppBrowserController::dropWarmView()
{
    m_warmViewReady = false;
    delete m_warmView.data();
}

void InAppBrowserController::setMailtoHandler(std::function<void(const QUrl &url)> handler)
{
    // Tabs look the handler up at each click, so a new one applies to open tabs too; an empty one
    // makes mail links do nothing.
    m_mailtoHandler = std::move(handler);
}

} // namespace tavix
