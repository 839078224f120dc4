#pragma once

// The buttons of the settings window and the first-run flow: a plain text button, a bordered one
// and the prominent one filled with the accent. Colours are read from the palette at every paint,
// so a button follows the appearance without being rebuilt.

#include "theme/ThemePalette.h"

#include <QAbstractButton>

namespace tavix {

class SettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { plain, bordered, prominent };

    SettingsButton(const QString &title, Look look, QWidget *parent = nullptr);

    // Drawn before the title.
    void setSymbol(const QString &symbol);
    void setLabelFont(const QFont &font);
    // The button grows with its row up to this width; without one it keeps its label's width.
    void setMaximumLabelWidth(int width);
    void setVerticalPadding(int padding);
    // The palette colour of a plain button's label (`text` unless set).
    void setTextRole(QColor ThemePalette::*role);
    // The palette colour a prominent button is filled with (`accent` unless set).
    void setFillRole(QColor ThemePalette::*role);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QString m_symbol;
    QFont m_font;
    int m_verticalPadding = 5;
    QColor ThemePalette::*m_textRole = &ThemePalette::text;
    QColor ThemePalette::*m_fillRole = &ThemePalette::accentFill;
};

// The red trash button of an editor's card (a rule, a template): 22 points square, darker while
// pressed. `objectName` is what tests and screen readers find it by.
class SettingsDeleteButton : public QAbstractButton {
    Q_OBJECT
public:
    SettingsDeleteButton(const QString &objectName, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tavix
