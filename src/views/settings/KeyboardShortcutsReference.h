#pragma once

// The Shortcuts page's read-only table of the main window's keyboard shortcuts, in titled groups.
// It binds no key itself: the window hands it the keys its commands and key handlers really use,
// so the table cannot tell of a key the window does not have.

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>

namespace tavix {

struct KeyboardShortcutEntry {
    QString description;
    QList<QKeySequence> keys; // each a way to give the command, in the order shown
    friend bool operator==(const KeyboardShortcutEntry &, const KeyboardShortcutEntry &) = default;
};

struct KeyboardShortcutGroup {
    QString title;
    QList<KeyboardShortcutEntry> entries;
    friend bool operator==(const KeyboardShortcutGroup &, const KeyboardShortcutGroup &) = default;
};

class KeyboardShortcutsReference : public QWidget {
    Q_OBJECT
public:
    explicit KeyboardShortcutsReference(QList<KeyboardShortcutGroup> groups, QWidget *parent = nullptr);

    // How a list of key sequences reads in the table: each as the desktop spells it ("Ctrl+N"), with
    // arrows as arrows, joined by " / ".
    static QString keysText(const QList<QKeySequence> &keys);

    const QList<KeyboardShortcutGroup> &groups() const { return m_groups; }
    // The lines on show, as (group title, description, keys text), top to bottom.
    struct Line {
        QString group;
        QString description;
        QString keys;
        friend bool operator==(const Line &, const Line &) = default;
    };
    QList<Line> lines() const;

private:
    QList<KeyboardShortcutGroup> m_groups;
};

} // namespace tavix
