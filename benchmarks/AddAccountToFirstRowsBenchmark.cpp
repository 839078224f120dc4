// A new person's first account: from pressing "Add account" in the add-account sheet of a shown
// main window (an app password, a 5,000-message INBOX on the test Dovecot) to the first rows
// painted in the message list, beside the bare account fetch of the same inbox through the gate
// alone, measured in the same iteration (goal: at most 1.3 times the bare fetch). Reported too:
// the longest stretch a 1 ms main-thread heartbeat went without a beat meanwhile (goal: none over
// 16 ms) and the longest processor time the main thread spent between two beats. Needs the
// project's test servers (scripts/start-test-mail-servers); skipped with a message otherwise.

#include "FakeAccountSecrets.h"
#include "MainThreadHeartbeat.h"
#include "TestServerFixture.h"

#include "app/MainWindow.h"
#include "core/access/IMAPAccess.h"
#include "core/store/AccountStore.h"
#include "platform/AppSupport.h"
#include "services/state/AccountSetup.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/kit/InputControls.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/settings/AddAccountSheet.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

using tavix::test::TestMailServers;
using tavix::test::TestUser;

constexpr int inboxSize = 5000;

QByteArray inboxMessage(int index)
{
    const int day = 1 + index % 28;
    return "From: Sender " + QByteArray::number(index % 37) + " <sender" + QByteArray::number(index % 37)
        + "@example.test>\r\nTo: Reader <reader@example.test>\r\nSubject: Weekly note " + QByteArray::number(index)
        + "\r\nDate: " + QByteArray::number(day) + " Apr 2024 " + QByteArray::number(8 + index % 12) + ":"
        + QByteArray::number(10 + index % 50) + ":00 +0000\r\nMessage-ID: <inbox-" + QByteArray::number(index)
        + "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        + QByteArray("The notes of the week are in the shared folder; reply with anything missing.\r\n").repeated(12);
}

struct FullInbox {
    TestUser user;
};

const FullInbox *fullInbox(benchmark::State &state)
{
    return tavix::bench::testServerFixture<FullInbox>(state, [](const TestMailServers &servers, const TestUser &user) {
        servers.importIntoInbox(user, inboxSize, inboxMessage);
        return FullInbox{user};
    });
}

// Notes the first paint of the list's rows once the list holds any.
class FirstRowsPaint : public QObject {
public:
    explicit FirstRowsPaint(tavix::MessageListView &list) : m_list(list)
    {
        m_list.list()->viewport()->installEventFilter(this);
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_list.model().messageCount() > 0)
            m_painted = true;
        return false;
    }

private:
    tavix::MessageListView &m_list;
    bool m_painted = false;
};

bool spinUntil(const std::function<bool()> &done, int limitMs = 60000)
{
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void BM_AddAccountToFirstRowsVsBareFetch(benchmark::State &state)
{
    const FullInbox *fixture = fullInbox(state);
    if (!fixture)
        return;
    const TestMailServers &servers = TestMailServers::instance();
    tavix::test::FakeAccountSecrets secrets;
    tavix::AccountStore::resetForTests(&secrets);
    const auto presets = [&servers](tavix::MailProvider) {
        return tavix::AccountSetup::ProviderPresets{.imapHost = servers.host,
                                                    .smtpHost = servers.host,
                                                    .imapPort = servers.imaps,
                                                    .pop3Port = servers.pop3s,
                                                    .smtpPort = servers.submission};
    };
    const tavix::MailAccount bareAccount = tavix::MailAccount::make({.id = QUuid::createUuid(),
                                                                     .email = fixture->user.address,
                                                                     .provider = tavix::MailProvider::custom,
                                                                     .imapHost = servers.host,
                                                                     .imapPort = servers.imaps});

    double addSeconds = 0;
    double bareSeconds = 0;
    double longestStallMs = 0;
    double longestBusyMs = 0;
    QElapsedTimer timer;
    bool addFirst = false;
    for (auto _ : state) {
        double wall = 0;
        for (int road = 0; road < 2; ++road) {
            if ((road == 0) == addFirst) {
                QDir(tavix::AppSupport::rootDirectory()).removeRecursively();
                auto store = std::make_unique<tavix::MailStore>();
                store->setAccountPresetsForTests(presets);
                QCoro::waitFor(store->bootstrap());
                auto window = std::make_unique<tavix::MainWindow>(*store);
                window->show();
                store->setShowAddAccount(true);
                tavix::AddAccountSheet *sheet = window->addAccountSheet();
                if (!sheet) {
                    state.SkipWithError("the add-account sheet did not open");
                    break;
                }
                sheet->findChild<QAbstractButton *>(QStringLiteral("tile:custom"))->click();
                sheet->findChild<QLineEdit *>(QStringLiteral("email"))->setText(fixture->user.address);
                sheet->findChild<QLineEdit *>(QStringLiteral("passwordEditor"))->setText(fixture->user.password);
                sheet->findChild<QLineEdit *>(QStringLiteral("incomingHost"))->setText(servers.host);
                sheet->findChild<QLineEdit *>(QStringLiteral("smtpHost"))->setText(servers.host);
                QCoreApplication::processEvents();
                FirstRowsPaint paint(*window->messageList());
                auto *add = sheet->findChild<QPushButton *>(QStringLiteral("addButton"));
                const tavix::bench::MainThreadHeartbeat heartbeat;
                timer.start();
                add->click();
                const bool painted = spinUntil([&] { return paint.painted(); });
                wall = double(timer.nsecsElapsed()) / 1e9;
                longestStallMs = std::max(longestStallMs, heartbeat.longestMs());
                longestBusyMs = std::max(longestBusyMs, heartbeat.longestBusyMs());
                if (!painted) {
                    state.SkipWithError(store->errorMessage().value_or(QStringLiteral("no rows were painted")).toStdString().c_str());
                    break;
                }
                // The rest of the first sync and the watchers end with the store, outside the timing.
                store->syncEngine().stopIdleWatchers();
                store->syncEngine().stopAutoSync();
                spinUntil([&] { return !store->isSyncing(); });
                window.reset();
                store.reset();
            } else {
                // The bare fetch: the gate made and awaited on this thread, as the store does.
                tavix::IMAPAccess gate;
                timer.start();
                const tavix::MailFetchBatch batch =
                    QCoro::waitFor(gate.fetchAccountMail(bareAccount, tavix::MailAuthSession::password(fixture->user.password),
                                                         40, tavix::MailFetchScope::inbox(), {}, {}));
                bareSeconds += double(timer.nsecsElapsed()) / 1e9;
                benchmark::DoNotOptimize(batch.messages.size());
            }
        }
        addFirst = !addFirst;
        addSeconds += wall;
        state.SetIterationTime(wall);
    }
    const double iterations = double(state.iterations());
    state.counters["add_to_rows_ms"] = addSeconds * 1000 / iterations;
    state.counters["bare_fetch_ms"] = bareSeconds * 1000 / iterations;
    state.counters["ratio"] = bareSeconds > 0 ? addSeconds / bareSeconds : 0;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["longest_busy_ms"] = longestBusyMs;
    tavix::AccountStore::resetForTests();
}
BENCHMARK(BM_AddAccountToFirstRowsVsBareFetch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
