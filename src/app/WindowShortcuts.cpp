#include "app/WindowShortcuts.h"

#include "app/MailListKeyRouter.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

#include <optional>

namespace tavix::WindowShortcuts {

namespace {

struct Known {
    const char *group;
    const char *description;
    const char *command;                       // the menu command's object name; none for a key alone
    std::optional<MailListKeyAction> listKeys; // list keys that give the same command
    const char *alsoKeys = nullptr;            // keys handled without a command (portable text)
};

// Reference order. "Command" of the desktop the labels were first written for is Ctrl here.
const Known known[] = {
    {"General", "New message", "New Message", std::nullopt},
    {"General", "Command palette", "Command Palette", std::nullopt},
    {"General", "Settings", "Settings\u2026", std::nullopt},
    {"General", "Toggle sidebar", "Toggle Sidebar", std::nullopt},
    {"General", "Quit", "Quit", std::nullopt},
    // The message list takes J and K itself, as typed letters.
    {"Navigation", "Next message", "Next Message", MailListKeyAction::selectNext, "J"},
    {"Navigation", "Previous message", "Previous Message", MailListKeyAction::selectPrevious, "K"},
    {"Navigation", "Standard view", "Standard View", std::nullopt},
    {"Navigation", "Inbox cluster view", "Inbox Cluster View", std::nullopt},
    {"Message", "Reply", "Reply", std::nullopt},
    {"Message", "Reply all", "Reply All", std::nullopt},
    {"Message", "Forward", "Forward", std::nullopt},
    {"Message", "Archive", "Archive", std::nullopt},
    {"Message", "Delete", "Delete", MailListKeyAction::deleteSelection},
    {"Message", "Mark read/unread", "Mark Read/Unread", std::nullopt},
    {"Message", "Star/unstar", "Star/Unstar", std::nullopt},
    {"Message", "Print", "Print\u2026", std::nullopt},
    {"Message", "Select all (list or message text)", "Select All Visible", MailListKeyAction::selectAllVisible},
    {"Message", "Clear selection", "Clear Selection", std::nullopt},
    // Every overlay pane of the window closes on Escape; it is no menu command.
    {"Panes", "Close any open pane", nullptr, std::nullopt, "Esc"},
};

QList<QKeySequence> unique(const QList<QKeySequence> &keys)
{
    QList<QKeySequence> kept;
    for (const QKeySequence &sequence : keys)
        if (!sequence.isEmpty() && !kept.contains(sequence))
            kept.append(sequence);
    return kept;
}

void addEntry(QList<KeyboardShortcutGroup> &groups, const QString &group, KeyboardShortcutEntry entry)
{
    for (KeyboardShortcutGroup &existing : groups) {
        if (existing.title == group) {
            existing.entries.append(std::move(entry));
            return;
        }
    }
    groups.append({group, {std::move(entry)}});
}

QString plainTitle(QString title)
{
    title.remove(QLatin1Char('&'));
    if (title.endsWith(QChar(0x2026)))
        title.chop(1);
    return title;
}

} // namespace

QList<KeyboardShortcutGroup> groups(const QMenuBar &menus)
{
    QList<KeyboardShortcutGroup> listed;
    QSet<const QAction *> covered;
    for (const Known &item : known) {
        QList<QKeySequence> keys;
        if (item.command) {
            if (const QAction *command = menus.findChild<QAction *>(QString::fromUtf8(item.command))) {
                keys = command->shortcuts();
                covered.insert(command);
            }
        }
        if (item.listKeys)
            keys += MailListKeyRouter::keys(*item.listKeys);
        if (item.alsoKeys)
            keys.append(QKeySequence(QString::fromLatin1(item.alsoKeys), QKeySequence::PortableText));
        keys = unique(keys);
        if (!keys.isEmpty())
            addEntry(listed, QString::fromUtf8(item.group), {QString::fromUtf8(item.description), keys});
    }
    for (const QAction *menuAction : menus.actions()) {
        const QMenu *menu = menuAction->menu();
        if (!menu)
            continue;
        for (const QAction *command : menu->actions()) {
            if (covered.contains(command) || command->isSeparator() || unique(command->shortcuts()).isEmpty())
                continue;
            addEntry(listed, plainTitle(menu->title()), {plainTitle(command->text()), unique(command->shortcuts())});
        }
    }
    return listed;
}

} // namespace tavix::WindowShortcuts
