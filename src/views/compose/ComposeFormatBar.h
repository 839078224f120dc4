#pragma once

// The row of formatting buttons above the compose editor, and at its end the draft's "Plain text"
// switch. The buttons forward to the format controller and show its bold, italic and underline
// states; while the draft is plain text only they are disabled and the controller's formatting is off.

#include <QToolButton>
#include <QWidget>

#include <functional>

class QCheckBox;

namespace tavix {

class ComposeFormatController;
class MailStore;

// One square formatting button: a symbol, drawn in the accent colour on a tinted background while
// its state is on.
class ComposeFormatButton : public QToolButton {
    Q_OBJECT
public:
    ComposeFormatButton(const QString &symbol, const QString &help, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    bool m_active = false;
};

class ComposeFormatBar : public QWidget {
    Q_OBJECT
public:
    ComposeFormatBar(MailStore &store, ComposeFormatController &controller, QWidget *parent = nullptr);

    // The button with this symbol ("bold", "list.number" …), for the window's tests.
    ComposeFormatButton *button(const QString &symbol) const;
    QCheckBox *plainTextSwitch() const { return m_plainText; }

private:
    void refresh();
    void refreshActive();

    MailStore &m_store;
    ComposeFormatController &m_controller;
    QList<ComposeFormatButton *> m_buttons;
    QCheckBox *m_plainText;
};

} // namespace tavix
