// The PDF pane and the attachment rows under load.
//
// Saving: a 300-page document with 100 highlights, from the controller's document to the bytes a
// copy or a reply gets (poppler's save, then the appearance streams), against a goal of 1 s.
// Scrolling: the markup view walked from the first page to the last and back, a screen at a time;
// the renders per page, against a goal of at most one per zoom.
// Attachment rows: a message with ten 20-megapixel JPEG attachments, its rows painted again once
// their pictures are cached, against a goal of 16 ms per paint.
#include "core/store/AttachmentStore.h"
#include "views/attachments/AttachmentListView.h"
#include "views/pdf/MarkupPDFView.h"
#include "views/pdf/PDFController.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTest>

#include <poppler-annotation.h>
#include <poppler-qt6.h>

using namespace tavix;

namespace {

QByteArray longDocument(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < 40; ++line)
            painter.drawText(50, 60 + line * 18, QStringLiteral("Page %1, line %2: the terms of the agreement as written.")
                                                     .arg(page + 1)
                                                     .arg(line + 1));
    }
    painter.end();
    return bytes;
}

void BM_SaveMarkedUpLongDocument(benchmark::State &state)
{
    PDFController controller;
    controller.open(longDocument(300), QStringLiteral("long.pdf"), std::nullopt);
    std::vector<std::unique_ptr<Poppler::Annotation>> marks;
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<Poppler::Page> page = controller.document()->page(i * 3);
        auto mark = std::make_unique<Poppler::HighlightAnnotation>();
        const QRectF box(0.08, 0.07 + (i % 30) * 0.02, 0.6, 0.018);
        Poppler::HighlightAnnotation::Quad quad{};
        quad.points[0] = box.topLeft();
        quad.points[1] = box.topRight();
        quad.points[2] = box.bottomRight();
        quad.points[3] = box.bottomLeft();
        mark->setHighlightQuads({quad});
        mark->setBoundary(box);
        page->addAnnotation(mark.get());
        marks.push_back(std::move(mark));
    }
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QByteArray> bytes = controller.exportedData();
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
        if (!bytes)
            state.SkipWithError("the document could not be saved");
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["worst_ms"] = worst;
    state.counters["goal_ms"] = 1000;
    marks.clear();
}
BENCHMARK(BM_SaveMarkedUpLongDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollRendersEachPageOnce(benchmark::State &state)
{
    PDFController controller;
    controller.open(longDocument(60), QStringLiteral("scroll.pdf"), std::nullopt);
    for (auto _ : state) {
        MarkupPDFView view;
        view.resize(900, 1000);
        view.setDocument(controller.document());
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) {
            state.SkipWithError("the view was not shown");
            break;
        }
        QScrollBar *bar = view.verticalScrollBar();
        for (int pass = 0; pass < 2; ++pass) {
            for (int step = 0; step <= bar->maximum() / bar->pageStep() + 1; ++step) {
                bar->setValue(pass == 0 ? step * bar->pageStep() : bar->maximum() - step * bar->pageStep());
                view.viewport()->repaint();
            }
        }
        state.counters["renders_per_page"] = double(view.renderCount()) / view.document()->numPages();
        state.counters["goal_renders_per_page"] = 1;
    }
}
BENCHMARK(BM_ScrollRendersEachPageOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RepaintRowsOfLargePictures(benchmark::State &state)
{
    const QString messageId = QStringLiteral("bench:INBOX:1");
    QImage photo(5477, 3652, QImage::Format_RGB32); // 20 megapixels
    {
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, photo.width(), photo.height());
        gradient.setColorAt(0, QColor(30, 90, 160));
        gradient.setColorAt(1, QColor(220, 140, 40));
        painter.fillRect(photo.rect(), gradient);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 85);
    QList<MailAttachment> attachments;
    for (int i = 0; i < 10; ++i) {
        MailAttachment attachment;
        attachment.id = QStringLiteral("photo-%1").arg(i);
        attachment.filename = QStringLiteral("photo-%1.jpg").arg(i);
        attachment.mimeType = QStringLiteral("image/jpeg");
        attachment.size = jpeg.size();
        AttachmentStore::save(messageId, attachment, jpeg);
        attachments.append(attachment);
    }
    AttachmentListView list(messageId, attachments);
    list.resize(700, 700);
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        state.SkipWithError("the rows were not shown");
    const bool cached = QTest::qWaitFor([&] {
        for (const MailAttachment &attachment : std::as_const(attachments)) {
            if (AttachmentListView::cachedThumbnail(messageId, attachment.id).isNull())
                return false;
        }
        return true;
    }, 60000);
    if (!cached)
        state.SkipWithError("the pictures were not decoded");
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        list.repaint();
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    }
    state.counters["worst_ms"] = worst;
    state.counters["goal_ms"] = 16;
    AttachmentStore::deleteAll(messageId);
}
BENCHMARK(BM_RepaintRowsOfLargePictures)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
