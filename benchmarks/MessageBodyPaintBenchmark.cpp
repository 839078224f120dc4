// Opening a 200 KB HTML message in a body view whose web view is already warm, as the reading
// pane holds it (fitted to its content inside a scroll area), up to the first frame the engine
// produces with the body in it. Each opening prepares its document afresh. The goal is under
// 150 ms.
#include "services/MailStore.h"
#include "views/MailHTMLView.h"
#include "views/MessageBodyPreparation.h"
#include "views/MessageBodyView.h"

#include "Newsletter.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace tavix;

namespace {

MailMessage htmlMessage(const QString &id, quint32 seed)
{
    MailMessage message;
    message.id = id;
    message.accountId = QUuid::createUuid();
    message.subject = QStringLiteral("Weekly digest");
    message.bodyHTML = bench::newsletter(200 * 1024, seed);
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

void BM_OpenHTMLMessageToFirstPaint(benchmark::State &state)
{
    MailStore store;
    const QList<MailMessage> messages{htmlMessage(QStringLiteral("digest-a"), 25),
                                      htmlMessage(QStringLiteral("digest-b"), 26),
                                      htmlMessage(QStringLiteral("warm-up"), 27)};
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
    }
}
BENCHMARK(BM_OpenHTMLMessageToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
