#pragma once

// The review panel's place over the reading pane: a layer over the whole host, there only while the
// shared review controller says the panel is open, whose column comes in from the host's trailing
// edge with a fade and leaves the same way. The host may show a web view beneath; no opacity effect
// is ever set here: the moving panel is a picture of it, drawn with the fade, and the live panel
// takes its place once it rests.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tavix {

class MailStore;
class TarnBotController;
class TarnBotPanel;

class TarnBotReadingOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 200;

    // Lays itself over `host` and follows `controller`.
    TarnBotReadingOverlay(MailStore &store, TarnBotController &controller, QWidget *host);

    TarnBotPanel *panel() const { return m_panel; }
    // Where the layer rests while open, in the host's coordinates: the whole host.
    QRect openGeometry() const;
    // Where the panel's column rests while open, in the host's coordinates.
    QRect columnGeometry() const;
    bool isAnimating() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool presented);
    void settle();

    QPointer<QWidget> m_host;
    TarnBotPanel *m_panel;
    QVariantAnimation *m_animation;
    QPixmap m_picture; // the panel while it moves
    double m_progress = 0; // 0 gone, 1 in place
    bool m_presented = false;
};

} // namespace tavix
