// The time-choosing submenus of a message row's context menu, chosen from the keyboard as a person
// would: the five presets in their order with the moment each stands for, and what choosing one
// does to the store, at fixed moments of the store's clock in New York.
#include "views/kit/SnoozeMenuButtons.h"

#include "ActionStore.h"

#include "core/store/FollowUpStore.h"
#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <memory>

namespace snooze_menu_buttons_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAreArray;

namespace {

const QString middleDot = QStringLiteral(" \u00B7 ");

struct MomentCase {
    const char *name;
    Date now;
    QStringList titles; // the five items, in order, without their symbols
    SnoozePreset chosen;
    // The chosen preset's moment: year, month, day, hour, minute in New York.
    std::array<int, 5> due;
};

void PrintTo(const MomentCase &c, std::ostream *out)
{
    *out << c.name;
}

class RowMenus : public ActionStoreTest {
protected:
    void TearDown() override
    {
        pane.reset();
        ActionStoreTest::TearDown();
    }

    void showMessages(int count)
    {
        QList<MailMessage> messages;
        for (int uid = 1; uid <= count; ++uid)
            messages.append(mail(uid, MailFolder::inbox, [uid](MailMessage &m) { m.date = m.date.addingSeconds(-60.0 * uid); }));
        store.setMessages(messages);
        store.selectFolder(MailFolder::inbox);
        pane = std::make_unique<MessageListView>(store);
        pane->resize(460, 720);
        pane->show();
        pane->model().refresh();
        pane->refresh();
    }

    Date newYork(const std::array<int, 5> &at) const
    {
        return *store.userCalendar().date(at[0], at[1], at[2], at[3], at[4]);
    }

    // Opens the context menu of the row and walks `path` with the arrow keys: Right opens a
    // submenu, Return chooses the last item. The last item is named by its preset's label. Returns
    // the titles of the menu the choice was made in.
    // Whether each item of the last menu shown carried its preset's icon.
    QList<bool> shownWithIcon;

    QStringList choose(int row, const QStringList &path)
    {
        shownWithIcon.clear();
        QStringList lastTitles;
        std::function<void(int, QMenu *)> step = [&, path](int depth, QMenu *parent) {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Until the submenu has opened, the popup on top is still its parent.
            if (!menu || menu == parent) {
                QTimer::singleShot(5, [&step, depth, parent] { step(depth, parent); });
                return;
            }
            const bool last = depth == path.size() - 1;
            QAction *target = nullptr;
            for (QAction *action : menu->actions()) {
                if (last ? action->text().contains(path[depth] + middleDot) : action->text() == path[depth])
                    target = action;
            }
            if (!target) {
                ADD_FAILURE() << "no item " << path[depth].toStdString();
                menu->close();
                return;
            }
            for (int presses = 0; presses < 60 && menu->activeAction() != target; ++presses)
                QTest::keyClick(menu, Qt::Key_Down);
            if (last) {
                for (const QAction *action : menu->actions()) {
                    lastTitles.append(action->text());
                    shownWithIcon.append(!action->icon().isNull());
                }
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
            QTest::keyClick(menu, Qt::Key_Right);
            QTimer::singleShot(5, [&step, depth, menu] { step(depth + 1, menu); });
        };
        QTimer::singleShot(0, [&step] { step(0, nullptr); });
        QWidget *viewport = pane->list()->viewport();
        const QPoint at = pane->list()->rowRect(row).center() - QPoint(60, 0);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        // A submenu closes on a later turn.
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
        return lastTitles;
    }

    std::unique_ptr<MessageListView> pane;
};

class SnoozeAtMoments : public RowMenus, public testing::WithParamInterface<MomentCase> {};


} // namespace

TEST_P(SnoozeAtMoments, NameEachPresetsMomentAndSnoozeUntilIt)
{
    const MomentCase &c = GetParam();
    now = c.now;
    showMessages(2);
    const QString id = pane->model().message(0)->id;
    const QStringList shown = choose(0, {QStringLiteral("Snooze"), label(c.chosen)});
    EXPECT_THAT(shown, ElementsAreArray(c.titles));
    ASSERT_EQ(shown.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(shownWithIcon.value(i)) << shown[i].toStdString();
    EXPECT_EQ(current(id).snoozeUntil, newYork(c.due));
}

INSTANTIATE_TEST_SUITE_P(
    NewYork, SnoozeAtMoments,
    testing::Values(
        // Saturday evening before the clocks go forward: "This evening" is the next day's.
        MomentCase{"saturdayEvening",
                   springForwardEve,
                   {QStringLiteral("Later today \u00B7 Mar 7, 2026, 11:00\u202FPM"),
                    QStringLiteral("This evening \u00B7 Mar 8, 2026, 6:00\u202FPM"),
                    QStringLiteral("Tomorrow \u00B7 Mar 8, 2026, 8:00\u202FAM"),
                    QStringLiteral("This weekend \u00B7 Mar 14, 2026, 8:00\u202FAM"),
                    QStringLiteral("Next week \u00B7 Mar 9, 2026, 8:00\u202FAM")},
                   SnoozePreset::thisEvening,
                   {2026, 3, 8, 18, 0}},
        // Tuesday 10 March, 09:30 EDT.
        MomentCase{"tuesdayMorning",
                   Date::fromReferenceSeconds(794842200),
                   {QStringLiteral("Later today \u00B7 Mar 10, 2026, 12:30\u202FPM"),
                    QStringLiteral("This evening \u00B7 Mar 10, 2026, 6:00\u202FPM"),
                    QStringLiteral("Tomorrow \u00B7 Mar 11, 2026, 8:00\u202FAM"),
                    QStringLiteral("This weekend \u00B7 Mar 14, 2026, 8:00\u202FAM"),
                    QStringLiteral("Next week \u00B7 Mar 16, 2026, 8:00\u202FAM")},
                   SnoozePreset::laterToday,
                   {2026, 3, 10, 12, 30}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RowMenus, FollowUpAndTheBulkSnoozeUseThePresetsToo)
{
    now = springForwardEve;
    showMessages(4);
    const QString first = pane->model().message(0)->id;
    choose(0, {QStringLiteral("Remind me to follow up"), QStringLiteral("Tomorrow")});
    ASSERT_EQ(store.followUps().size(), 1);
    EXPECT_EQ(store.followUps().first().messageId, first);
    EXPECT_EQ(store.followUps().first().dueDate, newYork({2026, 3, 8, 8, 0}));
    EXPECT_EQ(current(first).snoozeUntil, std::nullopt);

    QStringList chosen;
    for (int row = 1; row <= 3; ++row)
        chosen.append(pane->model().message(row)->id);
    store.setMultiSelectedIds({chosen.begin(), chosen.end()});
    pane->refresh();
    choose(1, {QStringLiteral("Snooze 3"), QStringLiteral("Next week")});
    for (const QString &id : chosen)
        EXPECT_EQ(current(id).snoozeUntil, newYork({2026, 3, 9, 8, 0})) << id.toStdString();
    EXPECT_EQ(current(first).snoozeUntil, std::nullopt);
}

TEST(SnoozeMenuButtons, ChoosingAnItemHandsOverExactlyThatPreset)
{
    QMenu menu;
    QList<SnoozePreset> picked;
    const Calendar calendar(QStringLiteral("en_US"), QStringLiteral("America/New_York"));
    SnoozeMenuButtons::add(menu, &menu, springForwardEve, calendar, [&](SnoozePreset p) { picked.append(p); });
    ASSERT_EQ(menu.actions().size(), 5);
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(picked, QList<SnoozePreset>{SnoozePreset::thisWeekend});
}

} // namespace snooze_menu_buttons_test
