#include "views/kit/OverlayHost.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <memory>

namespace overlay_host_web_view_test {

using namespace tavix;
using namespace std::chrono_literals;

namespace {

// Whether `widget` or one of its ancestors carries a graphics effect.
bool underAnEffect(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->graphicsEffect())
            return true;
    }
    return false;
}

} // namespace

// A pane holding a web view fades as a picture of itself: the web view never lies under an effect,
// and the pane itself shows once it has come in and hides as it starts to leave.
TEST(OverlayHostWebView, APaneWithAWebViewFadesAsAPicture)
{
    QWidget window;
    window.resize(700, 500);
    auto *column = new QVBoxLayout(&window);
    auto *area = new QWidget(&window);
    column->addWidget(area);
    auto *host = new OverlayHost(area);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto browser = std::make_unique<QWidget>();
    auto *inside = new QVBoxLayout(browser.get());
    auto *web = new QWebEngineView(browser.get());
    inside->addWidget(web);
    const auto pictures = [&] { return area->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).size(); };

    host->present(browser.get(), {.layer = OverlayLayer::browser, .fade = 160ms});
    EXPECT_EQ(pictures(), 1);
    bool everUnderAnEffect = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        everUnderAnEffect = everUnderAnEffect || underAnEffect(web);
        return !host->isFading();
    }, 2000));
    EXPECT_FALSE(everUnderAnEffect);
    EXPECT_TRUE(browser->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return pictures() == 0; }, 2000));

    host->dismiss(browser.get());
    EXPECT_FALSE(browser->isVisible());
    EXPECT_EQ(pictures(), 1);
    EXPECT_FALSE(underAnEffect(web));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host->isFading() && pictures() == 0; }, 2000));
}

} // namespace overlay_host_web_view_test
