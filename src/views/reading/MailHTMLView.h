#pragma once

// The one place that talks to a mail web view: it loads a rendered document only when its text
// changed, measures the content so the body can size itself to it, hands the user's link clicks
// to the link opener and attaches the find controller. The page never navigates anywhere.

#include "views/reading/MailWebView.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace tavix {

class OpenMessageFind;

class MailHTMLView : public QWidget {
    Q_OBJECT
public:
    // The height a fitted view keeps from a new load until its first measurement.
    static constexpr double initialHeight = 120;
    // The tallest a fitted view grows; a taller page scrolls inside it. The engine draws the whole
    // of the view's area, so a view as tall as a long newsletter (tens of thousands of points)
    // would cost seconds and hundreds of megabytes for every frame.
    static constexpr double maximumFittedHeight = 4096;

    explicit MailHTMLView(QWidget *parent = nullptr);
    ~MailHTMLView() override;

    // Loads the document unless it is the one already loaded.
    void setDocument(const QString &html);
    // Before any document: loads a sample of mail text in the mail's look, laid out but hidden, so
    // that the engine's page, its render process and the look's fonts are up when the first real
    // document comes. None of it is reported: no load, no height, no paint. Done once the sample
    // loaded, or once a real document came first.
    void warmUp();
    enum class WarmUp { none, loading, done };
    WarmUp warmUpState() const { return m_warmUp; }
    QString loadedDocument() const { return m_loadedHTML; }
    // How many distinct documents were handed to the web view.
    int loadCount() const { return m_loadCount; }
    // Whether the engine has drawn the loaded document's first frame.
    bool documentShown() const { return m_documentShown; }

    // Fitted: height follows the content up to maximumFittedHeight, wheel turns go to the scroll
    // area around; only a page taller than that scrolls inside, once the area is at its end.
    void setFitContent(bool fit);
    bool fitContent() const { return m_fitContent; }
    void setDark(bool dark);
    void setFind(OpenMessageFind *find);
    void setSelectionActions(MailWebView::SelectionAction addToCalendar, MailWebView::SelectionAction sendToTarnBot,
                             MailWebView::SelectionAction openInTarnBot);

    // The page's measured height, which may be more than the view's.
    double contentHeight() const { return m_contentHeight; }
    // A height of at least 1, taken when it differs by more than 1 point from the current one.
    void applyMeasuredHeight(double height);
    // Asks the page for its height again (once its images have loaded or failed).
    void measureContentHeight();

    MailWebView *webView() const { return m_webView; }

Q_SIGNALS:
    void contentHeightChanged(double height);
    void documentLoaded(bool ok);
    // The engine produced the first frame showing the current document's body.
    void documentPainted();

private:
    void configureScrolling();
    void installHeightObserver();
    void pageLoaded(bool ok);

    MailWebView *m_webView = nullptr;
    QPointer<OpenMessageFind> m_find;
    QString m_loadedHTML;
    QUrl m_published;
    int m_loadCount = 0;
    bool m_documentShown = false;
    WarmUp m_warmUp = WarmUp::none;
    bool m_fitContent = false;
    bool m_dark = false;
    double m_contentHeight = initialHeight;
};

} // namespace tavix
