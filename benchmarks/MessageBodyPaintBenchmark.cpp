// Opening a 200 KB HTML message in a body view whose web view is already warm, as the reading
// pane holds it (fitted to its content inside a scroll area), up to the first frame the engine
// produces with the body in it. Each opening prepares its document afresh and fetches its images
// again, from a host on loopback that answers at once.
//
// A reader opens a message from a settled view: the one before has arrived and been laid out.
// That is the case with the goal, under 150 ms. Openings back to back, as when stepping through a
// list by keyboard, overlap the previous message's remaining work; they are measured too, with
// no goal.
#include "services/store/MailStore.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MailWebView.h"
#include "views/reading/MessageBodyPreparation.h"
#include "views/reading/MessageBodyView.h"

#include "Newsletter.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>
#include <optional>

using namespace tavix;

namespace {

// A sender's image host on loopback, on a thread of its own as a real one is elsewhere: every
// request gets the same small picture, never cached, so each opening fetches its images again.
class ImageHost {
public:
    ImageHost()
    {
        QImage image(552, 200, QImage::Format_RGB32);
        image.fill(QColor(0x1a, 0x73, 0xe8));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-store\r\n"
                                    "Content-Length: "
                                    + QByteArray::number(png.size()) + "\r\n\r\n" + png;

        m_server = new QTcpServer;
        m_server->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [server = m_server, response] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                auto pending = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pending, response] {
                    *pending += socket->readAll();
                    for (qsizetype end = pending->indexOf("\r\n\r\n"); end >= 0; end = pending->indexOf("\r\n\r\n")) {
                        pending->remove(0, end + 4);
                        socket->write(response);
                    }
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

    ~ImageHost()
    {
        m_thread.quit();
        m_thread.wait();
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};

MailMessage htmlMessage(const QString &id, quint32 seed, const QString &imageHost)
{
    MailMessage message;
    message.id = id;
    message.accountId = QUuid::createUuid();
    message.subject = QStringLiteral("Weekly digest");
    message.bodyHTML = bench::newsletter(200 * 1024, seed, imageHost);
    message.bodyLoaded = true;
    return message;
}

// Opens `message` and waits for its first painted frame: the seconds taken, or nothing when the
// engine did not paint within the deadline.
std::optional<double> openToFirstPaint(MessageBodyView &body, const MailMessage &message)
{
    QEventLoop loop;
    bool painted = false;
    QMetaObject::Connection connection;
    // The first opening makes the web view host; it is watched as soon as it exists.
    const auto watch = [&] {
        if (!connection && body.htmlView()) {
            connection = QObject::connect(body.htmlView(), &MailHTMLView::documentPainted, &loop, [&] {
                painted = true;
                loop.quit();
            });
        }
    };
    watch();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, watch);
    poll.start(1);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    clock.start();
    body.setMessage(message);
    if (!painted)
        loop.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);
    if (!painted)
        return std::nullopt;
    return seconds;
}

// Until the page has the whole of its document and has had a moment to lay it out and fetch its
// images.
void settle(MessageBodyView &body)
{
    QWebEnginePage *page = body.htmlView()->webView()->page();
    // Answers can come after this returns; they only ever touch this flag.
    const auto parsed = std::make_shared<bool>(false);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (*parsed) {
            poll.stop();
            QTimer::singleShot(250, &loop, &QEventLoop::quit);
            return;
        }
        page->runJavaScript(QStringLiteral("document.readyState !== 'loading'"), QWebEngineScript::ApplicationWorld,
                            [parsed](const QVariant &answer) { *parsed = *parsed || answer.toBool(); });
    });
    poll.start(20);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Pace { settled, backToBack };

void openHTMLMessages(benchmark::State &state, Pace pace)
{
    MailStore store;
    const ImageHost images;
    const QList<MailMessage> messages{htmlMessage(QStringLiteral("digest-a"), 25, images.address()),
                                      htmlMessage(QStringLiteral("digest-b"), 26, images.address()),
                                      htmlMessage(QStringLiteral("warm-up"), 27, images.address())};
    store.setMessages(messages);

    QScrollArea area;
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *body = new MessageBodyView(store, content);
    body->setFillHeight(false);
    body->setCompact(true);
    body->setIncludeQuotedContent(true);
    column->addWidget(body);
    column->addStretch();
    area.setWidget(content);
    area.resize(760, 900);
    area.show();

    // Warm: the engine started, the render process up, one document of this size shown.
    if (!openToFirstPaint(*body, messages[2])) {
        state.SkipWithError("the web view never painted");
        return;
    }
    settle(*body);
    int next = 0;
    for (auto _ : state) {
        // Each opening prepares its document, as for a message not opened before.
        PreparedBodyCache::clear();
        const std::optional<double> seconds = openToFirstPaint(*body, messages[next]);
        next = 1 - next;
        if (!seconds) {
            state.SkipWithError("the web view never painted");
            return;
        }
        state.SetIterationTime(*seconds);
        if (pace == Pace::settled)
            settle(*body);
    }
}

void BM_OpenHTMLMessageToFirstPaint(benchmark::State &state)
{
    openHTMLMessages(state, Pace::settled);
}
BENCHMARK(BM_OpenHTMLMessageToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenHTMLMessagesBackToBack(benchmark::State &state)
{
    openHTMLMessages(state, Pace::backToBack);
}
BENCHMARK(BM_OpenHTMLMessagesBackToBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
