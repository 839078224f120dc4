#include "views/pdf/MarkupPDFView.h"

#include "services/state/ToastCenter.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

constexpr double pageMargin = 12;
constexpr double pageGap = 10;
constexpr double inkWidth = 2.5;
constexpr double stampMaxWidth = 220;
constexpr QSizeF textBoxSize(220, 26);
// Rendered pages kept for scrolling back: enough for a few screens of large pages.
constexpr qint64 renderedBudgetBytes = 256LL * 1024 * 1024;

QRectF normalized(const QRectF &points, const QSizeF &page)
{
    return {points.x() / page.width(), points.y() / page.height(), points.width() / page.width(),
            points.height() / page.height()};
}

// Asks for the text of a text box; nothing when cancelled.
std::optional<QString> askForText(QWidget *parent)
{
    QDialog dialog(parent ? parent->window() : nullptr);
    dialog.setObjectName(QStringLiteral("pdfTextBoxDialog"));
    dialog.setWindowTitle(QStringLiteral("Add text"));
    auto *column = new QVBoxLayout(&dialog);
    auto *message = new QLabel(QStringLiteral("Add text"), &dialog);
    message->setFont(systemFont(13, QFont::DemiBold));
    column->addWidget(message);
    column->addWidget(new QLabel(QStringLiteral("This text will be placed on the PDF."), &dialog));
    auto *field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("pdfTextBoxField"));
    field->setPlaceholderText(QStringLiteral("Type here\u2026"));
    field->setFixedSize(260, 24);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

} // namespace

MarkupPDFView::MarkupPDFView(QWidget *parent) : QAbstractScrollArea(parent), m_inkColor(QColor::fromRgbF(1.0, 0.8, 0.0))
{
    setObjectName(QStringLiteral("markupPdfView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(false);
    verticalScrollBar()->setSingleStep(24);
}

MarkupPDFView::~MarkupPDFView()
{
    // The marks are let go while their document is still there.
    m_undoStack.clear();
}

void MarkupPDFView::setDocument(std::shared_ptr<Poppler::Document> document)
{
    if (document == m_document)
        return;
    m_undoStack.clear();
    m_document = std::move(document);
    m_pageSizes.clear();
    m_rendered.clear();
    m_renderedOrder.clear();
    m_renderedBytes = 0;
    m_words.clear();
    m_hasSelection = false;
    m_selecting = false;
    m_drawingPage = -1;
    m_currentPoints.clear();
    if (m_document) {
        for (int i = 0; i < m_document->numPages(); ++i) {
            std::unique_ptr<Poppler::Page> page = m_document->page(i);
            const QSizeF size = page ? page->pageSizeF() : QSizeF();
            m_pageSizes.append(size.isEmpty() ? QSizeF(612, 792) : size);
        }
    }
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void MarkupPDFView::setMode(Mode mode)
{
    m_mode = mode;
    m_drawingPage = -1;
    m_currentPoints.clear();
    viewport()->setCursor(mode == Mode::select ? Qt::IBeamCursor : Qt::CrossCursor);
}

void MarkupPDFView::relayout()
{
    double widest = 0;
    for (const QSizeF &size : std::as_const(m_pageSizes))
        widest = std::max(widest, size.width());
    const double available = std::max(50.0, viewport()->width() - 2 * pageMargin);
    const double zoom = widest > 0 ? available / widest : 1.0;
    if (!qFuzzyCompare(zoom, m_zoom)) {
        m_zoom = zoom;
        m_rendered.clear();
        m_renderedOrder.clear();
        m_renderedBytes = 0;
    }
    m_pageTops.clear();
    double top = pageMargin;
    for (const QSizeF &size : std::as_const(m_pageSizes)) {
        m_pageTops.append(top);
        top += size.height() * m_zoom + pageGap;
    }
    m_contentHeight = int(std::ceil(top - pageGap + pageMargin));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

QRectF MarkupPDFView::pageRect(int page) const
{
    if (page < 0 || page >= m_pageSizes.size())
        return {};
    const QSizeF size = m_pageSizes[page] * m_zoom;
    const double left = (viewport()->width() - size.width()) / 2;
    return {QPointF(left, m_pageTops[page]), size};
}

QPointF MarkupPDFView::viewportPoint(int page, QPointF pagePoint) const
{
    const QRectF rect = pageRect(page);
    return rect.topLeft() + pagePoint * m_zoom - QPointF(0, verticalScrollBar()->value());
}

QPointF MarkupPDFView::toPage(int page, QPointF viewportPoint) const
{
    const QPointF content = viewportPoint + QPointF(0, verticalScrollBar()->value());
    return (content - pageRect(page).topLeft()) / m_zoom;
}

int MarkupPDFView::pageAt(QPointF viewportPoint, bool nearest) const
{
    const QPointF content = viewportPoint + QPointF(0, verticalScrollBar()->value());
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < m_pageSizes.size(); ++i) {
        const QRectF rect = pageRect(i);
        if (rect.contains(content))
            return i;
        const double dx = std::max({rect.left() - content.x(), 0.0, content.x() - rect.right()});
        const double dy = std::max({rect.top() - content.y(), 0.0, content.y() - rect.bottom()});
        const double distance = dx * dx + dy * dy;
        if (nearest && (best < 0 || distance < bestDistance)) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int MarkupPDFView::currentPage() const
{
    if (m_pageSizes.isEmpty())
        return -1;
    return pageAt(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0), true);
}

void MarkupPDFView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void MarkupPDFView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const ThemePalette &palette = ViewEnvironment::palette(this);
    painter.fillRect(viewport()->rect(), withOpacity(palette.text, 0.06));
    if (!m_document)
        return;
    const double scroll = verticalScrollBar()->value();
    const QRectF visible(0, scroll, viewport()->width(), viewport()->height());
    const double ratio = devicePixelRatioF();
    for (int i = 0; i < m_pageSizes.size(); ++i) {
        const QRectF rect = pageRect(i);
        if (!rect.intersects(visible))
            continue;
        auto found = m_rendered.find(i);
        if (found == m_rendered.end()) {
            std::unique_ptr<Poppler::Page> page = m_document->page(i);
            QImage image;
            if (page) {
                const double dpi = 72.0 * m_zoom * ratio;
                image = page->renderToImage(dpi, dpi);
                image.setDevicePixelRatio(ratio);
                ++m_renderCount;
            }
            found = m_rendered.insert(i, image);
            m_renderedBytes += image.sizeInBytes();
            m_renderedOrder.append(i);
        } else {
            m_renderedOrder.removeOne(i);
            m_renderedOrder.append(i);
        }
        const QRectF target = rect.translated(0, -scroll);
        painter.fillRect(target, ThemePalette::paperColor()); // behind a page that draws no paper of its own
        painter.drawImage(target, *found);
    }
    // Let go of the pages drawn longest ago once the budget is spent, never of one on screen.
    while (m_renderedBytes > renderedBudgetBytes && m_renderedOrder.size() > 1) {
        const int oldest = m_renderedOrder.takeFirst();
        if (pageRect(oldest).intersects(visible)) {
            m_renderedOrder.append(oldest);
            break;
        }
        m_renderedBytes -= m_rendered.take(oldest).sizeInBytes();
    }
    if (m_hasSelection) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.accent, 0.3));
        for (const SelectedLine &line : selectedLines()) {
            const QRectF rect = pageRect(line.page);
            painter.drawRect(QRectF(rect.topLeft() + line.box.topLeft() * m_zoom, line.box.size() * m_zoom)
                                 .translated(0, -scroll));
        }
    }
}

const QList<MarkupPDFView::Word> &MarkupPDFView::words(int page)
{
    auto found = m_words.find(page);
    if (found != m_words.end())
        return *found;
    QList<Word> list;
    if (std::unique_ptr<Poppler::Page> loaded = m_document ? m_document->page(page) : nullptr) {
        for (const std::unique_ptr<Poppler::TextBox> &box : loaded->textList())
            list.append({box->boundingBox(), box->text(), box->hasSpaceAfter()});
    }
    return *m_words.insert(page, list);
}

MarkupPDFView::WordRef MarkupPDFView::wordNear(int page, QPointF point)
{
    const QList<Word> &list = words(page);
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < list.size(); ++i) {
        const QRectF &box = list[i].box;
        if (box.contains(point))
            return {page, i};
        const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
        // Lines count more than columns: a point beside a line picks a word of that line.
        const double dy = 3 * std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
        const double distance = dx * dx + dy * dy;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return {page, best};
}

QList<MarkupPDFView::SelectedLine> MarkupPDFView::selectedLines() const
{
    QList<SelectedLine> lines;
    if (!m_hasSelection)
        return lines;
    const WordRef from = std::min(m_anchor, m_focus);
    const WordRef to = std::max(m_anchor, m_focus);
    for (int page = from.page; page <= to.page; ++page) {
        const auto found = m_words.constFind(page);
        if (found == m_words.constEnd())
            continue;
        const QList<Word> &list = *found;
        const int first = page == from.page ? from.word : 0;
        const int last = page == to.page ? to.word : int(list.size()) - 1;
        for (int i = std::max(0, first); i <= last && i < list.size(); ++i) {
            const Word &word = list[i];
            SelectedLine *line = lines.isEmpty() || lines.last().page != page ? nullptr : &lines.last();
            // A word starts a new line when it does not sit beside the previous one.
            const bool sameLine = line && word.box.center().y() > line->box.top() && word.box.center().y() < line->box.bottom()
                                  && word.box.left() >= line->box.right() - word.box.height() * 0.5;
            if (!sameLine) {
                lines.append({page, word.box, word.text});
            } else {
                line->box = line->box.united(word.box);
                line->text += QStringLiteral(" ") + word.text;
            }
        }
    }
    return lines;
}

QString MarkupPDFView::selectedText() const
{
    QStringList texts;
    for (const SelectedLine &line : selectedLines())
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}

void MarkupPDFView::clearSelection()
{
    m_hasSelection = false;
    viewport()->update();
}

void MarkupPDFView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_document) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPointF point = event->position();
    switch (m_mode) {
    case Mode::select: {
        m_pressPoint = point;
        m_selecting = false;
        const int page = pageAt(point, false);
        if (m_hasSelection)
            clearSelection();
        if (page >= 0) {
            m_anchor = wordNear(page, toPage(page, point));
            m_selecting = m_anchor.word >= 0;
        }
        return;
    }
    case Mode::ink: {
        const int page = pageAt(point, true);
        if (page < 0)
            return;
        m_drawingPage = page;
        m_currentPoints = {toPage(page, point)};
        return;
    }
    case Mode::text: {
        const int page = pageAt(point, true);
        if (page >= 0)
            addTextBox(toPage(page, point), page);
        return;
    }
    }
}

void MarkupPDFView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    if (m_mode == Mode::ink && m_drawingPage >= 0) {
        m_currentPoints.append(toPage(m_drawingPage, point));
        return;
    }
    if (m_mode == Mode::select && m_selecting && (event->buttons() & Qt::LeftButton)) {
        if ((point - m_pressPoint).manhattanLength() < 3 && !m_hasSelection)
            return;
        const int page = pageAt(point, true);
        if (page < 0)
            return;
        const WordRef focus = wordNear(page, toPage(page, point));
        if (focus.word < 0)
            return;
        // Every page between the two ends needs its words for the lines.
        for (int between = std::min(m_anchor.page, page); between <= std::max(m_anchor.page, page); ++between)
            words(between);
        m_focus = focus;
        m_hasSelection = true;
        viewport()->update();
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void MarkupPDFView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_mode == Mode::ink) {
        const int page = m_drawingPage;
        const QList<QPointF> points = m_currentPoints;
        m_drawingPage = -1;
        m_currentPoints.clear();
        if (page < 0 || points.size() < 2)
            return;
        const QSizeF size = m_pageSizes[page];
        QList<QPointF> path;
        path.reserve(points.size());
        for (const QPointF &p : points)
            path.append(QPointF(p.x() / size.width(), p.y() / size.height()));
        auto ink = std::make_unique<Poppler::InkAnnotation>();
        ink->setBoundary(QRectF(0, 0, 1, 1));
        Poppler::Annotation::Style style;
        style.setColor(m_inkColor);
        style.setWidth(inkWidth);
        ink->setStyle(style);
        ink->setInkPaths({path});
        addAnnotation(std::move(ink), page);
        notifyChanged();
        return;
    }
    if (m_mode == Mode::select) {
        m_selecting = false;
        QAbstractScrollArea::mouseReleaseEvent(event);
    }
}

void MarkupPDFView::addAnnotation(std::unique_ptr<Poppler::Annotation> annotation, int page)
{
    std::unique_ptr<Poppler::Page> target = m_document->page(page);
    if (!target)
        return;
    target->addAnnotation(annotation.get());
    m_undoStack.push_back({std::move(annotation), page});
    pageChanged(page);
}

void MarkupPDFView::pageChanged(int page)
{
    if (m_rendered.contains(page)) {
        m_renderedBytes -= m_rendered.take(page).sizeInBytes();
        m_renderedOrder.removeOne(page);
    }
    viewport()->update();
}

void MarkupPDFView::notifyChanged()
{
    const int count = undoCount();
    if (onAnnotationsChanged)
        onAnnotationsChanged(count);
    Q_EMIT annotationsChanged(count);
}

void MarkupPDFView::addTextMarkup(TextMarkup kind, const QColor &colour)
{
    if (!m_document || !m_hasSelection || selectedText().trimmed().isEmpty()) {
        ToastCenter::shared().show(QStringLiteral("Select some text first"), QStringLiteral("text.cursor"));
        return;
    }
    bool added = false;
    for (const SelectedLine &line : selectedLines()) {
        if (line.box.width() <= 1 || line.box.height() <= 1)
            continue;
        auto mark = std::make_unique<Poppler::HighlightAnnotation>();
        mark->setHighlightType(kind == TextMarkup::highlight   ? Poppler::HighlightAnnotation::Highlight
                               : kind == TextMarkup::underline ? Poppler::HighlightAnnotation::Underline
                                                               : Poppler::HighlightAnnotation::StrikeOut);
        const QRectF box = normalized(line.box, m_pageSizes[line.page]);
        Poppler::HighlightAnnotation::Quad quad{};
        quad.points[0] = box.topLeft();
        quad.points[1] = box.topRight();
        quad.points[2] = box.bottomRight();
        quad.points[3] = box.bottomLeft();
        mark->setHighlightQuads({quad});
        mark->setBoundary(box);
        Poppler::Annotation::Style style;
        style.setColor(colour);
        mark->setStyle(style);
        addAnnotation(std::move(mark), line.page);
        added = true;
    }
    if (!added)
        return;
    clearSelection();
    notifyChanged();
}

void MarkupPDFView::addTextBox(QPointF point, int page)
{
    const std::optional<QString> entered = askForText(this);
    if (!entered || !m_document || page >= m_pageSizes.size())
        return;
    const QString text = entered->trimmed();
    if (text.isEmpty())
        return;
    auto box = std::make_unique<Poppler::TextAnnotation>(Poppler::TextAnnotation::InPlace);
    box->setBoundary(normalized(QRectF(point, textBoxSize), m_pageSizes[page]));
    box->setContents(text);
    // The file holds the size in points; the kit's fonts carry a pixel size, which poppler would
    // write as -1 and every reader would draw as a speck.
    QFont font = systemFont(14, QFont::Normal);
    font.setPointSizeF(14);
    box->setTextFont(font);
    box->setTextColor(m_inkColor);
    Poppler::Annotation::Style style;
    style.setColor(Qt::transparent);
    style.setWidth(0);
    box->setStyle(style);
    addAnnotation(std::move(box), page);
    notifyChanged();
}

void MarkupPDFView::addImageStamp(const QImage &image)
{
    if (!m_document || m_pageSizes.isEmpty())
        return;
    const int page = std::max(0, currentPage());
    const QSizeF size = m_pageSizes[page];
    const double width = std::min(size.width() / 2, stampMaxWidth);
    const double aspect = image.width() > 0 ? double(image.height()) / image.width() : 0.4;
    const double height = width * aspect;
    const QRectF bounds(size.width() / 2 - width / 2, size.height() / 2 - height / 2, width, height);
    auto stamp = std::make_unique<Poppler::StampAnnotation>();
    stamp->setBoundary(normalized(bounds, size));
    stamp->setStampCustomImage(image);
    addAnnotation(std::move(stamp), page);
    notifyChanged();
}

void MarkupPDFView::undoLast()
{
    if (m_undoStack.empty() || !m_document)
        return;
    UndoEntry entry = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    if (std::unique_ptr<Poppler::Page> page = m_document->page(entry.page))
        page->removeAnnotation(entry.annotation.release()); // destroys the annotation object
    pageChanged(entry.page);
    notifyChanged();
}

void PDFMarkupProxy::setCanUndo(bool canUndo)
{
    if (m_canUndo == canUndo)
        return;
    m_canUndo = canUndo;
    Q_EMIT canUndoChanged(canUndo);
}

void PDFMarkupProxy::setMode(MarkupPDFView::Mode mode)
{
    if (m_view)
        m_view->setMode(mode);
}

void PDFMarkupProxy::highlight(const QColor &colour)
{
    if (m_view)
        m_view->addTextMarkup(MarkupPDFView::TextMarkup::highlight, colour);
}

void PDFMarkupProxy::underline(const QColor &colour)
{
    if (m_view)
        m_view->addTextMarkup(MarkupPDFView::TextMarkup::underline, colour);
}

void PDFMarkupProxy::strikeout(const QColor &colour)
{
    if (m_view)
        m_view->addTextMarkup(MarkupPDFView::TextMarkup::strikeOut, colour);
}

void PDFMarkupProxy::stamp(const QImage &image)
{
    if (m_view)
        m_view->addImageStamp(image);
}

void PDFMarkupProxy::setInkColor(const QColor &colour)
{
    if (m_view)
        m_view->setInkColor(colour);
}

void PDFMarkupProxy::undo()
{
    if (m_view)
        m_view->undoLast();
}

} // namespace tavix
