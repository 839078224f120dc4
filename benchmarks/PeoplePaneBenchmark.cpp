// The People pane at 100,000 cached messages and 5,000 contacts: recounting the contacts after a
// sync (on a worker; the wall time until the result has landed, and the main thread's share of
// it), and opening a person's detail (the store's look-up of their mail and the detail's rebuild).
// Each store has had the recount that start-up runs once the cache and the contacts are loaded.

#include "MainThreadHeartbeat.h"

#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"
#include "views/people/PersonDetailView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

using namespace tavix;

namespace {

constexpr int messageCount = 100000;
constexpr int peopleCount = 5000;
constexpr int addressCount = 8000;

const QUuid gmailAccount = QUuid::fromString(QStringLiteral("{0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3}"));

QString address(int n)
{
    return QStringLiteral("person%1@example.org").arg(n);
}

std::unique_ptr<MailStore> peopleStore()
{
    auto store = std::make_unique<MailStore>();
    store->setAccounts({MailAccount::make({.id = gmailAccount, .email = QStringLiteral("me@example.com"),
                                           .provider = MailProvider::gmail})});
    QList<MailMessage> messages;
    messages.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        MailMessage message;
        message.id = QStringLiteral("INBOX:%1").arg(i + 1);
        message.accountId = gmailAccount;
        message.fromName = QStringLiteral("Person %1").arg(i % addressCount);
        message.fromEmail = address(i % addressCount);
        message.to = QStringLiteral("Me <me@example.com>, ") + address((i * 7) % addressCount);
        message.subject = QStringLiteral("Subject %1").arg(i);
        message.date = Date::fromReferenceSeconds(700000000 + i * 60.0);
        messages.append(std::move(message));
    }
    store->setMessages(std::move(messages));
    QList<MailPerson> people;
    for (int n = 0; n < peopleCount; ++n) {
        people.append(MailPerson{.normalizedEmail = address(n * addressCount / peopleCount),
                                 .displayName = QStringLiteral("Person %1").arg(n),
                                 .source = PersonSource::userCreated,
                                 .firstSeen = Date::fromReferenceSeconds(800000000),
                                 .lastSeen = Date::fromReferenceSeconds(800000000)});
    }
    store->setPeople(std::move(people));
    store->refreshPeopleFromMessages();
    while (store->refreshingPeople())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return store;
}

MailMessage newMail(int n)
{
    MailMessage message;
    message.id = QStringLiteral("INBOX:%1").arg(messageCount + n + 1);
    message.accountId = gmailAccount;
    message.fromName = QStringLiteral("Person %1").arg(n % addressCount);
    message.fromEmail = address(n % addressCount);
    message.to = QStringLiteral("Me <me@example.com>");
    message.subject = QStringLiteral("New %1").arg(n);
    message.date = Date::fromReferenceSeconds(800000000 + n * 60.0);
    return message;
}

// From the call to the landed result; the counters give the main thread's longest busy stretch.
void BM_PeopleRefreshAfterSync(benchmark::State &state)
{
    const auto store = peopleStore();
    double longestStall = 0;
    for (auto _ : state) {
        // Each pass counts from scratch, as after a sync that changed the mail.
        state.PauseTiming();
        QList<MailPerson> reset = store->people();
        for (MailPerson &person : reset)
            person.messageCount = 0;
        store->setPeople(std::move(reset));
        state.ResumeTiming();
        bench::MainThreadHeartbeat heartbeat;
        store->refreshPeopleFromMessages();
        while (store->refreshingPeople())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestStall = std::max(longestStall, heartbeat.longestBusyMs());
    }
    state.counters["mainThreadLongestBusyMs"] = longestStall;
}
BENCHMARK(BM_PeopleRefreshAfterSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// As above after a sync that brought one new message: the array is written anew, as a merge that
// inserts mail writes it, before the recount.
void BM_PeopleRefreshAfterNewMail(benchmark::State &state)
{
    const auto store = peopleStore();
    double longestStall = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<MailMessage> grown = store->messages();
        grown.prepend(newMail(n++));
        store->setMessages(std::move(grown));
        state.ResumeTiming();
        bench::MainThreadHeartbeat heartbeat;
        store->refreshPeopleFromMessages();
        while (store->refreshingPeople())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestStall = std::max(longestStall, heartbeat.longestBusyMs());
    }
    state.counters["mainThreadLongestBusyMs"] = longestStall;
}
BENCHMARK(BM_PeopleRefreshAfterNewMail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Selecting a person with the detail on screen: the store's look-up and the rebuilt page.
void BM_OpenPersonDetail(benchmark::State &state)
{
    const auto store = peopleStore();
    QWidget host;
    ViewEnvironment::setPalette(&host, ThemePalette::dark());
    auto *detail = new PersonDetailView(*store, &host);
    detail->resize(640, 720);
    host.resize(640, 720);
    host.show();
    QApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        store->selectPerson(address((n++ % peopleCount) * addressCount / peopleCount));
        detail->repaint();
    }
}
BENCHMARK(BM_OpenPersonDetail)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The store's share of opening a person: selecting them (which clears their new mark and saves
// the list) and looking up their mail, without any view.
void BM_SelectPersonInStore(benchmark::State &state)
{
    const auto store = peopleStore();
    int n = 0;
    for (auto _ : state) {
        store->selectPerson(address((n++ % peopleCount) * addressCount / peopleCount));
        benchmark::DoNotOptimize(store->messagesForSelectedPerson());
    }
}
BENCHMARK(BM_SelectPersonInStore)->Unit(benchmark::kMillisecond);

} // namespace
