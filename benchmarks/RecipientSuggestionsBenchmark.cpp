// The compose address row's suggestions over 100,000 cached messages and 5,000 people: a key
// pressed in the To field until its suggestions are drawn, and the ranking alone, against a frame
// of 16 ms, also the first key after a change of the mail. The candidates of the mail and the
// people are gathered on a worker once per change of either, which is measured on its own.

#include "services/mailviews/ComposeAddressSuggestions.h"
#include "services/store/MailStore.h"
#include "services/workspace/PeopleStore.h"
#include "views/compose/ComposeRecipientField.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QKeyEvent>

using namespace tavix;

namespace {

constexpr int messageCount = 100000;
constexpr int peopleCount = 5000;
constexpr int correspondentCount = 20000;

const QStringList firstNames{"Ada", "Ben", "Cora", "Dev", "Elif", "Finn", "Gita", "Hugo", "Ines", "Jon",
                             "Kira", "Liam", "Mara", "Nils", "Omar", "Pia", "Quin", "Rosa", "Sami", "Tove"};
const QStringList lastNames{"Berg", "Costa", "Dahl", "Evans", "Fischer", "Garcia", "Hansen", "Ito", "Jensen", "Khan",
                            "Larsen", "Moreau", "Novak", "Okafor", "Petrov", "Quist", "Rossi", "Sato", "Tanaka", "Weber"};

QString nameOf(int index)
{
    return firstNames[index % firstNames.size()] + u' ' + lastNames[(index / firstNames.size()) % lastNames.size()];
}

QString addressOf(int index)
{
    const QString name = nameOf(index).toLower().replace(u' ', u'.');
    return QStringLiteral("%1%2@%3.example.org").arg(name).arg(index / 400).arg(QChar(u'a' + index % 26));
}

// Mail between the user and 20,000 correspondents, a few on To and Cc each, and 5,000 of them
// saved as people: the same on every run.
struct Mailbox {
    QList<MailMessage> messages;
    QList<MailPerson> people;
};

const Mailbox &mailbox()
{
    static const Mailbox made = [] {
        Mailbox box;
        QRandomGenerator random(7);
        box.messages.reserve(messageCount);
        for (int i = 0; i < messageCount; ++i) {
            MailMessage message;
            message.id = QStringLiteral("m%1").arg(i);
            const int sender = int(random.bounded(correspondentCount));
            message.fromName = nameOf(sender);
            message.fromEmail = addressOf(sender);
            QStringList to{QStringLiteral("Me <me@home.example.org>")};
            for (int k = int(random.bounded(3)); k > 0; --k) {
                const int other = int(random.bounded(correspondentCount));
                to.append(nameOf(other) + QStringLiteral(" <") + addressOf(other) + u'>');
            }
            message.to = to.join(QStringLiteral(", "));
            if (random.bounded(4) == 0)
                message.cc = addressOf(int(random.bounded(correspondentCount)));
            message.subject = QStringLiteral("Note %1").arg(i);
            message.date = Date::fromReferenceSeconds(700000000 + i * 60.0);
            box.messages.append(std::move(message));
        }
        for (int i = 0; i < peopleCount; ++i) {
            MailPerson person;
            person.normalizedEmail = addressOf(i * 4);
            person.displayName = nameOf(i * 4);
            box.people.append(std::move(person));
        }
        return box;
    }();
    return made;
}

// A key pressed and released in the focused field, as the window delivers it.
void pressKey(QWidget *target, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

std::unique_ptr<MailStore> storeWithMailbox()
{
    auto store = std::make_unique<MailStore>();
    store->setMessages(mailbox().messages);
    store->setPeople(mailbox().people);
    return store;
}

// The candidates of the mail as it is now, gathered on the store's worker.
void waitForPool(MailStore &store)
{
    bool landed = false;
    const QMetaObject::Connection connection =
        QObject::connect(&store, &MailState::composeAddressPoolLanded, [&landed] { landed = true; });
    store.warmComposeAddressPool();
    while (!landed)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(connection);
}

// Typing "ma" and taking the "a" back, key by key: each press ranks and draws the suggestions.
void BM_RecipientSuggestionsKeystroke(benchmark::State &state)
{
    const auto store = storeWithMailbox();
    QWidget window;
    window.resize(860, 120);
    auto *field = new ComposeRecipientField(*store, ComposeRecipientField::Row::To, &window);
    field->resize(860, 120);
    window.show();
    field->input()->setFocus();
    waitForPool(*store);
    pressKey(field->input(), Qt::Key_M, QStringLiteral("m"));
    pressKey(field->input(), Qt::Key_A, QStringLiteral("a"));
    QApplication::processEvents();
    if (field->suggestions().isEmpty())
        state.SkipWithError("no suggestions for the typed text");
    bool typed = true;
    for (auto _ : state) {
        if (typed)
            pressKey(field->input(), Qt::Key_Backspace, QString());
        else
            pressKey(field->input(), Qt::Key_A, QStringLiteral("a"));
        typed = !typed;
        field->repaint();
        state.PauseTiming();
        // The buttons replaced by the key go at the next turn of the event loop, as they would.
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecipientSuggestionsKeystroke)->Unit(benchmark::kMillisecond);

// The first key after a change of the mail: the candidates are gathered again on a worker, which
// is still running while the key is pressed, so the key ranks the pool from before the change.
void BM_RecipientSuggestionsFirstKeystrokeAfterChange(benchmark::State &state)
{
    const auto store = storeWithMailbox();
    bool landed = false;
    QObject::connect(store.get(), &MailState::composeAddressPoolLanded, [&landed] { landed = true; });
    QWidget window;
    window.resize(860, 120);
    auto *field = new ComposeRecipientField(*store, ComposeRecipientField::Row::To, &window);
    field->resize(860, 120);
    window.show();
    field->input()->setFocus();
    const auto waitForPool = [&] {
        while (!landed)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        landed = false;
    };
    waitForPool();
    pressKey(field->input(), Qt::Key_M, QStringLiteral("m"));
    pressKey(field->input(), Qt::Key_A, QStringLiteral("a"));
    QApplication::processEvents();
    if (field->suggestions().isEmpty())
        state.SkipWithError("no suggestions for the typed text");
    QList<MailMessage> messages = mailbox().messages;
    bool typed = true;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // New mail from a correspondent not met before.
        MailMessage arrived = messages.first();
        arrived.id = QStringLiteral("new%1").arg(turn);
        arrived.fromName = QStringLiteral("Mara New%1").arg(turn);
        arrived.fromEmail = QStringLiteral("mara.new%1@fresh.example.org").arg(turn++);
        messages.prepend(std::move(arrived));
        store->setMessages(messages);
        QApplication::processEvents();
        state.ResumeTiming();
        if (typed)
            pressKey(field->input(), Qt::Key_Backspace, QString());
        else
            pressKey(field->input(), Qt::Key_A, QStringLiteral("a"));
        typed = !typed;
        field->repaint();
        state.PauseTiming();
        waitForPool();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecipientSuggestionsFirstKeystrokeAfterChange)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RecipientSuggestionsRanking(benchmark::State &state)
{
    const auto store = storeWithMailbox();
    waitForPool(*store);
    const ComposeAddressSuggestions::Pool &pool = store->composeAddressPool();
    const QStringList draftFields{QStringLiteral("Ada Berg <ada.berg0@a.example.org>"), QString(), QString()};
    const QStringList history{QStringLiteral("cora.dahl3@b.example.org"), QStringLiteral("finn.hansen9@c.example.org")};
    const QSet<QString> own{QStringLiteral("me@home.example.org")};
    const QStringList queries{QStringLiteral("m"), QStringLiteral("ma"), QStringLiteral("mara"), QStringLiteral("ma mo")};
    qsizetype turn = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComposeAddressSuggestions::matching(queries[turn++ % queries.size()], draftFields, pool,
                                                                     history, {}, own, 6));
    }
}
BENCHMARK(BM_RecipientSuggestionsRanking)->Unit(benchmark::kMillisecond);

// Once per change of the mail or the people, never per key.
void BM_RecipientSuggestionsGather(benchmark::State &state)
{
    const ContactSuggestions::AddressParser parse = [parsed = QList<MessageRowText::AddressEntry>()](
                                                        const QString &text) mutable -> const QList<MessageRowText::AddressEntry> & {
        parsed = PeopleStore::parseAddresses(text);
        return parsed;
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeAddressSuggestions::gather(mailbox().people, mailbox().messages, parse));
}
BENCHMARK(BM_RecipientSuggestionsGather)->Unit(benchmark::kMillisecond);

} // namespace
