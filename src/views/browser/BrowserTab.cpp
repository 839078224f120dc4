#include "views/browser/BrowserTab.h"

#include "core/text/PhishingGuard.h"
#include "platform/Clock.h"
#include "services/base/FeatureSettings.h"

#include <QCoroTask>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tavix {

namespace {

// Hands every navigation of the page to its tab's rules; with the tab gone, nothing goes ahead.
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile *profile, BrowserTab *tab, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_tab(tab)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return m_tab && m_tab->decideNavigation(url, isMainFrame);
    }

private:
    QPointer<BrowserTab> m_tab;
};

// Hosts are compared and approved in their ASCII form, so a disguised host never matches the
// look-alike it imitates.
std::optional<QString> asciiHost(const QUrl &url)
{
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

QString addressOf(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

QCoro::Task<void> stopWhenOverdue(QPointer<BrowserTab> tab, quint64 serial, quint64 *current)
{
    co_await Clock::shared().sleep(BrowserTab::requestTimeLimit);
    // `current` belongs to the tab; it is read only while the tab is still there.
    if (tab && *current == serial && tab->isLoading())
        tab->stop();
}

} // namespace

BrowserTab::BrowserTab(QWebEngineProfile *profile, OpenInNewTab onOpenInNewTab, QObject *parent)
    : QObject(parent)
    , m_onOpenInNewTab(std::move(onOpenInNewTab))
    , m_profile(profile)
{
}

BrowserTab::~BrowserTab()
{
    teardown();
    delete m_webView.data();
}

void BrowserTab::setAddressText(const QString &text)
{
    if (m_addressText == text)
        return;
    m_addressText = text;
    Q_EMIT changed();
}

QWebEngineView *BrowserTab::webView()
{
    if (!m_webView) {
        auto *view = new QWebEngineView;
        view->setObjectName(QStringLiteral("browserWebView"));
        view->setPage(new BrowserPage(m_profile, this, view));
        m_webView = view;
        observe(view);
    }
    return m_webView;
}

void BrowserTab::observe(QWebEngineView *view)
{
    QWebEnginePage *page = view->page();
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) {
        m_progress = std::clamp(percent, 0, 100) / 100.0;
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        m_isLoading = true;
        refreshHistoryFlags();
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        m_isLoading = false;
        refreshHistoryFlags();
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            m_hasLoadedContent = true;
    });
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString &title) {
        // A page without a title keeps the one before.
        if (title.isEmpty())
            return;
        m_title = title;
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        m_currentURL = url;
        if (!url.isEmpty())
            m_addressText = addressOf(url);
        refreshHistoryFlags();
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) { openRequestedWindow(request.requestedUrl()); });
}

void BrowserTab::refreshHistoryFlags()
{
    if (!m_webView)
        return;
    m_canGoBack = m_webView->history()->canGoBack();
    m_canGoForward = m_webView->history()->canGoForward();
}

void BrowserTab::openRequestedWindow(const QUrl &url)
{
    // No second web view is made: the address gets a tab of its own, after its own check. The
    // request is left unanswered, which opens nothing here.
    if (url.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, url] {
        if (m_onOpenInNewTab)
            m_onOpenInNewTab(url);
    });
}

void BrowserTab::load(const QUrl &url)
{
    m_approvedHost = asciiHost(url);
    m_addressText = addressOf(url);
    Q_EMIT changed();
    webView()->load(url);
    const quint64 serial = ++m_loadSerial;
    stopWhenOverdue(this, serial, &m_loadSerial);
}

void BrowserTab::loadFromAddressBar()
{
    const std::optional<QUrl> url = normalizeToURL(m_addressText);
    if (!url)
        return;
    if (FeatureSettings::phishingGuard()) {
        if (const std::optional<QString> reason = PhishingGuard::suspicion(*url)) {
            if (onPhishingRedirect)
                onPhishingRedirect(*url, *reason);
            return;
        }
    }
    load(*url);
}

std::optional<QUrl> BrowserTab::normalizeToURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl typed(trimmed);
    const QString scheme = typed.scheme().toLower();
    if (typed.isValid() && (scheme == u"http" || scheme == u"https"))
        return typed;
    if (!trimmed.contains(u' ') && trimmed.contains(u'.')) {
        const QUrl secure(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
        if (secure.isValid() && !secure.host().isEmpty())
            return secure;
    }
    // Every character but the unreserved ones is escaped, so "&", "+" and "#" are searched for
    // rather than read as parts of the address.
    const QByteArray query = QUrl::toPercentEncoding(trimmed);
    const QUrl search = QUrl::fromEncoded(
        "https://" + FeatureSettings::browserSearchHost().toLatin1() + "/search?q=" + query, QUrl::StrictMode);
    if (!search.isValid())
        return std::nullopt;
    return search;
}

void BrowserTab::goBack()
{
    if (m_webView)
        m_webView->back();
}

void BrowserTab::goForward()
{
    if (m_webView)
        m_webView->forward();
}

void BrowserTab::reload()
{
    if (m_webView)
        m_webView->reload();
}

void BrowserTab::stop()
{
    if (m_webView)
        m_webView->stop();
}

void BrowserTab::teardown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    ++m_loadSerial;
    if (m_webView) {
        m_webView->page()->disconnect(this);
        m_webView->stop();
    }
}

bool BrowserTab::decideNavigation(const QUrl &url, bool isMainFrame)
{
    if (m_tornDown || url.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (!isMainFrame) {
        return scheme == u"http" || scheme == u"https" || scheme == u"about" || scheme == u"blob" ||
               scheme == u"data" || scheme.isEmpty();
    }
    if (scheme == u"about" || scheme == u"blob" || scheme.isEmpty())
        return true;
    if (scheme == u"mailto") {
        // Handed on once the engine's question is answered.
        QTimer::singleShot(0, this, [this, url] {
            if (onMailto)
                onMailto(url);
        });
        return false;
    }
    if (scheme != u"http" && scheme != u"https") {
        if (!m_hasLoadedContent) {
            // A tab opened only for such an address closes itself; later, since closing it now
            // would end the page in the middle of its own question.
            QTimer::singleShot(0, this, [this] {
                if (onRequestClose)
                    onRequestClose();
            });
        }
        return false;
    }
    const std::optional<QString> host = asciiHost(url);
    if (host && host == m_approvedHost)
        return true;
    if (!host && !m_approvedHost)
        return true;
    if (FeatureSettings::phishingGuard()) {
        if (const std::optional<QString> reason = PhishingGuard::suspicion(url)) {
            QTimer::singleShot(0, this, [action = onPhishingRedirect, url, reason = *reason] {
                if (action)
                    action(url, reason);
            });
            return false;
        }
    }
    if (host)
        m_approvedHost = host;
    return true;
}

} // namespace tavix
