#include "views/settings/KeyboardShortcutsReference.h"

#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tavix {

namespace {

// The keys of one line on an `elevated` plate, 8 points of space beside and 3 above and below.
class KeysPlate : public QLabel {
public:
    KeysPlate(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        setObjectName(QStringLiteral("shortcutKeys"));
        setTextFormat(Qt::PlainText);
        setContentsMargins(8, 3, 8, 3);
        setFont(systemFont(12, QFont::Medium));
        setTextColour(this, ViewEnvironment::palette(parent).subtext);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(ViewEnvironment::palette(this).elevated, 0.6));
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

QString KeyboardShortcutsReference::keysText(const QList<QKeySequence> &keys)
{
    QStringList spelled;
    for (const QKeySequence &sequence : keys) {
        QString text = sequence.toString(QKeySequence::NativeText);
        // Arrows read better as what is printed on the key.
        text.replace(QStringLiteral("Down"), QStringLiteral("\u2193"));
        text.replace(QStringLiteral("Up"), QStringLiteral("\u2191"));
        spelled.append(text);
    }
    return spelled.join(QStringLiteral(" / "));
}

KeyboardShortcutsReference::KeyboardShortcutsReference(QList<KeyboardShortcutGroup> groups, QWidget *parent)
    : QWidget(parent), m_groups(std::move(groups))
{
    setObjectName(QStringLiteral("keyboardShortcuts"));
    const ThemePalette &palette = ViewEnvironment::palette(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    for (const KeyboardShortcutGroup &group : m_groups) {
        auto *lines = new QVBoxLayout;
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        QLabel *title = textLabel(group.title, systemFont(12, QFont::DemiBold), palette.subtext, this);
        title->setObjectName(QStringLiteral("shortcutGroup"));
        lines->addWidget(title);
        for (const KeyboardShortcutEntry &entry : group.entries) {
            auto *line = new QHBoxLayout;
            line->setContentsMargins(0, 0, 0, 0);
            QLabel *description = textLabel(entry.description, systemFont(13, QFont::Normal), palette.text, this);
            description->setObjectName(QStringLiteral("shortcutDescription"));
            line->addWidget(description, 0, Qt::AlignVCenter);
            line->addStretch(1);
            line->addWidget(new KeysPlate(keysText(entry.keys), this), 0, Qt::AlignVCenter);
            lines->addLayout(line);
        }
        column->addLayout(lines);
    }
}

QList<KeyboardShortcutsReference::Line> KeyboardShortcutsReference::lines() const
{
    QList<Line> shown;
    for (const KeyboardShortcutGroup &group : m_groups)
        for (const KeyboardShortcutEntry &entry : group.entries)
            shown.append({group.title, entry.description, keysText(entry.keys)});
    return shown;
}

} // namespace tavix
