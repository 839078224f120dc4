#include "views/reading/MailHTMLView.h"

#include "core/text/MailDocument.h"
#include "views/reading/MailLinkOpener.h"
#include "views/reading/MailWebPage.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/OpenMessageFind.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <cmath>

namespace tavix {

MailHTMLView::MailHTMLView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = new MailWebView(this);
    layout->addWidget(m_webView);
    setDark(false);
    configureScrolling();

    MailWebPage *page = m_webView->mailPage();
    connect(page, &MailWebPage::linkActivated, this, [this](const QUrl &url) { MailLinkOpener::open(url, this); });
    connect(page, &MailWebPage::heightReported, this, [this](double height) {
        if (m_fitContent && m_loadCount > 0)
            applyMeasuredHeight(height);
    });
    connect(page, &QWebEnginePage::loadFinished, this, &MailHTMLView::pageLoaded);
    connect(page, &MailWebPage::documentPainted, this, [this] {
        if (m_loadCount == 0)
            return;
        // Measured from the first paint on, not only once every image has loaded or failed: a
        // slow image server would keep the body at its first height meanwhile.
        if (m_fitContent)
            installHeightObserver();
        m_documentShown = true;
        Q_EMIT documentPainted();
    });
}

MailHTMLView::~MailHTMLView()
{
    if (!m_published.isEmpty())
        MailWebProfile::releaseDocument(m_published);
}

void MailHTMLView::setDocument(const QString &html)
{
    if (m_loadCount > 0 && html == m_loadedHTML)
        return;
    m_loadedHTML = html;
    ++m_loadCount;
    if (m_warmUp == WarmUp::loading)
        m_warmUp = WarmUp::done;
    m_documentShown = false;
    // A view that showed a document keeps its height until the next one measures itself: a resize
    // while the engine loads would have it lay out and draw the page again at the new size.
    if (m_fitContent && m_loadCount == 1) {
        m_contentHeight = -1;
        applyMeasuredHeight(initialHeight);
    }
    const QUrl previous = m_published;
    m_published = MailWebProfile::publishDocument(html);
    m_webView->mailPage()->loadDocument(m_published);
    if (!previous.isEmpty())
        MailWebProfile::releaseDocument(previous);
}

void MailHTMLView::warmUp()
{
    if (m_warmUp != WarmUp::none || m_loadCount > 0)
        return;
    m_warmUp = WarmUp::loading;
    // What most mail holds: paragraphs in the body's faces and weights, a link, a quote, a list and
    // a table. It is laid out but never drawn, so that when the view first appears, while the
    // first message's document is on its way, the page shows only its ground.
    QString document = MailDocument::renderedHTML(
        QStringLiteral("<p>Hello,</p><p>Thanks for the <b>quick reply</b>. The <i>draft</i> is attached, and the "
                       "notes are on <a href=\"https://example.org/notes\">the shared page</a>. We meet on "
                       "Tuesday at 10:30.</p><blockquote><p>Could you send the figures before the meeting?</p>"
                       "</blockquote><ul><li>Budget: 1,250.00 €</li><li>Dates: 12–14 March</li></ul>"
                       "<table><tr><td><small>Item</small></td><td><strong>Total</strong></td></tr></table>"
                       "<p style=\"font-size:13px\">Best regards,<br>Alex</p>"),
        m_dark);
    document.replace(QStringLiteral("</head>"), QStringLiteral("<style>#tx-body { visibility: hidden; }</style></head>"));
    m_published = MailWebProfile::publishDocument(document, MailWebProfile::Delivery::whole);
    m_webView->mailPage()->loadDocument(m_published);
}

void MailHTMLView::setFitContent(bool fit)
{
    if (m_fitContent == fit)
        return;
    m_fitContent = fit;
    configureScrolling();
}

void MailHTMLView::setDark(bool dark)
{
    m_dark = dark;
    m_webView->page()->setBackgroundColor(QColor(QString::fromLatin1(MailDocument::colours(dark).page)));
}

void MailHTMLView::setFind(OpenMessageFind *find)
{
    m_find = find;
    if (find)
        find->attach(m_webView);
}

void MailHTMLView::setSelectionActions(MailWebView::SelectionAction addToCalendar,
                                       MailWebView::SelectionAction sendToTarnBot,
                                       MailWebView::SelectionAction openInTarnBot)
{
    m_webView->setOnAddToCalendar(std::move(addToCalendar));
    m_webView->setOnSendToTarnBot(std::move(sendToTarnBot));
    m_webView->setOnOpenInTarnBot(std::move(openInTarnBot));
}

void MailHTMLView::configureScrolling()
{
    const bool tall = m_fitContent && m_contentHeight > maximumFittedHeight;
    const bool scrollBars = !m_fitContent || tall;
    m_webView->setForwardsScrollWheel(m_fitContent);
    m_webView->setScrollsInside(tall);
    QWebEngineSettings *settings = m_webView->settings();
    if (settings->testAttribute(QWebEngineSettings::ShowScrollBars) != scrollBars)
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, scrollBars);
    if (m_fitContent) {
        setFixedHeight(static_cast<int>(std::ceil(std::min(m_contentHeight, maximumFittedHeight))));
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void MailHTMLView::applyMeasuredHeight(double height)
{
    height = std::max(height, 1.0);
    if (std::abs(height - m_contentHeight) <= 1)
        return;
    m_contentHeight = height;
    if (m_fitContent)
        configureScrolling();
    Q_EMIT contentHeightChanged(height);
}

void MailHTMLView::installHeightObserver()
{
    // Installed once per document; a second run only reports again.
    m_webView->page()->runJavaScript(MailDocument::heightObserverScript(MailDocument::heightMessage),
                                     QWebEngineScript::ApplicationWorld);
}

void MailHTMLView::measureContentHeight()
{
    m_webView->page()->runJavaScript(MailDocument::measuringScript(), QWebEngineScript::ApplicationWorld);
}

void MailHTMLView::pageLoaded(bool ok)
{
    if (m_loadCount == 0) {
        if (m_warmUp == WarmUp::loading)
            m_warmUp = WarmUp::done;
        return;
    }
    if (m_find)
        m_find->notePageLoaded();
    if (ok && m_fitContent) {
        installHeightObserver();
        measureContentHeight();
        QPointer<MailHTMLView> self(this);
        for (int delay : {350, 1000, 2500}) {
            QTimer::singleShot(delay, this, [self] {
                if (self)
                    self->measureContentHeight();
            });
        }
    }
    Q_EMIT documentLoaded(ok);
}

} // namespace tavix
