#pragma once

// The panes that sit over a main window (the browser, notes, Ask-inbox, the agenda, PDF markup,
// the toasts and the command palette) share one host. Whatever order they open in, they stay
// stacked in one fixed order; each one that fills the window follows its size; Escape goes to the
// topmost pane that answers it, before any of the window's own shortcuts; and panes fade in and out
// through a grabbed picture of themselves, so no opacity effect ever lies on an ancestor of a web
// view (which would stop it drawing).

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QLabel;
class QVariantAnimation;
class QWidget;

namespace tavix {

// Back to front. The agenda shares the Ask-inbox's place and is declared after it, so it is above.
enum class OverlayLayer : int {
    browser = 100,
    notes = 150,
    askInbox = 160,
    agenda = 161,
    pdf = 170,
    toasts = 200,
    palette = 300,
};

class OverlayHost : public QObject {
    Q_OBJECT
public:
    struct Presentation {
        OverlayLayer layer = OverlayLayer::browser;
        // Called on Escape while this is the topmost pane with a handler; whether it took the key.
        std::function<bool()> escape{};
        // Zero shows and hides at once.
        std::chrono::milliseconds fade{0};
        // A pane that places itself (the toasts) keeps its own geometry.
        bool fillsArea = true;
        // Whether the mail list's keys stay off while the pane is shown.
        bool blocksListKeys = true;
    };

    // Hosts panes over `area`, the window's content; goes with it.
    explicit OverlayHost(QWidget *area);
    ~OverlayHost() override;

    // The host over the window that holds `widget`, if it has one.
    static OverlayHost *of(const QWidget *widget);

    QWidget *area() const { return m_area; }

    // Makes `pane` a child of the area, stacked by its layer, and shows it. Presenting a pane that is
    // shown, or on its way out, only updates how it is presented.
    void present(QWidget *pane, const Presentation &how);
    // Hides the pane, after its fade. It stays its owner's: nothing is deleted here. `dismissed`
    // follows once it is hidden.
    void dismiss(QWidget *pane);

    bool isPresented(const QWidget *pane) const;
    bool isPresented(OverlayLayer layer) const;
    bool blocksListNavigation() const;
    // The frontmost presented pane, or null.
    QWidget *topmost() const;
    // Whether a fade is running (tests wait for the end).
    bool isFading() const { return !m_fades.isEmpty(); }

Q_SIGNALS:
    void presentationChanged();
    void dismissed(QWidget *pane);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> pane;
        Presentation how;
        bool leaving = false;
        // Where the keyboard was before the pane came, to go back to when it leaves.
        QPointer<QWidget> focusBefore;
    };
    struct Fade {
        QPointer<QLabel> picture;
        QPointer<QVariantAnimation> animation;
        // The effect the host put on the pane itself; a pane's own effect is never the host's.
        QPointer<QObject> effect;
    };

    void restack();
    void fill(QWidget *pane) const;
    void startFade(QWidget *pane, bool entering);
    void endFade(QWidget *pane);
    const Entry *topmostWithEscape() const;
    void forget(QWidget *pane);
    // A leaving pane takes no more keys or clicks while it fades.
    void release(Entry &entry);

    QPointer<QWidget> m_area;
    QList<Entry> m_entries;
    QHash<QWidget *, Fade> m_fades;
    // The Escape press the topmost pane declined, which then travels on to the focused control.
    const QEvent *m_declined = nullptr;
};

} // namespace tavix
