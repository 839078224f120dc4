#pragma once

// Waiting on a real web engine page: the answer of a script, and a loaded document.

#include "views/reading/MailHTMLView.h"

#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>
#include <optional>

namespace tavix::test {

// The first load of a run starts the engine, which takes a while on a busy machine.
inline constexpr int engineDeadline = 30000;

// The answer of `script`, run in the page's own world unless told otherwise; invalid on time-out.
inline QVariant evaluate(QWebEnginePage *page, const QString &script, quint32 world = QWebEngineScript::MainWorld)
{
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, world, [answer](const QVariant &value) { *answer = value; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, engineDeadline))
        return {};
    return answer->value_or(QVariant());
}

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
