#pragma once

// The drawn pieces of the account editor: the header's avatar and chips, the cards, the frame
// around each field, the error row, the sign-in status and the editor's buttons. They hold only
// what they draw; the editor decides every value.

#include "views/kit/InstantButton.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tavix::account_settings_parts {

// The round avatar of the header, redrawn when the edited name changes.
class HeaderAvatar : public QWidget {
public:
    HeaderAvatar(double diameter, QWidget *parent);
    void setLook(const QString &initials, const QColor &colour);
    const QString &initials() const { return m_initials; }
    const QColor &colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_diameter;
    QString m_initials;
    QColor m_colour;
};

// A symbol and a label on an accent capsule.
class HeaderChip : public QWidget {
public:
    explicit HeaderChip(QWidget *parent);
    void setLook(const QString &label, const QString &symbol);
    QString label() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_symbol;
    QLabel *m_label;
};

// A titled card with a symbol: `surface` in a 16-point rounded outline with a faint shadow.
class CardFrame : public QWidget {
public:
    CardFrame(const QString &title, const QString &symbol, QWidget *parent);
    QVBoxLayout *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_content;
};

// The rounded frame around one field; its outline lights while the watched widget has focus.
class FieldChrome : public QWidget {
public:
    FieldChrome(QWidget *field, QWidget *focusTarget, QWidget *parent);
    bool isLit() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_focusTarget;
};

// A plain multi-line field that grows from one to three lines; Return does not break a line,
// since an alias never holds one.
class GrowingTextField : public QPlainTextEdit {
public:
    GrowingTextField(const QString &placeholder, QWidget *parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int heightForLines() const;
};

// The sentence under the cards, in `danger` on a faint `danger` plate.
class ErrorRow : public QWidget {
public:
    explicit ErrorRow(QWidget *parent);
    void setSentence(const QString &sentence);
    QString sentence() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_text;
};

// The sign-in card's status row: a seal or a warning, a title and a detail line.
class SignInStatus : public QWidget {
public:
    explicit SignInStatus(QWidget *parent);
    void setLook(bool healthy, const QString &title, const QString &detail);
    QString title() const;
    QString detail() const;

protected:
    void paintEvent(QPaintEvent *) override {}

private:
    QLabel *m_badge;
    QLabel *m_title;
    QLabel *m_detail;
    bool m_healthy = false;
};

// The editor's buttons: each fires on mouse-down and draws its own look; the reconnect and save
// buttons turn a small spinner while their work runs.
class BusyButton : public InstantButton {
public:
    enum class Look { close, reconnect, save };
    BusyButton(Look look, QWidget *parent);
    void setContent(const QString &symbol, const QString &title);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setDimmed(bool dimmed);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;
    // The symbol before the title; none while the spinner turns in its place.
    QString shownSymbol() const;

    Look m_look;
    QString m_symbol;
    bool m_busy = false;
    bool m_dimmed = false;
    int m_spin = 0;
    QTimer m_spinner;
};

} // namespace tavix::account_settings_parts

namespace tavix::account_settings_parts {

// A band of `surface` at an opacity with an optional 1-point `border` line along its bottom or top.
class Band : public QWidget {
public:
    enum class Line { none, bottom, top };
    Band(double opacity, Line line, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity;
    Line m_line;
};

// Colours a text field from the palette: `text` for what is typed, `muted` for the placeholder,
// no fill of its own (its chrome draws one).
void colourField(QWidget *field, const QWidget *paletteSource);

} // namespace tavix::account_settings_parts
