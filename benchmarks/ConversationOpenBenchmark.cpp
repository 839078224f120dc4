// Opening a conversation of 20 messages in the reading pane of a store that caches 50,000
// messages over three accounts, up to the first frame the engine paints with the open message's
// body in it. The pane is warm (its first conversation was shown and settled) and each opening
// prepares its document afresh; the reader opens from a settled pane, as with a click in the list.
// Goal: under 150 ms.
//
// The time until the pane itself is drawn (subject, count and the cards in view, before any body)
// is measured on its own, with the same goal. While the other bodies near the view load after the
// open one, the longest time the main thread is kept from its event loop is measured too (goal:
// under 16 ms of its own work, one frame).
#include "MainThreadHeartbeat.h"
#include "RealisticMailbox.h"

#include "core/model/StoredMessageRef.h"
#include "services/store/MailStore.h"
#include "views/reading/ConversationPartView.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MessageBodyPreparation.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

using namespace tavix;

namespace {

constexpr int conversationLength = 20;

// Conversation `thread` of the first account: each message answers the one before, newest last.
QList<MailMessage> conversation(const QUuid &accountId, int thread, QRandomGenerator &random)
{
    QList<MailMessage> messages;
    for (int i = 0; i < conversationLength; ++i) {
        MailMessage m;
        m.id = StoredMessageRef::makeId(accountId, MailFolder::inbox, 900000 + thread * 100 + i);
        m.accountId = accountId;
        m.folder = MailFolder::inbox;
        m.fromName = QStringLiteral("Colleague %1").arg(i % 4);
        m.fromEmail = QStringLiteral("colleague%1@example.org").arg(i % 4);
        m.to = QStringLiteral("me@example.com, team@example.org");
        m.subject = (i == 0 ? QString() : QStringLiteral("Re: ")) + QStringLiteral("Quarterly plan %1").arg(thread);
        m.internetMessageId = QStringLiteral("<plan-%1-%2@example.org>").arg(thread).arg(i);
        if (i > 0) {
            m.inReplyTo = QStringLiteral("<plan-%1-%2@example.org>").arg(thread).arg(i - 1);
            m.references = {QStringLiteral("<plan-%1-0@example.org>").arg(thread)};
        }
        m.bodyHTML = QStringLiteral("<div><p>") + bench::prose(random, 4000) + QStringLiteral("</p></div>");
        m.preview = bench::prose(random, 160);
        m.bodyLoaded = true;
        m.date = Date::fromReferenceSeconds(800000000 + thread * 86400.0 + i * 600.0);
        messages.append(std::move(m));
    }
    return messages;
}

struct Mailbox {
    std::unique_ptr<MailStore> store;
    // The newest message of each conversation: the one a reader opens.
    QStringList opened;
};

Mailbox mailboxWithConversations(int conversations)
{
    QList<MailMessage> messages = bench::realisticMailbox(3, 50000 / 3, 2000);
    QRandomGenerator random(7);
    Mailbox mailbox;
    for (int thread = 0; thread < conversations; ++thread) {
        const QList<MailMessage> members = conversation(messages.first().accountId, thread, random);
        mailbox.opened.append(members.last().id);
        messages.append(members);
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
    mailbox.store = std::make_unique<MailStore>();
    mailbox.store->setAccounts(bench::accountsOf(messages));
    mailbox.store->setMessages(std::move(messages));
    return mailbox;
}

// Selects `id` and waits for the open message's first painted frame: the seconds taken, or
// nothing when the engine did not paint within the deadline. `drawn` gets the seconds until the
// pane was laid out and drawn around it.
std::optional<double> openToFirstPaint(MailStore &store, MessageDetailView &view, const QString &id, double &drawn)
{
    QEventLoop loop;
    bool painted = false;
    QMetaObject::Connection connection;
    // The open part's body view and its web view host are made during the opening.
    const auto watch = [&] {
        MessageBodyView *body = view.panel()->body();
        if (!connection && body && body->htmlView()) {
            connection = QObject::connect(body->htmlView(), &MailHTMLView::documentPainted, &loop, [&] {
                painted = true;
                loop.quit();
            });
        }
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, watch);
    poll.start(1);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    clock.start();
    store.selectMessage(id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view.repaint();
    drawn = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    watch();
    if (!painted)
        loop.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);
    return painted ? std::optional<double>(seconds) : std::nullopt;
}

// Until every part of the open conversation that shows a body (those near the view) has loaded
// its document, or a few seconds have passed.
void settle(MessageDetailView &view)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const QList<ConversationPartView *> parts = view.panel()->conversationParts();
        const bool all = std::all_of(parts.cbegin(), parts.cend(), [](const ConversationPartView *part) {
            return !part->body() || part->body()->shown() == MessageBodyView::Shown::document;
        });
        if (all && view.panel()->revealedThreadId() == view.panel()->message()->id) {
            poll.stop();
            QTimer::singleShot(250, &loop, &QEventLoop::quit);
        }
    });
    poll.start(20);
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_OpenConversationToFirstPaint(benchmark::State &state)
{
    Mailbox mailbox = mailboxWithConversations(3);
    MailStore &store = *mailbox.store;
    MessageDetailView view(store);
    view.resize(900, 900);
    view.show();

    double drawn = 0;
    // Warm: the engine started, the render process up, a conversation shown.
    if (!openToFirstPaint(store, view, mailbox.opened[2], drawn)) {
        state.SkipWithError("the web view never painted");
        return;
    }
    settle(view);
    double drawnTotal = 0;
    double drawnWorst = 0;
    double stallWorst = 0;
    double busyWorst = 0;
    int next = 0;
    for (auto _ : state) {
        PreparedBodyCache::clear();
        const std::optional<double> seconds = openToFirstPaint(store, view, mailbox.opened[next], drawn);
        next = 1 - next;
        if (!seconds) {
            state.SkipWithError("the web view never painted");
            return;
        }
        state.SetIterationTime(*seconds);
        drawnTotal += drawn;
        drawnWorst = std::max(drawnWorst, drawn);
        const bench::MainThreadHeartbeat heartbeat;
        settle(view);
        stallWorst = std::max(stallWorst, heartbeat.longestMs());
        busyWorst = std::max(busyWorst, heartbeat.longestBusyMs());
    }
    state.counters["pane_drawn_ms"] = 1000 * drawnTotal / static_cast<double>(state.iterations());
    state.counters["pane_drawn_worst_ms"] = 1000 * drawnWorst;
    state.counters["rest_stall_worst_ms"] = stallWorst;
    state.counters["rest_busy_worst_ms"] = busyWorst;
    state.counters["cached_messages"] = static_cast<double>(store.messages().size());
}
BENCHMARK(BM_OpenConversationToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

} // namespace
