// Opening a web link from a message in the main window, with the browser pane already made (the
// window makes it at start), up to the first frame the new tab paints with the page in it. The
// time starts when the click reaches the application: the message's page hands the link to the
// link opener, as MailHTMLView does for a click. Each opening is of an address not opened before,
// on a site on loopback that answers at once from a thread of its own, as a real one is
// elsewhere. Between openings the browser is closed and the window settles, as a reader goes back
// to the mail and later follows another link. Goal: under 300 ms.
//
// The counters split the time: the opener's own call (the tab made, the pane shown), until the
// site has the request, and until the tab's load finished.
#include "app/MainWindow.h"
#include "core/model/StoredMessageRef.h"
#include "platform/UserDefaults.h"
#include "services/store/MailStore.h"
#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/InAppBrowserPanel.h"
#include "views/kit/OverlayHost.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MailLinkOpener.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"

#include "WebPageWait.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace tavix;

namespace {

const QColor pageColour(0x1a, 0x73, 0xe8);
constexpr int spinDeadline = 20000;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A web site on loopback, on a thread of its own: every address answers with a small page of one
// colour, and the connection closes after each answer. The time of the latest request is kept.
class OneColourSite {
public:
    OneColourSite()
    {
        const QByteArray html = "<!doctype html><title>Offer</title><style>html, body { margin: 0; height: 100%; "
                                "background: "
                                + pageColour.name().toLatin1() + "; }</style><h1>Spring offer</h1>";
        const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
                                    "no-store\r\nConnection: close\r\nContent-Length: "
                                    + QByteArray::number(html.size()) + "\r\n\r\n" + html;
        m_server = new QTcpServer;
        m_server->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this, response] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                auto pending = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending, response] {
                    *pending += socket->readAll();
                    if (!pending->contains("\r\n\r\n"))
                        return;
                    if (pending->startsWith("GET /page-")) {
                        m_lastPageRequestNs.store(nowNs());
                        m_pageRequests.fetch_add(1);
                    }
                    pending->clear();
                    socket->write(response);
                    socket->disconnectFromHost();
                });
            }
        });
        m_thread.start();
        QMetaObject::invokeMethod(
            m_server,
            [this] {
                m_server->listen(QHostAddress::LocalHost);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~OneColourSite()
    {
        m_thread.quit();
        m_thread.wait();
    }

    QUrl page(int n) const { return QUrl(QStringLiteral("http://localhost:%1/page-%2").arg(m_port).arg(n)); }
    int pageRequests() const { return m_pageRequests.load(); }
    qint64 lastPageRequestNs() const { return m_lastPageRequestNs.load(); }

private:
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<int> m_pageRequests{0};
    std::atomic<qint64> m_lastPageRequestNs{0};
};

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Opening {
    double seconds = 0;
    // The opener's own call: the tab made and the pane shown.
    double inCall = 0;
    double toRequest = 0;
    double toLoaded = 0;
};

class LinkOpening {
public:
    LinkOpening(MainWindow &window, MailHTMLView &message, const OneColourSite &site)
        : m_window(window)
        , m_message(message)
        , m_site(site)
    {
    }

    // Follows link `n` and waits for its first painted frame; nothing when it never painted.
    std::optional<Opening> open(int n)
    {
        InAppBrowserController &browser = InAppBrowserController::shared();
        const int requestsBefore = m_site.pageRequests();
        std::optional<qint64> loadedNs;
        QMetaObject::Connection loaded;
        const qint64 start = nowNs();
        MailLinkOpener::open(m_site.page(n), &m_message);
        const qint64 returned = nowNs();
        BrowserTab *tab = browser.selectedTab();
        if (!tab)
            return std::nullopt;
        QWebEngineView *view = tab->webView();
        loaded = QObject::connect(view->page(), &QWebEnginePage::loadFinished, view, [&loadedNs](bool ok) {
            if (ok && !loadedNs)
                loadedNs = nowNs();
        });
        // Only a view on screen counts as painted.
        const bool painted = test::spinUntil(
            [&] {
                return m_window.browserPanel()->shownPage() == view && view->isVisible() &&
                       test::showsColour(view, pageColour);
            },
            spinDeadline, 1);
        const qint64 end = nowNs();
        QObject::disconnect(loaded);
        if (!painted || m_site.pageRequests() == requestsBefore)
            return std::nullopt;
        Opening opening;
        opening.seconds = double(end - start) / 1e9;
        opening.inCall = double(returned - start) / 1e9;
        opening.toRequest = double(m_site.lastPageRequestNs() - start) / 1e9;
        opening.toLoaded = double(loadedNs.value_or(end) - start) / 1e9;
        return opening;
    }

    // Back to the mail: the browser closed, its tab gone and the window still.
    void close()
    {
        InAppBrowserController::shared().close();
        test::spinUntil([&] { return !m_window.overlays()->isFading() && !m_window.browserPanel()->isVisible(); },
                        spinDeadline, 1);
        settle(400);
    }

private:
    MainWindow &m_window;
    MailHTMLView &m_message;
    const OneColourSite &m_site;
};

void BM_OpenLinkFromMessageToFirstPaint(benchmark::State &state)
{
    UserDefaults::standard().setObject(QStringLiteral("tavixmail.phishingGuard"), false);
    UserDefaults::standard().setObject(QStringLiteral("tavixmail.openLinksInDefaultBrowser"), false);
    const OneColourSite site;
    MailStore store;
    QCoro::waitFor(store.bootstrap());
    const QUuid account = QUuid::createUuid();
    store.setAccounts({MailAccount::make({.id = account, .email = QStringLiteral("me@example.com"),
                                          .displayName = QStringLiteral("Me")})});
    MailMessage message;
    message.id = StoredMessageRef::makeId(account, MailFolder::inbox, 1);
    message.accountId = account;
    message.folder = MailFolder::inbox;
    message.fromName = QStringLiteral("Shop");
    message.fromEmail = QStringLiteral("news@shop.example");
    message.subject = QStringLiteral("Our spring offer");
    message.bodyHTML = QStringLiteral("<p>See <a href=\"%1\">the offer</a>.</p>").arg(site.page(0).toString());
    message.bodyLoaded = true;
    message.date = Date::fromReferenceSeconds(800000000);
    store.setMessages({message});

    MainWindow window(store);
    window.resize(1200, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was never shown");
        return;
    }
    store.selectMessage(message.id);
    MailHTMLView *html = nullptr;
    if (!test::spinUntil([&] { return (html = window.readingPane()->panel()->body()->htmlView()) != nullptr; },
                         spinDeadline, 1)) {
        state.SkipWithError("the message was never shown");
        return;
    }
    settle(500);

    LinkOpening opening(window, *html, site);
    // One opening first, so the engine's start-up is not counted.
    if (!opening.open(0)) {
        state.SkipWithError("the first link never painted");
        return;
    }
    opening.close();

    int next = 1;
    double inCall = 0;
    double toRequest = 0;
    double toLoaded = 0;
    for (auto _ : state) {
        const std::optional<Opening> opened = opening.open(next++);
        if (!opened) {
            state.SkipWithError("a link never reached the site or never painted");
            break;
        }
        state.SetIterationTime(opened->seconds);
        inCall += opened->inCall;
        toRequest += opened->toRequest;
        toLoaded += opened->toLoaded;
        opening.close();
    }
    const double openings = std::max<double>(1, double(next - 1));
    state.counters["to_request_ms"] = toRequest / openings * 1000;
    state.counters["in_call_ms"] = inCall / openings * 1000;
    state.counters["to_loaded_ms"] = toLoaded / openings * 1000;
}
BENCHMARK(BM_OpenLinkFromMessageToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
