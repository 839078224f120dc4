#pragma once

// The controls the preference cards are built from: a switch with its label, a pop-up picker with
// its label beside it, captions, dividers and columns. Colours come from the palette of the window
// they are shown in.

#include <QCheckBox>
#include <QComboBox>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <utility>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tavix {

// A column aligned to the leading edge with its own spacing; its layout is a QVBoxLayout.
QWidget *settingsColumn(QWidget *parent, int spacing);
QVBoxLayout *columnLayout(QWidget *column);
// A row of items centred vertically, `spacing` apart, ending in a stretch added by the caller.
QHBoxLayout *settingsRow(int spacing);

// A switch named `objectName` with the text as its label.
QCheckBox *settingsToggle(const QString &objectName, const QString &text, bool on, QWidget *parent);

// A labelled pop-up picker: the label, then the menu of the given (title, value) options.
class SettingsPicker : public QWidget {
    Q_OBJECT
public:
    SettingsPicker(const QString &objectName, const QString &label, const QList<std::pair<QString, QVariant>> &options,
                   QWidget *parent);
    QComboBox *menu() const { return m_menu; }
    // Shows the option of that value; a value no option has leaves no option chosen.
    void select(const QVariant &value);
    QVariant value() const { return m_menu->currentData(); }

Q_SIGNALS:
    // Only for a choice the user made.
    void chosen(const QVariant &value);

private:
    QComboBox *m_menu;
};

// Wrapping text in a font and palette role, for the cards' captions and notes.
QLabel *settingsCaption(const QString &text, double points, QWidget *parent);
QLabel *settingsText(const QString &text, const QFont &font, const QColor &colour, QWidget *parent);
// A one-point horizontal line in the palette's border colour.
QWidget *settingsDivider(QWidget *parent);

} // namespace tavix
