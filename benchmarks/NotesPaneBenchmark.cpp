// The notes pane with a large note. Goals: a note of about 1 MB with 20 images is on screen (the
// page painted) within 100 ms of being picked in the list, and saving it after an edit keeps the
// window's thread free: no stall over 16 ms while it is encoded and written.
#include "services/store/MailStore.h"
#include "services/workspace/NotesController.h"
#include "views/panes/NotesPanel.h"

#include "MainThreadHeartbeat.h"
#include "NoteWithImages.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

using namespace tavix;

namespace {

struct PaneWithLargeNote {
    PaneWithLargeNote()
    {
        NotesStore::setDirectoryOverride(folder.path());
        controller = std::make_unique<NotesController>();
        large = controller->newNote().id;
        controller->updateContent(large, bench::noteWithImages(), QStringLiteral("Heading 0"));
        small = controller->newNote().id;
        controller->waitForWrites();
        window.resize(1180, 760);
        panel = new NotesPanel(*controller, store, &window);
        panel->resize(window.size());
        window.show();
        controller->present();
        QApplication::processEvents();
    }
    ~PaneWithLargeNote()
    {
        delete panel;
        controller.reset();
        NotesStore::setDirectoryOverride(std::nullopt);
    }

    QTemporaryDir folder;
    MailStore store{nullptr};
    std::unique_ptr<NotesController> controller;
    QWidget window;
    NotesPanel *panel = nullptr;
    QUuid large;
    QUuid small;
};

void BM_OpenLargeNoteToFirstPaint(benchmark::State &state)
{
    PaneWithLargeNote pane;
    for (auto _ : state) {
        pane.controller->setSelectedNoteID(pane.small);
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        pane.controller->setSelectedNoteID(pane.large);
        pane.panel->editor()->textView()->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_OpenLargeNoteToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveLargeNoteKeepsTheWindowFree(benchmark::State &state)
{
    PaneWithLargeNote pane;
    pane.controller->setSelectedNoteID(pane.large);
    QApplication::processEvents();
    double longest = 0;
    double longestBusy = 0;
    for (auto _ : state) {
        QTextCursor(pane.panel->editor()->textView()->document()).insertText(QStringLiteral("x"));
        const bench::MainThreadHeartbeat heartbeat;
        QElapsedTimer timer;
        timer.start();
        pane.panel->editor()->flush();
        while (pane.controller->hasPendingWrites())
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        QApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        longest = std::max(longest, heartbeat.longestMs());
        longestBusy = std::max(longestBusy, heartbeat.longestBusyMs());
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_busy_ms"] = longestBusy;
}
BENCHMARK(BM_SaveLargeNoteKeepsTheWindowFree)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
