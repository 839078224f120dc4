#pragma once

// The inbox review's toolbar button: its face is the review mark, which throbs while a review
// runs, wears its rays when the last review found something, and glows while the panel is open. A
// click (on mouse-down) opens or closes the panel. The button also starts the quiet review after
// syncs: when it comes on screen and each time a sync ends it asks the controller for one.

#include "views/kit/InstantButton.h"

namespace tavix {

class MailStore;
class TarnBotController;
class TarnBotMark;

class TarnBotHotButton : public InstantButton {
    Q_OBJECT
public:
    static constexpr double markSize = 30;

    TarnBotHotButton(MailStore &store, TarnBotController &controller, QWidget *parent = nullptr);

    TarnBotMark *mark() const { return m_mark; }
    // The tool tip for the controller's present state.
    QString helpText() const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void followSyncing();

    MailStore &m_store;
    TarnBotController &m_controller;
    TarnBotMark *m_mark;
    bool m_wasSyncing = false;
};

} // namespace tavix
