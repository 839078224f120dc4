#pragma once

// Waiting on a real web engine page: a loaded document and the page's own scripts; the answer of
// a script comes from the shared support.

#include "WebPageWait.h"

#include "views/reading/MailHTMLView.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>


namespace tavix::test {

// Loads a document and waits for its load to finish; false on failure or time-out.
inline bool loadDocument(MailHTMLView &view, const QString &html)
{
    QSignalSpy loaded(&view, &MailHTMLView::documentLoaded);
    view.setDocument(html);
    if (!loaded.wait(engineDeadline))
        return false;
    return loaded.first().first().toBool();
}

// Waits until our injected scripts have run and the bridge to the host is up.
inline bool waitForPageScripts(QWebEnginePage *page)
{
    return QTest::qWaitFor(
        [&] {
            return evaluate(page, QStringLiteral("typeof window.__tavixPost === 'function'"),
                            QWebEngineScript::ApplicationWorld)
                .toBool();
        },
        engineDeadline);
}

} // namespace tavix::test
