#pragma once

// Waiting on a web engine from the main thread, for the tests and benchmarks of web views: the
// answer of a script, turning the event loop until a condition holds, and telling which page of
// one colour a view shows.

#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cstdlib>
#include <functional>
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

// Turns the event loop until `done` holds, looking every `pollMs` milliseconds; false when the
// deadline came first. The check runs from a timer of its own: a busy engine keeps
// QTest::qWaitFor's event processing from returning for a second at a time.
inline bool spinUntil(const std::function<bool()> &done, int deadlineMs, int pollMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(pollMs);
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Whether the view's own drawing has `colour` in its middle: a page of one colour from edge to
// edge is then on screen.
inline bool showsColour(QWebEngineView *view, const QColor &colour)
{
    const QImage image = view->grab().toImage();
    if (image.width() < 2 || image.height() < 2)
        return false;
    const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::abs(seen.red() - colour.red()) < 8 && std::abs(seen.green() - colour.green()) < 8 &&
           std::abs(seen.blue() - colour.blue()) < 8;
}

} // namespace tavix::test
