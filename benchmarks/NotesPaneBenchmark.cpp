// The notes pane with a large note. Goals: a note of about 1 MB with 20 images is on screen (the
// page painted) within 100 ms of being picked in the list, and saving it after an edit keeps the
// window's thread free: no stall over 16 ms while it is encoded and written.
#include "core/richtext/NoteRichText.h"
#include "services/store/MailStore.h"
#include "services/workspace/NotesController.h"
#include "views/panes/NotesPanel.h"

#include "MainThreadHeartbeat.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

using namespace tavix;

namespace {

// About 1 MB: 20 photos of about 45 KB beside some 100 KB of formatted text.
QByteArray largeNote()
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QRandomGenerator random(5);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat large;
    large.setFontPointSize(22);
    for (int i = 0; i < 20; ++i) {
        QImage image(120, 120, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString name = QStringLiteral("Photo %1.png").arg(i);
        document.addResource(QTextDocument::ImageResource, QUrl(name), png);
        cursor.insertText(QStringLiteral("Heading %1\n").arg(i), large);
        for (int p = 0; p < 10; ++p) {
            cursor.insertText(QStringLiteral("Plain words of a note, "), {});
            cursor.insertText(QStringLiteral("some bold, "), bold);
            cursor.insertText(QStringLiteral("and Grüße to end the line.").repeated(12), {});
            cursor.insertBlock();
        }
        QTextImageFormat format;
        format.setName(name);
        cursor.insertImage(format);
        cursor.insertBlock();
    }
    return NoteRichText::write(document);
}

struct PaneWithLargeNote {
    PaneWithLargeNote()
    {
        NotesStore::setDirectoryOverride(folder.path());
        controller = std::make_unique<NotesController>();
        large = controller->newNote().id;
        controller->updateContent(large, largeNote(), QStringLiteral("Heading 0"));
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
