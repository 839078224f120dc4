#pragma once

// The one place toasts appear: a capsule at the bottom centre of the window with a symbol, the
// sentence, an optional action (Undo) and a close button. It draws the centre's current toast and
// hands both buttons back to the centre; showing, timing and replacing toasts are the centre's.

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QFrame;

namespace tavix {

class ToastCenter;
struct ToastItem;

class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    // Lies over `host`, in front of its other children, and follows its size.
    ToastOverlay(ToastCenter &center, QWidget *host);

    QLabel *symbolLabel() const { return m_symbol; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *actionButton() const { return m_action; }
    QPushButton *closeButton() const { return m_close; }
    // True while a toast is drawn or entering; false once it has left.
    bool isShowingToast() const { return m_showing; }

    // Shown only with a toast to draw: whoever shows it without one (the overlay host restacking its
    // layers) would otherwise leave an empty capsule over the window, drawn with every frame.
    void setVisible(bool visible) override;

    static constexpr int maximumMessageWidth = 420;
    static constexpr int bottomPadding = 26;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void applyColours(const ToastItem &toast);
    void placeAtRest();
    QPoint restingPosition() const;
    void animate(bool entering);

    ToastCenter &m_center;
    QPointer<QWidget> m_host;
    QLabel *m_symbol;
    QLabel *m_message;
    QFrame *m_divider;
    QPushButton *m_action;
    QPushButton *m_close;
    QGraphicsOpacityEffect *m_opacity;
    QPropertyAnimation *m_move;
    QPropertyAnimation *m_fade;
    bool m_showing = false;
};

} // namespace tavix
