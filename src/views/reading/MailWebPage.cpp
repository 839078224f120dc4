/*
 * Shows one mail document in a web page and turns what its injected scripts report into Qt
 * signals. A report goes over the web channel to MailPageBridge, which drops values of the wrong
 * type, and on to MailWebPage, which checks links and paint reports before passing them on. The
 * address in m_document ties this together: loadDocument sets it before loading,
 * acceptNavigationRequest admits that address alone, and a paint report counts only when it names
 * it.
 */
#include "views/reading/MailWebPage.h"

#include "core/text/MailDocument.h"
#include "views/reading/MailWebProfile.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace tavix {

namespace {

// The channel's own client, then `__tavixPost`, which holds messages until the channel is up.
QString bridgeScript()
{
    // Built on the first call and shared by later pages. If the resource cannot be opened, the
    // text holds our part alone, which then returns before opening a channel and leaves its
    // messages in `pending`.
    static const QString script = []() -> QString {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString text;
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
        // The client has to come first in the text, because our part tests for QWebChannel as it
        // runs. A paint seen before the channel is up waits in `pending` as a name and body pair
        // and is replayed in order once `bridge` is set. Three routes can notice the paint (the
        // frame loop, the observer, DOMContentLoaded); `paintReported` lets one of them through
        // per document.
        text += QStringLiteral(R"JS(
(function () {
  var pending = [], bridge = null;
  function send(name, body) {
    if (name === 'tavixOpenLink') bridge.openLink(body);
    else if (name === 'tavixHeight') bridge.reportHeight(body);
    else if (name === 'tavixPainted') bridge.notePainted(body);
  }
  window.__tavixPost = function (name, body) {
    if (bridge) send(name, body); else pending.push([name, body]);
  };
  // The body is first painted when the engine paints its first text or image, mostly while the
  // rest of it is still arriving; the engine's paint timing says when, and is looked at each frame.
  // A body with nothing to paint never gets there: a callback of the second animation frame after
  // it is parsed runs once the first of them, the one that paints it, was produced.
  var paintReported = false;
  function reportPaint() {
    if (paintReported) return;
    paintReported = true;
    window.__tavixPost('tavixPainted', location.href);
  }
  function contentPainted() {
    return performance.getEntriesByType('paint').some(function (e) { return e.name === 'first-contentful-paint'; });
  }
  (function watch() {
    if (paintReported) return;
    if (contentPainted()) reportPaint(); else requestAnimationFrame(watch);
  })();
  if (typeof PerformanceObserver !== 'undefined') {
    try {
      new PerformanceObserver(function () { if (contentPainted()) reportPaint(); }).observe({type: 'paint'});
    } catch (e) {}
  }
  document.addEventListener('DOMContentLoaded', function () {
    if (contentPainted()) reportPaint();
    requestAnimationFrame(function () { requestAnimationFrame(reportPaint); });
  });
  if (typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.tavixBridge;
    pending.splice(0).forEach(function (m) { send(m[0], m[1]); });
  });
})();
)JS");
        return text;
    }();
    return script;
}

QWebEngineScript injected(const QString &name, const QString &source, QWebEngineScript::InjectionPoint point)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    // The same world as the channel set in the constructor; in another one the bridge script would
    // find no qt.webChannelTransport.
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

bool isWebOrMail(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

} // namespace

// Both ways a click can arrive, the bridge and acceptNavigationRequest, ask this before emitting
// linkActivated.
bool opensOnClick(const QUrl &url)
{
    return url.isValid() && isWebOrMail(url);
}

void MailPageBridge::openLink(const QVariant &body)
{
    QString href;
    if (body.typeId() == QMetaType::QString)
        href = body.toString();
    else if (body.typeId() == QMetaType::QVariantMap && body.toMap().value(QStringLiteral("href")).typeId() == QMetaType::QString)
        href = body.toMap().value(QStringLiteral("href")).toString();
    else
        return;
    // Strict parsing refuses a malformed address instead of mending it. A relative href such as
    // `page.html` parses but has no scheme, so it is dropped too.
    const QUrl url(href, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        Q_EMIT linkRequested(url);
}

void MailPageBridge::reportHeight(const QVariant &body)
{
    bool ok = false;
    const double height = body.toDouble(&ok);
    const int type = body.typeId();
    if (ok && (type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong
               || type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::Float))
        Q_EMIT heightReported(height);
}

void MailPageBridge::notePainted(const QVariant &body)
{
    if (body.typeId() == QMetaType::QString)
        Q_EMIT painted(QUrl(body.toString()));
}

MailWebPage::MailWebPage(QObject *parent)
    : QWebEnginePage(&MailWebProfile::shared(), parent)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

    m_bridge = new MailPageBridge(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("tavixBridge"), m_bridge);
    setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
    connect(m_bridge, &MailPageBridge::linkRequested, this, [this](const QUrl &url) {
        // The bridge lets any valid address with a scheme through, so a file address, say, stops
        // here.
        if (opensOnClick(url))
            Q_EMIT linkActivated(url);
    });
    connect(m_bridge, &MailPageBridge::heightReported, this, &MailWebPage::heightReported);
    // A late report of the document before is not this one's paint.
    connect(m_bridge, &MailPageBridge::painted, this, [this](const QUrl &document) {
        // With document 5 loading, a late report naming document 4 fails this test. The fragment
        // is dropped because a jump within the document changes the address the script reads.
        if (!m_document.isEmpty() && document.adjusted(QUrl::RemoveFragment) == m_document) {
            // Does nothing when no part is held back, for instance because the document was sent
            // whole.
            MailWebProfile::sendRest(m_document);
            Q_EMIT documentPainted();
        }
    });

    // Creation, so that `__tavixPost` exists and the paint watch is running before the page script
    // comes in at DocumentReady.
    scripts().insert(injected(QStringLiteral("tavix-bridge"), bridgeScript(), QWebEngineScript::DocumentCreation));
    scripts().insert(injected(QStringLiteral("tavix-page"), MailDocument::pageScript(), QWebEngineScript::DocumentReady));
}

void MailWebPage::loadDocument(const QUrl &url)
{
    // Set before the load, since acceptNavigationRequest compares against it. The address must
    // have no fragment: the comparison strips one from the requested address only, so a stored one
    // would never match.
    m_document = url;
    // What the document before still has coming (the rest of its markup, its images) would keep the
    // engine busy while the next one commits: stepping through messages by keyboard waited for it.
    triggerAction(QWebEnginePage::Stop);
    load(url);
}

bool MailWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // An empty m_document admits nothing, so no navigation succeeds before loadDocument; frames
    // inside the document are refused as well.
    if (isMainFrame && !m_document.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_document)
        return true;
    // Only the user's own click opens a link, and never inside this view.
    if (type == NavigationTypeLinkClicked && isMainFrame && opensOnClick(url))
        Q_EMIT linkActivated(url);
    return false;
}

QWebEnginePage *MailWebPage::createWindow(WebWindowType)
{
    // No window is ever made, and a request for one is never taken for a link: it does not tell a
    // link from a form sent to a new window (its address carrying what was typed into the form,
    // past the document's form-action policy) or a script's window.open. A link the user clicks
    // arrives through the page script, whatever its target.
    return nullptr;
}

void MailWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &)
{
    // The sender's page has nothing to tell anyone.
}

} // namespace tavix
