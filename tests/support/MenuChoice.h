#pragma once

// Chooses an entry of a pop-up menu the way a person does: a click on the control that opens it,
// then, once the menu is up, a click on the entry with the given text. A menu without that entry
// is closed and the test fails, naming the entry.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace tavix::test {

inline void chooseMenuEntry(QWidget *opener, const QString &entry, int deadlineMs = 5000)
{
    bool done = false;
    QTimer poll;
    poll.setInterval(20);
    // The menu may run its own event loop until it closes, so it is looked for from a timer.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || done)
            return;
        done = true;
        for (QAction *action : menu->actions()) {
            if (action->text() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << entry.toStdString();
        menu->close();
    });
    poll.start();
    QTest::mouseClick(opener, Qt::LeftButton, {}, QPoint(opener->width() / 2, opener->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return done && !QApplication::activePopupWidget(); }, deadlineMs))
        << entry.toStdString();
}

} // namespace tavix::test
