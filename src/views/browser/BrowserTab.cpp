#include "views/browser/BrowserTab.h"

#include "core/text/MessageSiteHosts.h"
#include "core/text/PhishingGuard.h"
#include "platform/Clock.h"
#include "services/base/FeatureSettings.h"
#include "services/state/ToastCenter.h"
#include "services/vault/OnePasswordBroker.h"
#include "services/vault/OnePasswordCatalog.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QHostAddress>
#include <QPromise>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tavix {

namespace {

// Hands every navigation of the page to its tab's rules; with the tab gone, nothing goes ahead.
// A page made ahead, without a tab yet, takes only the blank page that starts its renderer.
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile *profile, BrowserTab *tab, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_tab(tab)
        , m_waiting(tab == nullptr)
    {
    }

    void adoptedBy(BrowserTab *tab)
    {
        m_tab = tab;
        m_waiting = false;
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (m_waiting)
            return url == QUrl(QStringLiteral("about:blank"));
        return m_tab && m_tab->decideNavigation(url, isMainFrame);
    }

private:
    QPointer<BrowserTab> m_tab;
    bool m_waiting;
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

// The origin of a page as the page itself names it (location.origin): scheme, host and a port
// other than the scheme's own. Empty for an address without a host.
QString originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.isEmpty() || (scheme != u"http" && scheme != u"https"))
        return {};
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const int port = url.port();
    const int standard = scheme == u"https" ? 443 : 80;
    return scheme + QStringLiteral("://") + host + (port >= 0 && port != standard ? u':' + QString::number(port) : QString());
}

// Every autofill report is an ordinary toast without an action.
void autofillToast(const QString &message, const QString &symbol, bool isError)
{
    ToastCenter::shared().show(message, symbol, std::nullopt, ToastCenter::ordinarySeconds, isError);
}

const QString keySymbol = QStringLiteral("key.fill");

// A script that runs `script` only while the page is still at `origin`; otherwise it evaluates to
// "moved" and touches nothing. The check runs in the page itself, so a navigation that began after
// the tab's own check still stops the fill.
QString onlyAtOrigin(const QString &origin, const QString &script)
{
    return QStringLiteral("if (location.origin !== ") + OnePasswordFillScript::jsonLiteral(origin)
           + QStringLiteral(") 'moved'; else {\n") + script + QStringLiteral("\n}");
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

QWebEngineView *BrowserTab::makeWarmView(QWebEngineProfile *profile, const QSize &size)
{
    auto *view = new QWebEngineView;
    view->setObjectName(QStringLiteral("browserWebView"));
    view->setPage(new BrowserPage(profile, nullptr, view));
    resizeOutOfSight(view, size);
    view->load(QUrl(QStringLiteral("about:blank")));
    return view;
}

void BrowserTab::resizeOutOfSight(QWebEngineView *view, const QSize &size)
{
    if (!view || size.isEmpty() || view->size() == size)
        return;
    view->resize(size);
    if (!view->isVisible()) {
        // Drawing a picture of a hidden widget delivers its pending resizes, down to the surface
        // the renderer draws for; one pixel is enough.
        view->grab(QRect(0, 0, 1, 1));
    }
}

void BrowserTab::adoptWebView(QWebEngineView *warm)
{
    auto *page = warm ? dynamic_cast<BrowserPage *>(warm->page()) : nullptr;
    if (m_webView || !page) {
        delete warm;
        return;
    }
    page->adoptedBy(this);
    m_webView = warm;
    m_dropsWarmEntry = true;
    observe(warm);
}

void BrowserTab::observe(QWebEngineView *view)
{
    QWebEnginePage *page = view->page();
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) {
        m_progress = std::clamp(percent, 0, 100) / 100.0;
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        pageChanged();
        m_isLoading = true;
        refreshHistoryFlags();
        Q_EMIT changed();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        m_isLoading = false;
        refreshHistoryFlags();
        Q_EMIT changed();
        refreshAutofill(this);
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
        // A move within the page (its history or anchors) keeps the list; one to another site
        // does not.
        if (originOf(url) != originOf(m_currentURL))
            pageChanged();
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
    QWebEngineHistory *history = m_webView->history();
    // Once the tab's first page is the current entry, the blank one before it goes; the history
    // keeps only the entry shown.
    if (m_dropsWarmEntry && history->currentItemIndex() > 0) {
        m_dropsWarmEntry = false;
        history->clear();
    }
    m_canGoBack = history->canGoBack();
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

// --- Autofill ------------------------------------------------------------------------------------

void BrowserTab::pageChanged()
{
    ++m_pageSerial;
    if (!m_autofillMatches.isEmpty()) {
        m_autofillMatches.clear();
        Q_EMIT changed();
    }
}

bool BrowserTab::stillShows(const QString &origin) const
{
    return !m_tornDown && m_webView && !origin.isEmpty() && originOf(m_currentURL) == origin;
}

bool BrowserTab::acceptsFill(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (originOf(url).isEmpty())
        return false;
    if (scheme == u"https")
        return true;
    // Plain HTTP crosses the network readable by anyone on the way; only this machine is spared.
    const QString host = url.host().toLower();
    if (host == u"localhost" || host.endsWith(u".localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString BrowserTab::autofillScript(const QString &username, const QString &password)
{
    QString user = username;
    QString secret = password;
    user.remove(u'\r');
    secret.remove(u'\r');
    // The user name is looked for in the password's own form, so a search box elsewhere on the
    // page never receives it; without a password field only a field marked for a user name or
    // address does.
    return QStringLiteral(R"JS((function(){
  function fill(el,val){ if(!el||!val) return false; el.focus(); el.value=val;
    el.dispatchEvent(new Event('input',{bubbles:true}));
    el.dispatchEvent(new Event('change',{bubbles:true})); return true; }
  var pw=document.querySelector('input[type=password]');
  var named='input[autocomplete=username],input[type=email],input[name*=user i],input[name*=email i],input[id*=user i],input[id*=email i]';
  var user=pw?(pw.form||document).querySelector(named+',input[type=text]'):document.querySelector(named);
  if(user===pw) user=null;
  var filled=false;
  if(fill(user,%1)) filled=true;
  if(fill(pw,%2)) filled=true;
  return filled?'filled':'no-fields';
})();)JS")
        .arg(OnePasswordFillScript::jsonLiteral(user), OnePasswordFillScript::jsonLiteral(secret));
}

QCoro::Task<std::optional<QString>> BrowserTab::evaluate(QPointer<BrowserTab> tab, QString script)
{
    if (!tab || tab->m_tornDown || !tab->m_webView)
        co_return std::nullopt;
    QWebEnginePage *page = tab->m_webView->page();
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> answer = promise->future();
    promise->start();
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto settle = [promise, connection](std::optional<QString> value) {
        if (promise->future().isFinished())
            return;
        QObject::disconnect(*connection);
        promise->addResult(std::move(value));
        promise->finish();
    };
    // A page that goes first never answers; the wait ends with it.
    *connection = QObject::connect(page, &QObject::destroyed, [settle] { settle(std::nullopt); });
    // The fill runs apart from the page's own scripts, so they cannot change how it reads or
    // writes the fields; the fields and their events are the page's all the same.
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [settle](const QVariant &value) {
        settle(value.typeId() == QMetaType::QString ? value.toString() : QString());
    });
    co_return co_await answer;
}

QCoro::Task<bool> BrowserTab::hasPasswordField(QPointer<BrowserTab> tab)
{
    if (!tab || tab->m_tornDown || !tab->m_webView)
        co_return false;
    QWebEnginePage *page = tab->m_webView->page();
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto settle = [promise, connection](bool value) {
        if (promise->future().isFinished())
            return;
        QObject::disconnect(*connection);
        promise->addResult(value);
        promise->finish();
    };
    *connection = QObject::connect(page, &QObject::destroyed, [settle] { settle(false); });
    page->runJavaScript(QStringLiteral("!!document.querySelector('input[type=password]')"),
                        QWebEngineScript::ApplicationWorld, [settle](const QVariant &value) {
                            settle(value.typeId() == QMetaType::Bool && value.toBool());
                        });
    co_return co_await answer;
}

QCoro::Task<void> BrowserTab::refreshAutofill(QPointer<BrowserTab> tab)
{
    if (!tab || tab->m_tornDown)
        co_return;
    const auto clear = [&tab] {
        if (!tab->m_autofillMatches.isEmpty()) {
            tab->m_autofillMatches.clear();
            Q_EMIT tab->changed();
        }
    };
    if (!FeatureSettings::vaultIntegrationEnabled()) {
        clear();
        co_return;
    }
    const QUrl url = tab->m_currentURL;
    const QString scheme = url.scheme().toLower();
    if (url.isEmpty() || (scheme != u"http" && scheme != u"https")) {
        clear();
        co_return;
    }
    const quint64 serial = tab->m_pageSerial;
    const bool hasField = co_await hasPasswordField(tab);
    if (!tab || tab->m_tornDown || tab->m_pageSerial != serial)
        co_return;
    if (!hasField) {
        clear();
        co_return;
    }
    const std::shared_ptr<TavixVaultIntegration> vault = TavixVaultIntegration::held();
    QList<LoginSummary> matches = co_await vault->matchLoginsFor(url);
    // The answer is about the page the tab showed when it asked; a newer page has its own.
    if (!tab || tab->m_tornDown || tab->m_pageSerial != serial || !FeatureSettings::vaultIntegrationEnabled())
        co_return;
    if (matches == tab->m_autofillMatches)
        co_return;
    tab->m_autofillMatches = std::move(matches);
    Q_EMIT tab->changed();
}

void BrowserTab::autofill(const LoginSummary &login)
{
    runVaultFill(this, login);
}

void BrowserTab::fillFromOnePassword(const OnePasswordLogin &login)
{
    runOnePasswordFill(this, login);
}

namespace {

const QString insecurePageSentence = QStringLiteral("This page isn’t secure, so nothing was filled.");
const QString otherSiteSentence = QStringLiteral("That login isn’t saved for this site, so nothing was filled.");
const QString noFieldsSentence = QStringLiteral("This page has no sign-in fields yet.");

// Whether the vault login names the page's site, by the host it was listed under or one of its
// saved addresses.
bool vaultLoginFits(const QUrl &page, const std::optional<QString> &listedHost, const QStringList &urls)
{
    const QString pageHost = page.host(QUrl::EncodeUnicode).toLower();
    QStringList hosts;
    if (listedHost)
        hosts.append(*listedHost);
    hosts += urls;
    for (const QString &text : std::as_const(hosts)) {
        const std::optional<QString> host = MessageSiteHosts::normalizeHost(text);
        if (host && MessageSiteHosts::hostsMatch(pageHost, *host))
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<void> BrowserTab::runVaultFill(QPointer<BrowserTab> tab, LoginSummary login)
{
    if (!tab || tab->m_tornDown || !FeatureSettings::vaultIntegrationEnabled())
        co_return;
    const QUrl page = tab->m_currentURL;
    if (!acceptsFill(page)) {
        autofillToast(insecurePageSentence, keySymbol, true);
        co_return;
    }
    const QString origin = originOf(page);
    const std::shared_ptr<TavixVaultIntegration> vault = TavixVaultIntegration::held();
    const std::optional<LoginReveal> record = co_await vault->revealLogin(login.id);
    // The page the login was picked for is gone: nothing is filled and nothing is said.
    if (!tab || !tab->stillShows(origin))
        co_return;
    if (!record) {
        autofillToast(QStringLiteral("Unlock TavixVault to autofill this login."), QStringLiteral("lock.fill"), true);
        co_return;
    }
    if (!vaultLoginFits(page, login.host, record->urls)) {
        autofillToast(otherSiteSentence, keySymbol, true);
        co_return;
    }
    const std::optional<QString> result
        = co_await evaluate(tab, onlyAtOrigin(origin, autofillScript(record->username, record->password)));
    if (!result || !tab || !tab->stillShows(origin) || *result == u"moved")
        co_return;
    if (*result == u"filled")
        autofillToast(QStringLiteral("Filled ") + record->username, keySymbol, false);
    else
        autofillToast(noFieldsSentence, keySymbol, true);
}

QCoro::Task<void> BrowserTab::runOnePasswordFill(QPointer<BrowserTab> tab, OnePasswordLogin login)
{
    if (!tab || tab->m_tornDown)
        co_return;
    const QUrl page = tab->m_currentURL;
    if (!acceptsFill(page)) {
        autofillToast(insecurePageSentence, keySymbol, true);
        co_return;
    }
    if (!OnePasswordMatching::matches(page, login)) {
        autofillToast(otherSiteSentence, keySymbol, true);
        co_return;
    }
    const QString origin = originOf(page);
    OnePasswordSecret secret;
    std::optional<QString> failure;
    try {
        secret = co_await OnePasswordBroker::shared().reveal(login);
    } catch (const OnePasswordError &error) {
        failure = error.sentence();
    } catch (...) {
        failure = QStringLiteral("1Password could not complete that request.");
    }
    if (!tab || !tab->stillShows(origin))
        co_return;
    if (failure) {
        autofillToast(*failure, keySymbol, true);
        co_return;
    }
    const bool hasOTP = secret.hasOTP;
    const bool hasPasskey = secret.hasPasskey;
    const QString script = onlyAtOrigin(origin, OnePasswordFillScript::source(secret.username, secret.password, QString()));
    // From here the values live only in the script handed to the page.
    secret = {};
    const std::optional<QString> result = co_await evaluate(tab, script);
    if (!result || !tab || !tab->stillShows(origin) || *result == u"moved")
        co_return;
    if (*result == u"filled") {
        autofillToast(QStringLiteral("Filled ") + login.title, keySymbol, false);
        if (hasOTP)
            co_await fillOneTimeCode(tab, login, origin);
        co_return;
    }
    // A page that asks only for the code (the second step of a sign-in) takes it alone.
    bool codeFilled = false;
    if (hasOTP)
        codeFilled = co_await fillOneTimeCode(tab, login, origin);
    if (!tab || !tab->stillShows(origin))
        co_return;
    if (codeFilled)
        autofillToast(QStringLiteral("Filled ") + login.title, keySymbol, false);
    else if (hasPasskey)
        autofillToast(QStringLiteral("That login is a passkey. Open this page in your browser so 1Password can approve it."),
                      keySymbol, true);
    else
        autofillToast(noFieldsSentence, keySymbol, true);
}

QCoro::Task<bool> BrowserTab::fillOneTimeCode(QPointer<BrowserTab> tab, OnePasswordLogin login, QString origin)
{
    QString code;
    try {
        code = co_await OnePasswordBroker::shared().oneTimeCode(login);
    } catch (...) {
        co_return false;
    }
    if (code.isEmpty() || !tab || !tab->stillShows(origin))
        co_return false;
    const std::optional<QString> result
        = co_await evaluate(tab, onlyAtOrigin(origin, OnePasswordFillScript::source(QString(), QString(), code)));
    co_return result && *result == u"filled";
}

} // namespace tavix
