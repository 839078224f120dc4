// A keystroke in the command palette's query and in the attachments browser's search, with 50,000
// cached messages (one in five with an attachment): from the changed text to the rebuilt list,
// all on the main thread, so each must stay within a frame. The events the keystroke leaves
// behind (the list's relayout, the repaint, the deletion of what was replaced) run inside the
// timing too: the person waits for them as much as for the filter.

#include "core/model/StoredMessageRef.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/CommandPaletteView.h"
#include "views/windows/AttachmentHubView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

using namespace tavix;

namespace {

constexpr int messageCount = 50000;

const QUuid account = QUuid::fromString(QStringLiteral("{4a1b2c3d-5e6f-4a7b-8c9d-0e1f2a3b4c5d}"));

std::unique_ptr<MailStore> storeWithMail()
{
    auto store = std::make_unique<MailStore>();
    store->setAccounts({MailAccount::make({.id = account, .email = QStringLiteral("me@example.com")})});
    const QStringList words{QStringLiteral("invoice"), QStringLiteral("report"), QStringLiteral("holiday"),
                            QStringLiteral("budget"), QStringLiteral("meeting"), QStringLiteral("photos")};
    QList<MailMessage> messages;
    messages.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        MailMessage message;
        message.id = StoredMessageRef::makeId(account, MailFolder::inbox, i + 1);
        message.accountId = account;
        message.folder = MailFolder::inbox;
        message.fromName = QStringLiteral("Sender %1").arg(i % 900);
        message.fromEmail = QStringLiteral("sender%1@example.org").arg(i % 900);
        message.subject = words.at(i % words.size()) + QStringLiteral(" number %1").arg(i);
        message.date = Date::fromReferenceSeconds(700000000 + i * 60.0);
        if (i % 5 == 0) {
            message.hasAttachments = true;
            message.attachments.append(MailAttachment{.id = QStringLiteral("a%1").arg(i),
                                                      .filename = words.at((i / 5) % words.size()) + QStringLiteral("-%1.pdf").arg(i),
                                                      .mimeType = QStringLiteral("application/pdf"),
                                                      .size = 40000});
        }
        messages.append(std::move(message));
    }
    store->setMessages(std::move(messages));
    return store;
}

void BM_PaletteKeystroke(benchmark::State &state)
{
    const auto store = storeWithMail();
    QWidget window;
    window.resize(1200, 800);
    ViewEnvironment::setPalette(&window, ThemePalette::light());
    CommandPaletteView palette(*store, &window);
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // One keystroke: a character typed onto "in", then taken back out of the timing.
        palette.queryField()->setText(QStringLiteral("inv"));
        QCoreApplication::processEvents();
        state.PauseTiming();
        palette.queryField()->setText(QStringLiteral("in"));
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel("one character typed into the query, 50,000 messages");
}
BENCHMARK(BM_PaletteKeystroke)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_AttachmentsBrowserKeystroke(benchmark::State &state)
{
    const auto store = storeWithMail();
    QWidget window;
    ViewEnvironment::setPalette(&window, ThemePalette::light());
    AttachmentHubView hub(*store, &window);
    hub.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        hub.searchField()->setText(QStringLiteral("inv"));
        QCoreApplication::processEvents();
        state.PauseTiming();
        hub.searchField()->setText(QStringLiteral("in"));
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel("one character typed into the search, 10,000 attachments");
}
BENCHMARK(BM_AttachmentsBrowserKeystroke)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
