#pragma once

// The document surface of the PDF pane: the pages of a document one under the other, fitted to the
// width, with text selection and five kinds of markup added in place: highlight, underline and
// strike-out over selected text, freehand ink, text boxes and image stamps (signatures). Every
// mark goes onto one undo stack; undo takes marks off again, newest first. Main thread only.

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

namespace Poppler {
class Annotation;
class Document;
} // namespace Poppler

namespace tavix {

class MarkupPDFView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Mode { select, ink, text };
    enum class TextMarkup { highlight, underline, strikeOut };

    explicit MarkupPDFView(QWidget *parent = nullptr);
    ~MarkupPDFView() override;

    // Shows another document (or none); the undo stack and the selection start afresh, since
    // their marks belong to the document shown before.
    void setDocument(std::shared_ptr<Poppler::Document> document);
    const std::shared_ptr<Poppler::Document> &document() const { return m_document; }

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    // Colour of new ink strokes and of the text of new text boxes; earlier marks keep theirs.
    QColor inkColor() const { return m_inkColor; }
    void setInkColor(const QColor &colour) { m_inkColor = colour; }
    // Told the undo stack's size after every change of the markup.
    std::function<void(int undoCount)> onAnnotationsChanged;

    // One mark per line of the selected text (a line over two pages gives one on each); a toast
    // when nothing is selected.
    void addTextMarkup(TextMarkup kind, const QColor &colour);
    // The picture centred on the current page, at most half the page wide and 220 points.
    void addImageStamp(const QImage &image);
    void undoLast();
    int undoCount() const { return int(m_undoStack.size()); }

    QString selectedText() const;
    // The page in the middle of the viewport; -1 without pages.
    int currentPage() const;
    // Where a point of a page (in points, from the page's top left corner) is in the viewport.
    QPointF viewportPoint(int page, QPointF pagePoint) const;
    // Page images rendered since the view was made: each page once per zoom while it stays cached.
    int renderCount() const { return m_renderCount; }
    double zoom() const { return m_zoom; }

Q_SIGNALS:
    void annotationsChanged(int undoCount);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Word {
        QRectF box; // points, from the page's top left corner
        QString text;
        bool spaceAfter = false;
    };
    struct WordRef {
        int page = -1;
        int word = -1;
        friend bool operator<(const WordRef &a, const WordRef &b)
        {
            return a.page < b.page || (a.page == b.page && a.word < b.word);
        }
    };
    struct SelectedLine {
        int page;
        QRectF box;
        QString text;
    };
    struct UndoEntry {
        std::unique_ptr<Poppler::Annotation> annotation;
        int page;
    };

    void relayout();
    QRectF pageRect(int page) const; // content coordinates
    int pageAt(QPointF viewportPoint, bool nearest) const;
    QPointF toPage(int page, QPointF viewportPoint) const;
    const QList<Word> &words(int page);
    WordRef wordNear(int page, QPointF pagePoint);
    QList<SelectedLine> selectedLines() const;
    void addAnnotation(std::unique_ptr<Poppler::Annotation> annotation, int page);
    void addTextBox(QPointF pagePoint, int page);
    void notifyChanged();
    void pageChanged(int page);
    void clearSelection();

    // The document outlives the marks on the undo stack, which refer into it.
    std::shared_ptr<Poppler::Document> m_document;
    std::vector<UndoEntry> m_undoStack;
    Mode m_mode = Mode::select;
    QColor m_inkColor;
    QList<QSizeF> m_pageSizes; // points
    QList<double> m_pageTops;  // content coordinates at the current zoom
    double m_zoom = 1.0;
    int m_contentHeight = 0;
    QHash<int, QImage> m_rendered;
    QList<int> m_renderedOrder; // least recently drawn first
    qint64 m_renderedBytes = 0;
    int m_renderCount = 0;
    QHash<int, QList<Word>> m_words;
    // Selection: from the anchor word to the focus word, in reading order.
    WordRef m_anchor;
    WordRef m_focus;
    bool m_hasSelection = false;
    QPointF m_pressPoint;
    bool m_selecting = false;
    // The ink stroke being drawn.
    int m_drawingPage = -1;
    QList<QPointF> m_currentPoints;
};

// The link through which the pane's toolbar reaches the view on screen and learns whether there
// is anything to undo; every call does nothing once the view is gone.
class PDFMarkupProxy : public QObject {
    Q_OBJECT
public:
    explicit PDFMarkupProxy(QObject *parent = nullptr) : QObject(parent) {}

    MarkupPDFView *view() const { return m_view; }
    void setView(MarkupPDFView *view) { m_view = view; }
    bool canUndo() const { return m_canUndo; }
    void setCanUndo(bool canUndo);

    void setMode(MarkupPDFView::Mode mode);
    void highlight(const QColor &colour);
    void underline(const QColor &colour);
    void strikeout(const QColor &colour);
    void stamp(const QImage &image);
    void setInkColor(const QColor &colour);
    void undo();

Q_SIGNALS:
    void canUndoChanged(bool canUndo);

private:
    QPointer<MarkupPDFView> m_view;
    bool m_canUndo = false;
};

} // namespace tavix
