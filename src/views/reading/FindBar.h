/*
 * Declares a widget that shows the state of a find controller it does not own and passes the
 * user's input to it.
 */
#pragma once

// The bar the reading panel shows while the find controller is presented.

#include <QWidget>
class QLabel;
class QLineEdit;
namespace tavix {
class OpenMessageFind;
class InstantButton;
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(OpenMessageFind &find, QWidget *parent = nullptr);
    ~FindBar() override;

    QLineEdit *field() const { return m_field; }
    QLabel *status() const { return m_status; }
    InstantButton *previousButton() const { return m_previous; }
    InstantButton *nextButton() const { return m_next; }
    InstantButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    // Not owned; the buttons' actions and refresh() use it for as long as the bar lives.
    OpenMessageFind &m_find;
    QLineEdit *m_field = nullptr;
    QLabel *m_status = nullptr;
    InstantButton *m_previous = nullptr;
    InstantButton *m_next = nullptr;
    InstantButton *m_close = nullptr;
    // The controller's focus tick when refresh() last compared it; a different value there means
    // the field should take the focus.
    int m_seenFocusTick = 0;
};
} // namespace tavix
