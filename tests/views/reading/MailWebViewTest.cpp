/*
 * Drives the mail view with a live web engine: a test loads a rendered mail document, then asks
 * the page about itself through small scripts and compares that with the view's heights, signals
 * and scrolling. Links that leave the view are caught by openers the fixture installs in
 * MailLinkOpener. Those openers and the user defaults belong to the whole process, so tests that
 * change them put them back. The engine answers late, so expected results are polled up to a
 * deadline, while checks that nothing happens wait a fixed time first. Rules that need no page,
 * such as where a link goes or where a long document is split, are tested by calling their
 * functions directly.
 */
#include "views/reading/MailHTMLView.h"
#include "views/reading/MailLinkOpener.h"
#include "views/reading/MailWebPage.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/MailWebView.h"
#include "views/reading/PhishingWarningView.h"

#include "TestSupport.h"
#include "WebPageProbe.h"
#include "core/text/MailDocument.h"
#include "core/text/PhishingGuard.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>

namespace mail_web_view_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// A fitted view inside a scroll area, as the reading pane holds it, and the links it was asked
// to open.
class MailWebViewFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // The openers are process-wide, so the ones found here are kept for TearDown to put back.
        saved = MailLinkOpener::installed();
        // Order matters in this list: the first opener is the default application, the second the
        // in-app browser. Tests further down leave the second one empty to act as if there were no
        // in-app browser.
        MailLinkOpener::install({[this](const QUrl &url) { openedByDefault.append(url); },
                                 [this](const QUrl &url) { openedInApp.append(url); }});
        area.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        view = new MailHTMLView(content);
        column->addWidget(view);
        column->addStretch();
        // The scroll area takes ownership of the content, and the view and the layout go with it,
        // so the fixture deletes none of them.
        area.setWidget(content);
        area.resize(700, 500);
        area.show();
    }

    void TearDown() override { MailLinkOpener::install(saved); }

    QWebEnginePage *page() { return view->webView()->page(); }

    // Clicks the middle of the element with this id through the window, as the platform delivers
    // a real click, once the page has seen it.
    void clickElement(const QString &id, Qt::MouseButton button = Qt::LeftButton)
    {
        // The numbers are relative to the page's visible part, in the page's own pixels. An
        // unknown id makes the script throw, so no pair comes back and the size check stops the
        // helper.
        const QVariantList box =
            evaluate(page(), QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                                 .arg(id))
                .toList();
        // A failed assertion leaves just this helper, not the test that called it, which is why
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(box.size(), 2);
        // The engine takes its input in an inner widget, which the view names as its focus proxy.
        // The page's coordinates start at that widget's corner, so the point is mapped from there
        // to the window.
        QWidget *target = view->webView()->focusProxy();
        ASSERT_NE(target, nullptr);
        area.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
        const QPoint at = target->mapTo(&area, QPoint(box[0].toInt(), box[1].toInt()));
        // A middle click raises auxclick instead of click, so both are counted. Listening in the
        // capture phase sees the event before a handler on the link itself could stop it. The
        // closing 0 gives evaluate a plain value to return.
        evaluate(page(), QStringLiteral("['click', 'auxclick'].forEach(type => document.addEventListener(type, "
                                        "() => { window.clicks = (window.clicks || 0) + 1; }, true)); 0"));
        const auto pageSawClick = [&] { return evaluate(page(), QStringLiteral("window.clicks || 0")).toInt() > 0; };
        QTest::mouseClick(area.windowHandle(), button, {}, at);
        ASSERT_TRUE(QTest::qWaitFor(pageSawClick, engineDeadline));
    }

    MailLinkOpener::Openers saved;
    QList<QUrl> openedByDefault;
    QList<QUrl> openedInApp;
    QScrollArea area;
    MailHTMLView *view = nullptr;
};

// The template with markup that never went through the sanitiser, to show what the policy
// alone refuses.
QString unsanitisedDocument(const QString &markup)
{
    // The document is rendered empty and the markup is put in afterwards, right behind the opening
    // tag of the mail's container. This depends on the template writing that tag exactly so: with
    // another spelling nothing is replaced and the page stays empty.
    QString document = MailDocument::renderedHTML(u"", false);
    document.replace(QStringLiteral("<div id=\"tx-body\">"), QStringLiteral("<div id=\"tx-body\">") + markup);
    return document;
}

// The parameter is the name of a fixture in the hostile-mail folder, which passes through
// renderedHTML as a received mail would.
class HostileMailRenderTest : public MailWebViewFixture, public testing::WithParamInterface<const char *> {};

TEST_P(HostileMailRenderTest, NothingRunsAndNothingNavigates)
{
    const QString markup = QString::fromUtf8(readFixture(QStringLiteral("hostile-mail/") + GetParam()));
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, true)));
    // Taken once the document has loaded, as the address that a later navigation would change.
    const QUrl document = page()->url();
    ASSERT_TRUE(waitForPageScripts(page()));
    // Give a refresh, a frame or a late handler the time it would need.
    QTest::qWait(600);

    EXPECT_EQ(evaluate(page(), QStringLiteral("document.title")).toString(), QString());
    // The policy's own meta element is the template's, outside the mail.
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.querySelectorAll('script, iframe, object, embed, form, base, "
                                              "frame, link, #tx-body meta').length"))
                  .toInt(),
              0);
    // CSS cannot select by the start of an attribute's name, so the script goes through the
    // attributes of each element in the mail and counts the elements with a name such as onclick
    // or onerror.
    EXPECT_EQ(evaluate(page(), QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('#tx-body *'), "
                                              "e => Array.prototype.some.call(e.attributes, a => /^on/i.test(a.name)))"
                                              ".length"))
                  .toInt(),
              0);
    EXPECT_EQ(page()->url(), document);
    // A navigation that was refused in the page but handed on as a link would leave the address
    // unchanged, and shows up here instead.
    EXPECT_TRUE(openedByDefault.isEmpty());
    EXPECT_TRUE(openedInApp.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileMailRenderTest,
                         testing::Values("script-tags.html", "event-handlers.html", "meta-refresh.html", "base.html",
                                         "frames.html", "form.html", "javascript-links.html",
                                         "raw-text-smuggling.html"));

TEST_F(MailWebViewFixture, ThePolicyAloneRefusesScriptsHandlersAndRefreshes)
{
    // Three separate attempts: an inline script, a handler set off by an image that cannot load,
    // and a refresh without delay. The first two would leave their mark in the title, the third in
    // the page's address.
    ASSERT_TRUE(loadDocument(
        *view, unsanitisedDocument(QStringLiteral(
                   "<p>x</p><script>document.title = 'ran';</script>"
                   "<img src=\"nowhere.png\" onerror=\"document.title = 'handler ran'\">"
                   "<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/\">"))));
    const QUrl document = page()->url();
    ASSERT_TRUE(waitForPageScripts(page()));
    // Nothing can be polled for when nothing is meant to happen, so the attempts simply get this
    // long to show themselves.
    QTest::qWait(1200);
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.title")).toString(), QString());
    EXPECT_EQ(page()->url(), document);
    EXPECT_TRUE(openedByDefault.isEmpty() && openedInApp.isEmpty());
}

TEST_F(MailWebViewFixture, PageScriptsRunInTheirOwnWorld)
{
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<p>See www.example.com, or 👍 and 🇩🇪.</p>", true)));
    ASSERT_TRUE(waitForPageScripts(page()));
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.querySelector('#tx-body a').getAttribute('href')")).toString(),
              QStringLiteral("https://www.example.com"));
    // The flag is written as two code points but must be wrapped as one emoji, so the count is 2
    // and not 3.
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.querySelectorAll('#tx-body .tx-emoji').length")).toInt(), 2);
    // Nothing of ours is reachable from the document's own world.
    EXPECT_EQ(evaluate(page(), QStringLiteral("typeof window.__tavixPost")).toString(), QStringLiteral("undefined"));
}

TEST_F(MailWebViewFixture, LargeMailWithInlineImagesRenders)
{
    QImage image(640, 480, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        // Random pixels hardly compress. One image is about 640 * 480 * 3 = 921,600 bytes, or some
        // 1.23 million characters in base64, so about five copies take the markup past 5 MiB.
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random->generate());
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QString source = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    QString markup = QStringLiteral("<p>Large</p>");
    // Counted along the way, because the number of copies depends on how large the PNG turned out.
    int images = 0;
    while (markup.size() < 5 * 1024 * 1024) {
        markup += QStringLiteral("<img width=\"640\" height=\"480\" src=\"") + source + QStringLiteral("\">");
        ++images;
    }

    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, false)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // An image that failed to load also counts as complete, so the natural width is what
            // shows it was decoded. The test is true of an empty list as well, which is why the
            // number of images is compared afterwards.
            return evaluate(page(), QStringLiteral("Array.prototype.every.call(document.images, "
                                                   "i => i.complete && i.naturalWidth === 640)"))
                .toBool();
        },
        engineDeadline));
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.images.length")).toInt(), images);
}

// Unreadable text takes an ink that reads on the fill behind it, also when that fill belongs to an
// ancestor, and an image wider than its box shrinks to it while one that fits keeps its size.
TEST_F(MailWebViewFixture, UnreadableTextIsRepairedAndImageBoxesFitTheirColumn)
{
    const QString image = QStringLiteral("data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
    // Both places marked %1 are filled with the same image, so the two img elements differ only in
    // the width of the box around them.
    const QString markup =
        QStringLiteral("<div style=\"background-color:#ffffff\"><span id=\"faint\" style=\"color:#f4f4f4\">faint</span></div>"
                       "<div style=\"background-color:#111111\"><p><b id=\"inherited\">dark on dark</b></p></div>"
                       "<div style=\"background-color:#1a73e8\"><span id=\"readable\" style=\"color:#ffffff\">ok</span></div>"
                       "<div style=\"width:100px\"><img id=\"wide\" width=\"300\" height=\"50\" src=\"%1\"></div>"
                       "<div style=\"width:400px\"><img id=\"fits\" width=\"300\" height=\"50\" src=\"%1\"></div>")
            .arg(image);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, false)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !evaluate(page(), QStringLiteral("document.getElementById('faint').style.color")).toString().isEmpty(); },
        engineDeadline));

    const auto computed = [&](const char *id) {
        return evaluate(page(), QStringLiteral("getComputedStyle(document.getElementById('%1')).color").arg(QLatin1String(id)))
            .toString();
    };
    // Near-white on white takes the dark ink. The bold text has no colour of its own, and the fill
    // it is judged against, #111111, belongs to the div two levels up, so it takes white.
    EXPECT_EQ(computed("faint"), QStringLiteral("rgb(26, 26, 26)"));
    EXPECT_EQ(computed("inherited"), QStringLiteral("rgb(255, 255, 255)"));
    EXPECT_EQ(computed("readable"), QStringLiteral("rgb(255, 255, 255)"));
    // A repair could also have ended in white. That no fill colour was written on the element
    // shows it was left alone.
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.getElementById('readable').style.getPropertyValue('-webkit-text-fill-color')"))
                  .toString(),
              QString());
    // 300 wide does not fit in a box of 100, so the image takes 100% of it. In the box of 400 it
    // keeps its 300 pixels.
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.getElementById('wide').style.width")).toString(), QStringLiteral("100%"));
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.getElementById('fits').style.width")).toString(), QStringLiteral("300px"));
}

TEST_F(MailWebViewFixture, LightTextOnADarkBlockStaysLightWhenThePageAroundItIsRepainted)
{
    // A light newsletter on the dark page: the sheet's text is repainted dark, which must not
    // reach the white text of the sheet's dark masthead.
    const QString markup = QStringLiteral("<div style=\"background:#eef2f7\"><p id=\"sheet\">sheet</p>"
                                          "<div style=\"background:#234b6e;color:#ffffff\"><h1 id=\"masthead\">"
                                          "Masthead</h1></div></div>");
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, true)));
    // Reads the text's fill colour, which wins over color when glyphs are painted. It is also
    // inherited, so a repaint set on the sheet could reach the masthead inside it.
    const auto drawn = [&](const char *id) {
        return evaluate(page(), QStringLiteral("getComputedStyle(document.getElementById('%1')).webkitTextFillColor")
                                    .arg(QLatin1String(id)))
            .toString();
    };
    // The masthead is looked at only once the sheet has been repainted. Before that, its white
    // text would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn("sheet") == QStringLiteral("rgb(26, 26, 26)"); }, engineDeadline))
        << drawn("sheet").toStdString();
    EXPECT_EQ(drawn("masthead"), QStringLiteral("rgb(255, 255, 255)"));
}

TEST_F(MailWebViewFixture, FittedHeightFollowsTheContent)
{
    view->setFitContent(true);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:900px\">tall</div>", false)));
    // 900 points of content plus the body's 16-point padding above and below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(view->contentHeight() - 932) <= 2; }, engineDeadline))
        << view->contentHeight();
    // The content's height may have a fraction but a widget's cannot, so it is rounded up and the
    // last row is not cut off: 932.4 gives 933.
    EXPECT_EQ(view->height(), qCeil(view->contentHeight()));
    // The page's own measure has to agree with what the view was told. The container's box
    // includes its padding, so it is 932 as well, 900 plus twice 16.
    EXPECT_NEAR(evaluate(page(), QStringLiteral("document.getElementById('tx-body').getBoundingClientRect().height"))
                    .toDouble(),
                932, 2);
}

// A page taller than the limit keeps the view at the limit and scrolls inside it: the engine
// draws the whole of the view's area for every frame.
TEST_F(MailWebViewFixture, ALongPageScrollsInsideAViewOfTheLimitsHeight)
{
    view->setFitContent(true);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:12000px\">long</div>", false)));
    // contentHeight keeps the full height of the page, beyond the limit. Just the widget stops at
    // maximumFittedHeight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->contentHeight() > 12000; }, engineDeadline)) << view->contentHeight();
    EXPECT_EQ(view->height(), qCeil(MailHTMLView::maximumFittedHeight));
    EXPECT_TRUE(view->webView()->scrollsInside());

    // Shorter again: fitted to the content, and the area scrolls it.
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:600px\">short</div>", false)));
    // 600 for the block plus 32 of padding.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(view->contentHeight() - 632) <= 2; }, engineDeadline))
        << view->contentHeight();
    EXPECT_EQ(view->height(), qCeil(view->contentHeight()));
    EXPECT_FALSE(view->webView()->scrollsInside());
}

TEST_F(MailWebViewFixture, ALongPageScrollsWithTheWindowsSlimThumbOnNoTrackInEitherAppearance)
{
    view->setFitContent(true);
    for (const bool dark : {false, true}) {
        // The ground that has to show through around the thumb, for each appearance. The same view
        // loads both documents, one after the other.
        const QColor page = dark ? QColor(0x17, 0x17, 0x1c) : QColor(Qt::white);
        ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:12000px\">long</div>", dark)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->webView()->scrollsInside(); }, engineDeadline));
        // The bar is 10 wide like the window's own (the engine's classic one is 15).
        int barWidth = 0;
        const auto barShown = [&] {
            // innerWidth counts the scroll bar and clientWidth does not, so the difference is the
            // bar's width, and 0 while there is no bar yet. The local colour named page hides the
            // method, hence this->.
            barWidth = evaluate(this->page(), QStringLiteral("window.innerWidth - document.documentElement.clientWidth")).toInt();
            return barWidth > 0;
        };
        EXPECT_TRUE(QTest::qWaitFor(barShown, engineDeadline)) << (dark ? "dark" : "light");
        EXPECT_EQ(barWidth, 10) << (dark ? "dark" : "light");
        // No arrow at the top, no grey track under the thumb: the page's colour shows there, and
        // the thumb at the top is a shade of the text's colour over it.
        QImage shot;
        const auto slim = [&] {
            // The conversion leaves opaque colours that can be compared by channel. A picture too
            // small for the points read below counts as not ready, and the poll takes another.
            shot = view->webView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (shot.width() < 40 || shot.height() < 200)
                return false;
            // Five pixels in from the edge is the middle of a bar 10 wide.
            const int x = shot.width() - 5;
            const auto isPage = [&](QColor c) {
                return qAbs(c.red() - page.red()) <= 3 && qAbs(c.green() - page.green()) <= 3 && qAbs(c.blue() - page.blue()) <= 3;
            };
            // Down the middle of the bar, the page's colour must show at the very top and near the
            // bottom, and something else 14 pixels down, where the thumb is. At the same height
            // the outermost pixel must show the page again, so the thumb is narrower than the bar.
            return isPage(shot.pixelColor(x, 1)) && isPage(shot.pixelColor(x, shot.height() - 40))
                   && !isPage(shot.pixelColor(x, 14)) && isPage(shot.pixelColor(shot.width() - 1, 14));
        };
        EXPECT_TRUE(QTest::qWaitFor(slim, engineDeadline)) << (dark ? "dark: " : "light: ")
            << shot.pixelColor(shot.width() - 5, 1).name().toStdString() << " "
            << shot.pixelColor(shot.width() - 5, 14).name().toStdString() << " "
            << shot.pixelColor(shot.width() - 5, shot.height() - 40).name().toStdString();
    }
}

TEST_F(MailWebViewFixture, WheelTurnsOverALongPageMoveTheAreaFirstThenThePage)
{
    view->setFitContent(true);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:12000px\">long</div>", false)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->webView()->scrollsInside(); }, engineDeadline));
    // Lets the layout work that is already queued run before sizes are read and events are sent.
    QCoreApplication::processEvents();
    QWidget *surface = view->webView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QScrollBar *bar = area.verticalScrollBar();
    // The area can scroll only once its layout has taken in the view's new height, which is more
    // than the 500 the area shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, engineDeadline));
    // One notch of a usual wheel is 120, and a negative value turns down. The turn goes straight
    // to the engine's input widget, at its middle, with no pixel distance given.
    const auto turn = [&](int deltaY) {
        const QPointF at(surface->width() / 2.0, surface->height() / 2.0);
        QWheelEvent wheel(at, surface->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(surface, &wheel);
    };
    turn(-120);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(page()->scrollPosition().y(), 0);
    bar->setValue(bar->maximum());
    bool pageMoved = false;
    // The page scrolls in the engine's own process and its position comes back later, so each turn
    // gets two seconds to show, and up to five turns are tried.
    for (int i = 0; i < 5 && !pageMoved; ++i) {
        turn(-120);
        pageMoved = QTest::qWaitFor([&] { return page()->scrollPosition().y() > 0; }, 2000);
    }
    EXPECT_TRUE(pageMoved);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A wheel turn over a long page moves the area around until it is at its end, then the page; back
// up, the page returns to its top before the area moves.
TEST(MailWebViewWheel, GoesToThePageOnlyPastTheAreasEndAndBeforeThePagesTop)
{
    // The arguments are the turn, whether the area is at its end, and whether the page is at its
    // top. Turning down goes by the first flag alone: -120 with the area short of its end leaves
    // the page still. Turning up goes by the second alone: 120 with the page away from its top
    // scrolls the page, wherever the area stands. A turn of 0 scrolls nothing.
    EXPECT_FALSE(MailWebView::wheelScrollsPage(-120, false, true));
    EXPECT_TRUE(MailWebView::wheelScrollsPage(-120, true, true));
    EXPECT_TRUE(MailWebView::wheelScrollsPage(-120, true, false));
    EXPECT_TRUE(MailWebView::wheelScrollsPage(120, false, false));
    EXPECT_TRUE(MailWebView::wheelScrollsPage(120, true, false));
    EXPECT_FALSE(MailWebView::wheelScrollsPage(120, true, true));
    EXPECT_FALSE(MailWebView::wheelScrollsPage(0, true, false));
}

// An image whose server never answers holds the page's load open; the height is measured from the
// first paint all the same, so the body does not stay at its first height meanwhile.
TEST_F(MailWebViewFixture, TheHeightIsMeasuredBeforeEveryImageHasLoaded)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        // The connections are accepted and then left without an answer. The sockets are children
        // of the server and go with it at the end of the test.
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    view->setFitContent(true);
    QSignalSpy loaded(view, &MailHTMLView::documentLoaded);
    view->setDocument(MailDocument::renderedHTML(
        QStringLiteral("<div style=\"height:900px\">tall</div><img width=\"10\" height=\"10\" src=\"http://127.0.0.1:%1/x.png\">")
            .arg(silent.serverPort()),
        false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->contentHeight() > 900; }, engineDeadline)) << view->contentHeight();
    // No documentLoaded has come, so the height above was measured while the load was still open.
    EXPECT_TRUE(loaded.isEmpty());
}

TEST_F(MailWebViewFixture, AShortPageIsFittedBelowTheFirstHeight)
{
    view->setFitContent(true);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:40px\">short</div>", false)));
    // 40 for the block plus 32 of padding.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(view->contentHeight() - 72) <= 2; }, 5000)) << view->contentHeight();
    EXPECT_EQ(view->height(), qCeil(view->contentHeight()));
}

// The next document loads into the view at the height of the one before, which it keeps until
// the new one measures itself: a resize while the engine loads would have it draw the page twice.
TEST_F(MailWebViewFixture, TheNextDocumentLoadsAtTheHeightOfTheOneBefore)
{
    view->setFitContent(true);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:900px\">tall</div>", false)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(view->contentHeight() - 932) <= 2; }, engineDeadline))
        << view->contentHeight();
    const int tall = view->height();

    // Every height it takes from here on is the new document's own.
    QList<double> heights;
    // The context object of the connection below. It is declared after the list and so destroyed
    // before it, which ends the connection before the list it writes to is gone.
    const QObject listening;
    QObject::connect(view, &MailHTMLView::contentHeightChanged, &listening, [&](double height) { heights.append(height); });
    view->setDocument(MailDocument::renderedHTML(u"<div style=\"height:40px\">short</div>", false));
    // Delivers just the layout requests already posted, so a resize asked for by setDocument would
    // take effect here, before the engine has had time to measure the new page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(view->height(), tall);
    // Then it fits the new one, shorter than the first height a fresh view starts at.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(view->contentHeight() - 72) <= 2; }, engineDeadline))
        << view->contentHeight();
    EXPECT_EQ(view->height(), qCeil(view->contentHeight()));
    ASSERT_FALSE(heights.isEmpty());
    // No height in between is allowed either, neither the 932 of the page before nor the first
    // height of a fresh view.
    EXPECT_THAT(heights, testing::Each(testing::DoubleNear(72, 2)));
}

TEST_F(MailWebViewFixture, SmallHeightChangesAreIgnored)
{
    view->setFitContent(true);
    view->applyMeasuredHeight(300);
    // Each height is compared with the one in use: 300.8 is 0.8 away from 300 and is dropped,
    // 301.5 is 1.5 away and is taken.
    view->applyMeasuredHeight(300.8);
    EXPECT_EQ(view->contentHeight(), 300);
    view->applyMeasuredHeight(301.5);
    EXPECT_EQ(view->contentHeight(), 301.5);
    // A page that measures nothing still gets a height of 1.
    view->applyMeasuredHeight(0);
    EXPECT_EQ(view->contentHeight(), 1);
}

TEST_F(MailWebViewFixture, SameDocumentLoadsOnce)
{
    const QString document = MailDocument::renderedHTML(u"<p>once</p>", false);
    ASSERT_TRUE(loadDocument(*view, document));
    // The same text again must not start a load, so the count stays at 1 until a different
    // document comes.
    view->setDocument(document);
    EXPECT_EQ(view->loadCount(), 1);
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<p>twice</p>", false)));
    EXPECT_EQ(view->loadCount(), 2);
}

TEST_F(MailWebViewFixture, EachDocumentReportsItsFirstPaintAndAStaleReportIsIgnored)
{
    QSignalSpy painted(view, &MailHTMLView::documentPainted);
    view->setDocument(MailDocument::renderedHTML(u"<p>first</p>", false));
    ASSERT_TRUE(painted.wait(engineDeadline));
    view->setDocument(MailDocument::renderedHTML(u"<p>second</p>", false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.count() == 2; }, engineDeadline));
    ASSERT_TRUE(waitForPageScripts(page()));

    // A report naming another document (one replaced meanwhile) is not this one's paint.
    evaluate(page(), QStringLiteral("__tavixPost('tavixPainted', 'tavix-mail:/gone'); true"),
             QWebEngineScript::ApplicationWorld);
    QTest::qWait(300);
    EXPECT_EQ(painted.count(), 2);
    // The same report with the page's current address does count. So the one before was dropped
    // for its address, and not because such a report fails to arrive.
    evaluate(page(), QStringLiteral("__tavixPost('tavixPainted', location.href); true"),
             QWebEngineScript::ApplicationWorld);
    EXPECT_TRUE(QTest::qWaitFor([&] { return painted.count() == 3; }, engineDeadline));
}

TEST_F(MailWebViewFixture, AWarmedUpViewReportsNothingAndShowsOnlyThePagesGroundUntilItsFirstDocument)
{
    view->setFitContent(true);
    // The warm-up has to work in a view that is not on screen.
    view->hide();
    QSignalSpy loaded(view, &MailHTMLView::documentLoaded);
    QSignalSpy painted(view, &MailHTMLView::documentPainted);
    QSignalSpy height(view, &MailHTMLView::contentHeightChanged);
    view->warmUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->warmUpState() == MailHTMLView::WarmUp::done; }, engineDeadline));
    // The sample was laid out in the page, and none of it counted as a document.
    EXPECT_GT(evaluate(page(), QStringLiteral("document.getElementById('tx-body').getBoundingClientRect().height")).toDouble(),
              50);
    QTest::qWait(200);
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(painted.count(), 0);
    EXPECT_EQ(height.count(), 0);
    EXPECT_EQ(view->loadCount(), 0);
    EXPECT_FALSE(view->documentShown());
    EXPECT_EQ(view->height(), int(MailHTMLView::initialHeight));

    // Shown before any document, it shows the page's ground edge to edge, no sample text.
    view->show();
    // The light appearance's page colour, which the picture is compared with below.
    const QColor ground(QString::fromLatin1(MailDocument::colours(false).page));
    QImage shot;
    int inked = -1;
    // Counts the pixels more than 3 away from the ground in some channel. An empty picture would
    // count none as well, so its width is checked too.
    const auto frameDrawn = [&] {
        shot = view->webView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        inked = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (qAbs(c.red() - ground.red()) > 3 || qAbs(c.green() - ground.green()) > 3
                    || qAbs(c.blue() - ground.blue()) > 3)
                    ++inked;
            }
        }
        return shot.width() > 100 && inked == 0;
    };
    // Given the time to draw the sample, were it drawn.
    QTest::qWait(500);
    EXPECT_TRUE(QTest::qWaitFor(frameDrawn, 2000)) << inked << " pixels other than the ground";

    // The first document is the first one reported, measured and painted.
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<div style=\"height:300px\">first</div>", false)));
    EXPECT_EQ(view->loadCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.count() == 1; }, engineDeadline));
    // The block of 300 and its 32 of padding come to 332, which is inside the 40 allowed here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(view->contentHeight() - 300) <= 40; }, engineDeadline))
        << view->contentHeight();
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.body.innerText")).toString().trimmed(), QStringLiteral("first"));
}

TEST_F(MailWebViewFixture, ADocumentSetWhileTheWarmUpLoadsIsTheOneShownAndReported)
{
    QSignalSpy painted(view, &MailHTMLView::documentPainted);
    view->warmUp();
    view->setDocument(MailDocument::renderedHTML(u"<p>at once</p>", false));
    // Setting a document ends the warm-up at once, without waiting for the sample's load.
    EXPECT_EQ(view->warmUpState(), MailHTMLView::WarmUp::done);
    ASSERT_TRUE(painted.wait(engineDeadline));
    EXPECT_TRUE(view->documentShown());
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.body.innerText")).toString().trimmed(), QStringLiteral("at once"));
    QTest::qWait(300);
    // A second report would be the sample's own paint, counted as if it were a document's.
    EXPECT_EQ(painted.count(), 1);
    // A view that showed a document is not warmed again.
    view->warmUp();
    EXPECT_EQ(view->warmUpState(), MailHTMLView::WarmUp::done);
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.body.innerText")).toString().trimmed(), QStringLiteral("at once"));
}

TEST_F(MailWebViewFixture, ABodyWithNothingToPaintStillReportsItsFirstFrame)
{
    QSignalSpy painted(view, &MailHTMLView::documentPainted);
    // An empty mail puts nothing on the page, yet whoever waits for the first paint must still
    // hear of it.
    view->setDocument(MailDocument::renderedHTML(u"", false));
    EXPECT_TRUE(painted.wait(engineDeadline));
}

// A document longer than its first part reaches the page whole: the first part's paint sends the
// rest, and a first part with nothing to paint gets it after a moment.
class LongDocumentTest : public MailWebViewFixture, public testing::WithParamInterface<const char *> {};

TEST_P(LongDocumentTest, ArrivesWholeAndReportsItsFirstPaint)
{
    // The parameter opens a div that is closed after the last paragraph. In the hidden case the
    // first part therefore has nothing to paint, and the rest must still arrive.
    QString markup = QString::fromLatin1(GetParam());
    for (int paragraph = 0; paragraph < 600; ++paragraph)
        markup += QStringLiteral("<p>Paragraph %1 of a long letter, with a few more words in it.</p>").arg(paragraph);
    markup += QStringLiteral("</div><p id=\"tail\">The end.</p>");
    const QString document = MailDocument::renderedHTML(markup, false);
    // Makes sure the document really is split. If it fitted in the first part, the checks below
    // would pass without showing anything.
    ASSERT_LT(MailDocumentSchemeHandler::firstPartLength(document.toUtf8()), document.toUtf8().size());

    QSignalSpy painted(view, &MailHTMLView::documentPainted);
    ASSERT_TRUE(loadDocument(*view, document));
    // The paint may have been reported during the load. wait() would miss that one, so the count
    // is looked at first.
    EXPECT_TRUE(painted.count() == 1 || painted.wait(engineDeadline));
    // The 600 paragraphs and the closing one. With the tail compared below, this shows that
    // nothing was cut off where the parts meet.
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.querySelectorAll('#tx-body p').length")).toInt(), 601);
    EXPECT_EQ(evaluate(page(), QStringLiteral("document.getElementById('tail').textContent")).toString(),
              QStringLiteral("The end."));
}

INSTANTIATE_TEST_SUITE_P(FirstParts, LongDocumentTest,
                         testing::Values("<div>", "<div style=\"display:none\">"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return info.index == 0 ? std::string("Painted") : std::string("Hidden");
                         });

// One document and the length its first part must have, counted in bytes from the start.
struct FirstPartCase {
    const char *name;
    QByteArray html;
    qsizetype length; // -1: the whole document
};

class FirstPartTest : public testing::TestWithParam<FirstPartCase> {};

TEST_P(FirstPartTest, EndsAfterTheTagPastTheBudget)
{
    const FirstPartCase &c = GetParam();
    EXPECT_EQ(MailDocumentSchemeHandler::firstPartLength(c.html), c.length < 0 ? c.html.size() : c.length);
}

// Text that passes the budget on its own, and text that stays under it. The different letters keep
// the two apart in a failure message.
const QByteArray overBudget(MailDocumentSchemeHandler::firstPartBudget + 100, 'a');
const QByteArray underBudget(MailDocumentSchemeHandler::firstPartBudget / 2, 'b');

// The cut comes after the first tag that ends beyond the budget. In Long that is "</div>": 5 bytes
// of opening tag, the text, and 6 of closing tag, with the tail left for later. Text in styles and
// comments does not count towards the budget, though its bytes do count in the length, as the 7
// and 8 for the style tags show. If no tag ends after the budget is passed, there is nowhere to
// cut and the document stays whole.
INSTANTIATE_TEST_SUITE_P(
    Documents, FirstPartTest,
    testing::Values(FirstPartCase{"Short", "<p>hello</p>", -1},
                    FirstPartCase{"Long", "<div>" + overBudget + "</div><p>tail</p>", 5 + overBudget.size() + 6},
                    FirstPartCase{"StylesAndCommentsDoNotCount",
                                  "<STYLE>" + overBudget + "</Style><!--" + overBudget + "--><p>" + underBudget + "</p>",
                                  -1},
                    FirstPartCase{"CountedAfterAStyle", "<style>" + underBudget + "</style><p>" + overBudget + "</p>x",
                                  7 + underBudget.size() + 8 + 3 + overBudget.size() + 4},
                    FirstPartCase{"UnendedStyle", "<p>" + underBudget + "</p><style>" + overBudget, -1},
                    FirstPartCase{"UnendedTag", "<p>" + overBudget, -1}),
    [](const testing::TestParamInfo<FirstPartCase> &info) { return std::string(info.param.name); });

TEST(StagedDocumentTest, HandsOverTheFirstPartThenTheRestOnceReleased)
{
    // The first part "<p>first</p>" is 3 + 5 + 4 = 12 bytes long and the rest is 11, so the size
    // is 23 from the start, although just 12 can be read yet.
    StagedDocument document("<p>first</p><p>rest</p>", 12);
    QSignalSpy ready(&document, &QIODevice::readyRead);
    EXPECT_EQ(document.size(), 23);
    EXPECT_EQ(document.read(100), QByteArray("<p>first</p>"));
    EXPECT_FALSE(document.atEnd());
    // Nothing to read for now is not the end: the reader has to wait for readyRead instead of
    // closing the document as complete.
    EXPECT_EQ(document.read(100), QByteArray());

    document.releaseRest();
    // Releasing again changes nothing, so a second call does not announce the same bytes twice.
    document.releaseRest();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(document.read(100), QByteArray("<p>rest</p>"));
    EXPECT_TRUE(document.atEnd());
    EXPECT_EQ(document.read(100), QByteArray());
    char byte = 0;
    // At the true end this form of read gives -1. The form that returns a byte array gives an
    // empty one both here and while the rest is held back, so it cannot tell the two apart.
    EXPECT_EQ(document.read(&byte, 1), -1);
}

// Opening another message navigates within one site, so the engine keeps its render process;
// an address of the scheme under any other host, or one never published, loads nothing.
TEST_F(MailWebViewFixture, MessagesOpenInOneRenderProcessAndOnlyPublishedDocumentsLoad)
{
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<p>first</p>", false)));
    const qint64 process = page()->renderProcessPid();
    const QUrl first = page()->url();
    EXPECT_EQ(first.host(), QStringLiteral("message"));
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(u"<p>second</p>", false)));
    EXPECT_EQ(page()->renderProcessPid(), process);

    // A bare page on the shared profile, so the addresses are tried without the view and its
    // documents in between.
    QWebEnginePage probe(&MailWebProfile::shared());
    // Each address is wrong in one way: the first has the path of a published document under
    // another host, the second the right host with a document that was not published.
    for (const QUrl &refused : {QUrl(QStringLiteral("tavix-mail://elsewhere") + page()->url().path()),
                                QUrl(QStringLiteral("tavix-mail://message/document-0"))}) {
        QSignalSpy finished(&probe, &QWebEnginePage::loadFinished);
        probe.load(refused);
        ASSERT_TRUE(finished.wait(engineDeadline)) << refused.toString().toStdString();
        EXPECT_FALSE(finished.takeFirst().at(0).toBool()) << refused.toString().toStdString();
    }
}

// What a click on href must reach. With both flags false it must reach neither opener. The target
// and the button default to a plain left click in the same window.
struct LinkClickCase {
    const char *href;
    bool inApp;
    bool byDefault;
    const char *target = "";
    Qt::MouseButton button = Qt::LeftButton;
};

class LinkClickTest : public MailWebViewFixture, public testing::WithParamInterface<LinkClickCase> {
protected:
    // Clears the setting the test wrote, then calls the fixture's own TearDown, without which the
    // test's openers would stay installed.
    void TearDown() override
    {
        UserDefaults::standard().remove(QStringLiteral("tavixmail.openLinksInDefaultBrowser"));
        MailWebViewFixture::TearDown();
    }
};

TEST_P(LinkClickTest, AClickGoesThroughTheLinkOpenerAndNeverNavigates)
{
    UserDefaults::standard().set(QStringLiteral("tavixmail.openLinksInDefaultBrowser"), false);
    view->setFitContent(true);
    const QString href = QString::fromUtf8(GetParam().href);
    // The padding makes the link a block large enough for a click in its middle to land on it.
    const QString markup = QStringLiteral("<p><a id=\"l\" href=\"") + href + QStringLiteral("\" target=\"")
                           + QString::fromUtf8(GetParam().target)
                           + QStringLiteral("\" style=\"display:inline-block;padding:20px\">link</a></p>");
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, false)));
    const QUrl document = page()->url();
    ASSERT_TRUE(waitForPageScripts(page()));
    ASSERT_NO_FATAL_FAILURE(clickElement(QStringLiteral("l"), GetParam().button));
    const QUrl expected(href);
    const auto reached = [&] {
        return (GetParam().inApp && openedInApp.contains(expected))
               || (GetParam().byDefault && openedByDefault.contains(expected));
    };
    // Where an opener is expected, the test goes on as soon as it was called. Where none is, there
    // is nothing to poll for, so the click gets a fixed time to have an effect.
    if (GetParam().inApp || GetParam().byDefault)
        EXPECT_TRUE(QTest::qWaitFor(reached, engineDeadline));
    else
        QTest::qWait(800);
    // The exact number matters: a link that was opened twice, or by both openers, fails here.
    EXPECT_EQ(openedInApp.size(), GetParam().inApp ? 1 : 0);
    EXPECT_EQ(openedByDefault.size(), GetParam().byDefault ? 1 : 0);
    EXPECT_EQ(page()->url(), document);
}

// A blank target and a middle click are the ways a link asks for a window of its own. They must
// reach the same opener as a plain click.
INSTANTIATE_TEST_SUITE_P(Links, LinkClickTest,
                         testing::Values(LinkClickCase{"https://example.com/news", true, false},
                                         LinkClickCase{"mailto:someone@example.com", false, true},
                                         LinkClickCase{"file:///etc/passwd", false, false},
                                         LinkClickCase{"https://example.com/blank", true, false, "_blank"},
                                         LinkClickCase{"https://example.com/middle", true, false, "", Qt::MiddleButton}));

// A link the guard flags waits behind the warning over the window, whichever browser it would
// go to, until the user chooses "Continue anyway".
TEST_F(MailWebViewFixture, ADeceptiveLinkStopsAtTheWarningUntilTheUserContinues)
{
    // The setting asks for the default browser, so finding the link in the in-app one later shows
    // that the guard's verdict outranks it.
    UserDefaults::standard().set(QStringLiteral("tavixmail.openLinksInDefaultBrowser"), true);
    view->setFitContent(true);
    // Everything before the @ is a user name. The host this address leads to is the number after
    // it.
    const QUrl deceptive(QStringLiteral("https://bank.example@198.51.100.7/login"));
    const QString markup = QStringLiteral("<p><a id=\"l\" href=\"") + deceptive.toString()
                           + QStringLiteral("\" style=\"display:inline-block;padding:20px\">Your bank</a></p>");
    ASSERT_TRUE(loadDocument(*view, MailDocument::renderedHTML(markup, false)));
    ASSERT_TRUE(waitForPageScripts(page()));
    // A warning that was dismissed may still exist for a while, so it counts only as long as it is
    // visible.
    const auto warningShown = [&] {
        PhishingWarningView *warning = area.findChild<PhishingWarningView *>();
        return warning && warning->isVisible() ? warning : nullptr;
    };

    ASSERT_NO_FATAL_FAILURE(clickElement(QStringLiteral("l")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return warningShown() != nullptr; }, engineDeadline));
    PhishingWarningView *warning = warningShown();
    EXPECT_EQ(warning->warning().url, deceptive);
    EXPECT_EQ(warning->warning().reason, PhishingGuard::suspicion(deceptive).value_or(QString()));
    // The warning covers the whole window, not just the mail view inside it.
    EXPECT_EQ(warning->geometry(), area.rect());
    QTest::mouseClick(warning->goBackButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return warningShown() == nullptr; }, 2000));
    QTest::qWait(300);
    EXPECT_TRUE(openedInApp.isEmpty());
    EXPECT_TRUE(openedByDefault.isEmpty());

    // "Continue anyway" opens it where flagged links go: the in-app browser.
    ASSERT_NO_FATAL_FAILURE(clickElement(QStringLiteral("l")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return warningShown() != nullptr; }, engineDeadline));
    QTest::mouseClick(warningShown()->continueButton(), Qt::LeftButton);
    // Looked at right after the click, without a wait: the button opens the link before its
    // handler returns.
    EXPECT_THAT(openedInApp, testing::ElementsAre(deceptive));
    EXPECT_TRUE(openedByDefault.isEmpty());

    // With no in-app browser the default browser gets it, also only past the warning.
    openedInApp.clear();
    MailLinkOpener::install({[this](const QUrl &url) { openedByDefault.append(url); }, {}});
    // The warning from the round before has to be gone first. It would cover the link and be taken
    // for the new one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return warningShown() == nullptr; }, 2000));
    ASSERT_NO_FATAL_FAILURE(clickElement(QStringLiteral("l")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return warningShown() != nullptr; }, engineDeadline));
    EXPECT_TRUE(openedByDefault.isEmpty());
    QTest::mouseClick(warningShown()->continueButton(), Qt::LeftButton);
    EXPECT_THAT(openedByDefault, testing::ElementsAre(deceptive));
    EXPECT_TRUE(openedInApp.isEmpty());
    UserDefaults::standard().remove(QStringLiteral("tavixmail.openLinksInDefaultBrowser"));
}

TEST(PhishingWarningViewTest, ALongAddressKeepsItsStartAndEndOnTwoLines)
{
    // Two lines of the given number of columns. At 14 columns the 28 characters of the second
    // address just fit, so nothing is left out. At 10 columns the first line keeps the first 10
    // characters, and the second has the ellipsis and the last 9, "/path?x=1".
    const struct {
        const char *address;
        int columns;
        const char *shown;
    } cases[] = {
        {"https://a.example/", 20, "https://a.example/"},
        {"https://a.example/abcdefghij", 14, "https://a.exam\nple/abcdefghij"},
        {"https://login.example.com/very/long/path?x=1", 10, "https://lo\n\u2026/path?x=1"},
        {"abcdefghijklmnopqrstuvwxyz", 5, "abcde\n\u2026wxyz"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PhishingWarningView::elidedAddress(QString::fromUtf8(c.address), c.columns, 2),
                  QString::fromUtf8(c.shown))
            << c.address;
    }
}

TEST(PhishingWarningViewTest, OnANarrowWindowTheCardShrinksAndItsButtonsShareTheRow)
{
    QWidget window;
    window.resize(360, 600);
    PhishingWarningView warning(BrowserWarning{QUuid::createUuid(), QUrl(QStringLiteral("http://198.51.100.7/")),
                                               QStringLiteral("Reason.")},
                                &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The button sits in a row and the row in the card, so the card is two parents up.
    QWidget *card = warning.goBackButton()->parentWidget()->parentWidget();
    // On a narrow window the card leaves 48 pixels of the width free. At 1200 that would allow
    // 1152, and the card's maximum width takes over instead.
    EXPECT_EQ(card->width(), 360 - 48);
    EXPECT_EQ(warning.goBackButton()->width(), warning.continueButton()->width());
    window.resize(1200, 800);
    QTest::qWait(50);
    EXPECT_EQ(warning.geometry(), window.rect());
    EXPECT_EQ(card->width(), PhishingWarningView::cardMaximumWidth);
}

// The clicked field is the id of an element in the page. An empty script means that the markup
// alone brings about the request.
struct NewWindowCase {
    const char *name;
    const char *clicked;
    const char *script; // run in the page's own world before the click
};

// A form sent to a new window, or a window a script opens on the user's click, makes the engine
// ask for a window with the address it would load, what was typed into the form included: that is
// never a link to open. The markup never went through the sanitiser, as a form that got past it
// would be.
TEST_F(MailWebViewFixture, AWindowRequestThatIsNoLinkNeverReachesTheLinkOpener)
{
    const NewWindowCase cases[] = {
        {"formWithABlankTarget", "send", ""},
        {"scriptOpeningAWindowOnAClick", "open",
         "document.getElementById('open').addEventListener('click', "
         "() => window.open('https://evil.example/open?p=' + document.getElementById('p').value, '_blank')); 0"}};
    view->setFitContent(true);
    for (const NewWindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        openedByDefault.clear();
        openedInApp.clear();
        // The case's name is written into the page so that the two documents differ. Setting the
        // same document again does not load it, and the second case would then run in the first
        // one's page.
        ASSERT_TRUE(loadDocument(
            *view, unsanitisedDocument(QStringLiteral(
                       "<form action=\"https://evil.example/steal\" method=\"get\" target=\"_blank\">"
                       "<input id=\"p\" type=\"password\" name=\"password\" value=\"hunter2\">"
                       "<button id=\"send\" style=\"display:block;width:200px;height:60px\">Sign in</button></form>"
                       "<div id=\"open\" style=\"width:200px;height:60px\">Open</div><p>%1</p>")
                                           .arg(QString::fromUtf8(c.name)))));
        const QUrl document = page()->url();
        ASSERT_TRUE(waitForPageScripts(page()));
        // The policy refuses scripts that come with the markup, so the click handler is added from
        // outside through evaluate.
        if (*c.script)
            evaluate(page(), QString::fromUtf8(c.script));
        QList<QUrl> requested;
        // The list is local to this round of the loop, so the connection is cut before the list
        // goes out of scope.
        const QMetaObject::Connection watch =
            QObject::connect(page(), &QWebEnginePage::newWindowRequested,
                    [&](QWebEngineNewWindowRequest &request) { requested.append(request.requestedUrl()); });
        ASSERT_NO_FATAL_FAILURE(clickElement(QString::fromUtf8(c.clicked)));
        // The engine did ask, with the password in the address.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !requested.isEmpty(); }, engineDeadline));
        QObject::disconnect(watch);
        if (!requested.isEmpty()) {
            // Both requests carry the typed value in their query, as password=hunter2 from the
            // form and p=hunter2 from the script.
            EXPECT_THAT(requested.first().toString().toStdString(), testing::HasSubstr("hunter2"));
        }
        QTest::qWait(300);
        EXPECT_TRUE(openedByDefault.isEmpty()) << openedByDefault.value(0).toString().toStdString();
        EXPECT_TRUE(openedInApp.isEmpty()) << openedInApp.value(0).toString().toStdString();
        EXPECT_EQ(page()->url(), document);
    }
}

TEST(MailWebViewMenuTest, SelectionItemsComeFirstInTheirOrder)
{
    MailWebView view;
    const auto titles = [&view] {
        // The caller owns the menu it gets, and a new one is built each time, so it shows the
        // handlers set up to that moment.
        std::unique_ptr<QMenu> menu(view.buildContextMenu());
        QStringList shown;
        for (const QAction *action : menu->actions())
            shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return shown;
    };
    // With no handler set there are no selection items, and so no separator to divide them from
    // the rest.
    EXPECT_THAT(titles(), testing::Not(testing::Contains(QStringLiteral("-"))));

    view.setOnAddToCalendar([](std::optional<QString>) {});
    EXPECT_THAT(titles().mid(0, 2), testing::ElementsAre(QStringLiteral("Add to Calendar…"), QStringLiteral("-")));

    // Starts with a text so that the empty value checked at the end can only come from the action
    // having run.
    std::optional<QString> received = QStringLiteral("unset");
    view.setOnOpenInTarnBot([&](std::optional<QString> text) { received = text; });
    view.setOnSendToTarnBot([](std::optional<QString>) {});
    std::unique_ptr<QMenu> menu(view.buildContextMenu());
    QStringList shown;
    for (const QAction *action : menu->actions())
        shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    // The calendar handler was set first, yet its item comes last of the three: the order is fixed
    // by the menu, not by the calls.
    EXPECT_THAT(shown.mid(0, 4), testing::ElementsAre(QStringLiteral("Open in Tarn Bot"),
                                                      QStringLiteral("Send to Tarn Bot Agent Email…"),
                                                      QStringLiteral("Add to Calendar…"), QStringLiteral("-")));
    // Nothing is selected in an empty page: the action is told so.
    menu->actions().first()->trigger();
    EXPECT_EQ(received, std::nullopt);
}

// The two flags are the user's settings: whether the guard checks links and whether links go to
// the default browser.
struct DestinationCase {
    const char *url;
    bool guard;
    bool defaultBrowser;
    LinkDestination destination;
};

class LinkDestinationTest : public testing::TestWithParam<DestinationCase> {};

TEST_P(LinkDestinationTest, FollowsTheSettingsAndTheGuard)
{
    EXPECT_EQ(MailLinkOpener::destination(QUrl(QString::fromUtf8(GetParam().url)), GetParam().guard,
                                          GetParam().defaultBrowser),
              GetParam().destination);
}

// The plain http address shows the guard at work: with it the link goes to the in-app browser
// although the default one is set, without it the setting decides. A mailto link goes to the
// default application even when web links do not. File and javascript addresses go nowhere, even
// with the guard off.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkDestinationTest,
    testing::Values(DestinationCase{"https://example.com/", true, false, LinkDestination::inAppBrowser},
                    DestinationCase{"https://example.com/", true, true, LinkDestination::defaultApplication},
                    DestinationCase{"http://example.com/", true, true, LinkDestination::inAppBrowser},
                    DestinationCase{"http://example.com/", false, true, LinkDestination::defaultApplication},
                    DestinationCase{"https://xn--pple-43d.com/", true, true, LinkDestination::inAppBrowser},
                    DestinationCase{"mailto:a@example.com", true, false, LinkDestination::defaultApplication},
                    DestinationCase{"file:///etc/passwd", false, true, LinkDestination::nowhere},
                    DestinationCase{"javascript:alert(1)", false, true, LinkDestination::nowhere}));

TEST(MailLinkOpenerTest, ASuspiciousLinkNeverReachesTheDefaultBrowserWithoutAnInAppBrowser)
{
    const MailLinkOpener::Openers saved = MailLinkOpener::installed();
    QList<QUrl> opened;
    // No in-app opener is given, so a flagged link has no browser left that it may go to.
    MailLinkOpener::install({[&](const QUrl &url) { opened.append(url); }, {}});
    UserDefaults::standard().set(QStringLiteral("tavixmail.openLinksInDefaultBrowser"), true);
    MailLinkOpener::open(QUrl(QStringLiteral("http://198.51.100.7/login")));
    MailLinkOpener::open(QUrl(QStringLiteral("https://example.com/")));
    UserDefaults::standard().set(QStringLiteral("tavixmail.openLinksInDefaultBrowser"), false);
    // The setting now asks for the in-app browser, but there is none, so a link that is not
    // flagged still goes to the default one.
    MailLinkOpener::open(QUrl(QStringLiteral("https://example.org/")));
    // The numeric address is missing from the list: it was dropped, not held back and opened later
    // with the others.
    EXPECT_THAT(opened, testing::ElementsAre(QUrl(QStringLiteral("https://example.com/")),
                                             QUrl(QStringLiteral("https://example.org/"))));
    UserDefaults::standard().remove(QStringLiteral("tavixmail.openLinksInDefaultBrowser"));
    MailLinkOpener::install(saved);
}

} // namespace

} // namespace mail_web_view_test
