// The PDF pane over the main window: it comes up when the controller presents a document, sits
// below the toasts, takes Escape while it is the frontmost pane, and goes when it is closed.
#include "app/MainWindow.h"

#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/OverlayHost.h"
#include "views/kit/ToastOverlay.h"
#include "views/pdf/PDFController.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

namespace main_window_pdf_pane_test {

using namespace tavix;

QByteArray onePage()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("Terms"));
    painter.end();
    return bytes;
}

TEST(MainWindowPDFPane, PresentedByTheControllerAndClosedByEscape)
{
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    PDFController::shared().open(onePage(), QStringLiteral("Terms"), std::nullopt);
    ASSERT_NE(window.pdfPanel(), nullptr);
    OverlayHost *host = OverlayHost::of(window.pdfPanel());
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->isPresented(OverlayLayer::pdf));
    EXPECT_TRUE(window.overlaysBlockListNavigation());
    // A toast shows above the pane.
    ToastCenter::shared().show(QStringLiteral("Saved PDF"), QStringLiteral("square.and.arrow.down"));
    const QWidgetList order = window.centralWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    EXPECT_LT(order.indexOf(window.pdfPanel()), order.indexOf(window.findChild<ToastOverlay *>()));
    ToastCenter::shared().dismiss();

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
    EXPECT_FALSE(PDFController::shared().isPresented());
    EXPECT_EQ(window.pdfPanel(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->isPresented(OverlayLayer::pdf) && !host->isFading(); }, 2000));
}

} // namespace main_window_pdf_pane_test
