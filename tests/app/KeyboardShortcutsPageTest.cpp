// The settings' Shortcuts page opened from the main window by its keys: every key the window's
// menu commands and list keys give stands in the table, and nothing else does.
#include "app/MainWindow.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "KeptSettings.h"

#include "app/MailListKeyRouter.h"
#include "services/store/MailStore.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/KeyboardShortcutsReference.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTest>

namespace keyboard_shortcuts_page_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;

namespace {

void press(QWidget *in, const QString &name)
{
    auto *button = in->findChild<QAbstractButton *>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 5000)) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

struct Line {
    QString group;
    QString description;
    QString keys;
    friend bool operator==(const Line &, const Line &) = default;
    friend void PrintTo(const Line &line, std::ostream *out)
    {
        *out << line.group.toStdString() << " | " << line.description.toStdString() << " | " << line.keys.toStdString();
    }
};

// The table as drawn: group titles, descriptions and key plates in screen order.
QList<Line> shownLines(const KeyboardShortcutsReference &table)
{
    QList<QLabel *> labels = table.findChildren<QLabel *>();
    std::sort(labels.begin(), labels.end(), [](const QLabel *a, const QLabel *b) {
        // By the middle of each label: a line's description and key plate share it.
        const QPoint pa = a->mapTo(a->window(), a->rect().center()), pb = b->mapTo(b->window(), b->rect().center());
        return std::abs(pa.y() - pb.y()) > 2 ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QList<Line> lines;
    QString group;
    for (const QLabel *label : labels) {
        if (label->objectName() == QLatin1String("shortcutGroup"))
            group = label->text();
        else if (label->objectName() == QLatin1String("shortcutDescription"))
            lines.append({group, label->text(), QString()});
        else if (label->objectName() == QLatin1String("shortcutKeys") && !lines.isEmpty())
            lines.last().keys = label->text();
    }
    return lines;
}

} // namespace

TEST(KeyboardShortcutsPage, ListsEveryKeyTheWindowHasAndNoOther)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Comma,
                    Qt::ControlModifier);
    AppSettingsSheet *sheet = window.settingsSheet();
    ASSERT_NE(sheet, nullptr);
    press(sheet, QStringLiteral("page-shortcuts"));
    EXPECT_EQ(sheet->sectionTitles(), QStringList{QStringLiteral("Keyboard shortcuts")});
    auto *table = sheet->findChild<KeyboardShortcutsReference *>();
    ASSERT_NE(table, nullptr);
    const QList<Line> lines = shownLines(*table);

    // Every key sequence of a menu command is on the page, and every key shown is one the
    // window's commands or list keys really give.
    QSet<QString> windowKeys;
    for (const QAction *menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (const QAction *command : menu->menu()->actions())
            for (const QKeySequence &keys : command->shortcuts())
                windowKeys.insert(KeyboardShortcutsReference::keysText({keys}));
    }
    for (const MailListKeyAction action : {MailListKeyAction::deleteSelection, MailListKeyAction::selectPrevious,
                                           MailListKeyAction::selectNext, MailListKeyAction::selectAllVisible})
        for (const QKeySequence &keys : MailListKeyRouter::keys(action))
            windowKeys.insert(KeyboardShortcutsReference::keysText({keys}));
    // Keys the list and the panes take without a command: J and K in the list, Escape in a pane.
    for (const QString &typed : {QStringLiteral("J"), QStringLiteral("K"), QStringLiteral("Esc")})
        windowKeys.insert(typed);
    QSet<QString> shownKeys;
    for (const Line &line : lines)
        for (const QString &keys : line.keys.split(QStringLiteral(" / ")))
            shownKeys.insert(keys);
    EXPECT_EQ(shownKeys, windowKeys);

    // The commands keep their reference names and groups, in order; Escape stands under Message
    // and under Panes, and Ctrl+K and Shift+Ctrl+K are different lines.
    const auto keys = [](QKeySequence sequence) { return KeyboardShortcutsReference::keysText({sequence}); };
    EXPECT_THAT(lines, Contains(Line{"General", "New message", keys(QKeySequence(Qt::CTRL | Qt::Key_N))}));
    EXPECT_THAT(lines, Contains(Line{"General", "Command palette", keys(QKeySequence(Qt::CTRL | Qt::Key_K))}));
    EXPECT_THAT(lines, Contains(Line{"Navigation", "Inbox cluster view", keys(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_K))}));
    EXPECT_THAT(lines, Contains(Line{"Navigation", "Next message", QStringLiteral("\u2193 / J")}));
    EXPECT_THAT(lines, Contains(Line{"Navigation", "Previous message", QStringLiteral("\u2191 / K")}));
    EXPECT_THAT(lines, Contains(Line{"Panes", "Close any open pane", QStringLiteral("Esc")}));
    EXPECT_THAT(lines, Contains(Line{"General", "Quit", keys(QKeySequence(Qt::CTRL | Qt::Key_Q))}));
    EXPECT_THAT(lines, Contains(Line{"Message", "Clear selection", QStringLiteral("Esc")}));
    EXPECT_THAT(lines, Contains(Line{"Message", "Print", keys(QKeySequence(Qt::CTRL | Qt::Key_P))}));
    QStringList groups;
    for (const Line &line : lines)
        if (!groups.contains(line.group))
            groups.append(line.group);
    EXPECT_EQ(groups, (QStringList{"General", "Navigation", "Message", "Panes"}));
    EXPECT_EQ(lines, [&] {
        QList<Line> expected;
        for (const KeyboardShortcutGroup &group : window.keyboardShortcuts())
            for (const KeyboardShortcutEntry &entry : group.entries)
                expected.append({group.title, entry.description, KeyboardShortcutsReference::keysText(entry.keys)});
        return expected;
    }());
}

TEST(KeyboardShortcutsPage, SavesScreenshotsInBothAppearances)
{
    const KeptSettings kept{appearanceSetting, layoutModeSetting};
    MailStore store;
    store.enableDemoMode();
    MainWindow window(store);
    window.show();
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        store.openAppSettings();
        AppSettingsSheet *sheet = window.settingsSheet();
        ASSERT_NE(sheet, nullptr);
        press(sheet, QStringLiteral("page-shortcuts"));
        sheet->resize(620, 900);
        QTest::qWait(100);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-shortcuts-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(sheet)));
        press(sheet, QStringLiteral("doneButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.settingsSheet(); }, 2000));
    }
}

} // namespace keyboard_shortcuts_page_test
