#pragma once

// One tab of the in-app browser: a web view with the state the browser pane draws (title, address
// text, progress, loading, back and forward), and the rules every navigation of that view passes.
// Top-level pages load only web, about and blob addresses (embedded frames also data); mail links
// go to compose; every other scheme is refused, and a tab whose very first navigation is refused
// asks to be closed. A top-level move to a host not yet approved passes the deceptive-link guard
// first and, when flagged, is stopped and handed up as a warning. Links meant for a new window
// open as new tabs through the controller. The tab never refers to the controller: it holds the
// actions the controller gives it. Main thread only.
//
// The tab also fills sign-in forms: after each finished load it lists the vault's logins for a
// page that shows a password field (while the vault integration is on), and it fills a picked
// vault or 1Password login into the page. A fill goes ahead only on the page it was picked for:
// the same origin, over HTTPS (plain HTTP only on this machine), with a login saved for its site.
// Revealed values live only in the task that fills and in the script handed to the page.

#include "services/vault/OnePasswordTypes.h"
#include "services/vault/TavixVaultIntegration.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QWebEngineProfile;
class QWebEngineView;

namespace tavix {

class BrowserTab : public QObject {
    Q_OBJECT
public:
    // How long one load the tab asked for may take before it is stopped.
    static constexpr std::chrono::seconds requestTimeLimit{60};

    using OpenInNewTab = std::function<void(const QUrl &url)>;

    // `profile` holds the website data the tab shares with the others; it must outlive the tab.
    BrowserTab(QWebEngineProfile *profile, OpenInNewTab onOpenInNewTab, QObject *parent = nullptr);
    ~BrowserTab() override;

    QUuid id() const { return m_id; }
    QString title() const { return m_title; }
    QString addressText() const { return m_addressText; }
    // Written by the address field while the user types.
    void setAddressText(const QString &text);
    // Empty while the web view has no address.
    QUrl currentURL() const { return m_currentURL; }
    bool isLoading() const { return m_isLoading; }
    double progress() const { return m_progress; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }
    bool hasLoadedContent() const { return m_hasLoadedContent; }
    std::optional<QString> approvedHost() const { return m_approvedHost; }

    // Set by the controller.
    std::function<void(const QUrl &url, const QString &reason)> onPhishingRedirect;
    std::function<void()> onRequestClose;
    // Where a mail link of a page goes; nothing when unset.
    std::function<void(const QUrl &url)> onMailto;

    // Made on first use; the tab owns it until a view takes it as a child.
    QWebEngineView *webView();
    // A web view made ahead by makeWarmView(), its renderer already running, becomes the tab's own
    // in place of a new one; only before webView() was first asked for. The blank page it holds
    // never shows in the tab's history.
    void adoptWebView(QWebEngineView *warm);
    // A web view on `profile` that loads the blank page at once, so its renderer is started before
    // any tab needs it. It refuses every other navigation until a tab adopts it. It is given `size`
    // (when not empty), so that its next page is laid out at the size it will show at.
    static QWebEngineView *makeWarmView(QWebEngineProfile *profile, const QSize &size = {});
    bool hasWebView() const { return !m_webView.isNull(); }
    // Gives a web view that is out of sight its size now: a hidden widget otherwise passes a new
    // size on only once shown, and its page would then be laid out and drawn a second time.
    static void resizeOutOfSight(QWebEngineView *view, const QSize &size);

    // Loads `url`, approving its host, with the tab's time limit.
    void load(const QUrl &url);
    // What the address field holds, made an address and loaded, behind the deceptive-link guard.
    void loadFromAddressBar();
    // The address for typed text: an http(s) address as it is, a bare domain over https, anything
    // else a web search. Nothing for empty text.
    static std::optional<QUrl> normalizeToURL(const QString &text);

    void goBack();
    void goForward();
    void reload();
    void stop();
    // The web view stops loading and reports nothing more; asks no more questions.
    void teardown();

    // The navigation rules: whether a navigation of the tab's page to `url` goes ahead.
    bool decideNavigation(const QUrl &url, bool isMainFrame);

    // The vault's logins for the page shown; empty while a new page loads.
    const QList<LoginSummary> &autofillMatches() const { return m_autofillMatches; }
    // Both return at once; the fill runs on and reports in a toast.
    void autofill(const LoginSummary &login);
    void fillFromOnePassword(const OnePasswordLogin &login);

    // Whether a page may receive a saved login: HTTPS, or plain HTTP on this machine only.
    static bool acceptsFill(const QUrl &url);
    // The vault's fill script: the user name and password as JSON string literals; a carriage
    // return is dropped from both. Evaluates to "filled" or "no-fields".
    static QString autofillScript(const QString &username, const QString &password);

Q_SIGNALS:
    // Any of the state above changed.
    void changed();

private:
    void observe(QWebEngineView *view);
    void openRequestedWindow(const QUrl &url);
    void refreshHistoryFlags();
    // A new page (or a move to another origin): the list of the old one no longer applies.
    void pageChanged();
    // The tasks take the tab weakly: it may be closed while they wait.
    static QCoro::Task<void> refreshAutofill(QPointer<BrowserTab> tab);
    static QCoro::Task<bool> hasPasswordField(QPointer<BrowserTab> tab);
    // The script's completion value as text (empty when it is not text); nothing when the page
    // went away first.
    static QCoro::Task<std::optional<QString>> evaluate(QPointer<BrowserTab> tab, QString script);
    static QCoro::Task<void> runVaultFill(QPointer<BrowserTab> tab, LoginSummary login);
    static QCoro::Task<void> runOnePasswordFill(QPointer<BrowserTab> tab, OnePasswordLogin login);
    static QCoro::Task<bool> fillOneTimeCode(QPointer<BrowserTab> tab, OnePasswordLogin login, QString origin);
    // Whether the tab still shows a page of `origin` and was not closed.
    bool stillShows(const QString &origin) const;

    const QUuid m_id = QUuid::createUuid();
    QString m_title = QStringLiteral("New Tab");
    QString m_addressText;
    QUrl m_currentURL;
    bool m_isLoading = false;
    double m_progress = 0;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_hasLoadedContent = false;
    std::optional<QString> m_approvedHost;
    OpenInNewTab m_onOpenInNewTab;
    QWebEngineProfile *m_profile;
    QPointer<QWebEngineView> m_webView;
    bool m_tornDown = false;
    // An adopted view still lists the blank page before the tab's first page.
    bool m_dropsWarmEntry = false;
    // Which load() the running time limit belongs to.
    quint64 m_loadSerial = 0;
    QList<LoginSummary> m_autofillMatches;
    // Raised for every new page, so a late answer about an earlier one is dropped.
    quint64 m_pageSerial = 0;
};

} // namespace tavix
