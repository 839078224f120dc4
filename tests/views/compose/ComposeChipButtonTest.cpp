// The compose window's square tool button as a person uses it: its size, its symbol, a click that
// runs its action, a menu that opens on a click, and the tile's look following hover and press.
#include "views/compose/ComposeChipButton.h"

#include "views/kit/SymbolGlyph.h"

#include <gmock/gmock.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace compose_chip_button_test {

using namespace tavix;

TEST(ComposeChipButton, IsATileOfItsSymbolThatRunsItsActionOnAClick)
{
    QWidget window;
    auto *button = new ComposeChipButton(QStringLiteral("paperclip"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(button->size(), QSize(46, 40));
    EXPECT_EQ(button->symbolName(), QStringLiteral("paperclip"));
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // The rounded corners are not part of the tile: a click there hits nothing.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.count(), 1);

    button->setSymbolName(QStringLiteral("clock"));
    EXPECT_EQ(button->symbolName(), QStringLiteral("clock"));
}

TEST(ComposeChipButton, OpensItsMenuOnAClick)
{
    QWidget window;
    auto *button = new ComposeChipButton(QStringLiteral("clock"), &window);
    QMenu menu;
    QAction *later = menu.addAction(QStringLiteral("Tomorrow morning"));
    button->setMenu(&menu);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QSignalSpy chosen(later, &QAction::triggered);
    bool shown = false;
    // The menu runs its own loop while it is open; pick its item from inside that loop.
    QTimer::singleShot(0, &menu, [&] {
        shown = menu.isVisible();
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 1; }, 1000));
}

TEST(ComposeChipButton, TileFollowsHoverAndPress)
{
    QWidget window;
    auto *button = new ComposeChipButton(QStringLiteral("doc.text.fill"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button->hoverProgress(), 0.0);

    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), button->mapToGlobal(QPointF(20, 20)));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->hoverProgress() == 1.0; }, 1000));

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->pressProgress() == 1.0; }, 1000));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->pressProgress() == 0.0; }, 1000));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->hoverProgress() == 0.0; }, 1000));
}

} // namespace compose_chip_button_test
