#pragma once

// The reading pane of the main window: the message the store has selected, in a panel, or an
// empty state when none is open (or the selected one is gone).

#include <QWidget>

class QStackedLayout;

namespace tavix {

class MailStore;
class MessageDetailPanel;
class TarnBotReadingOverlay;
class TavixEmptyState;

class MessageDetailView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelMaxWidth = 780;

    explicit MessageDetailView(MailStore &store, QWidget *parent = nullptr);

    MessageDetailPanel *panel() const { return m_panel; }
    TavixEmptyState *emptyState() const { return m_empty; }
    TarnBotReadingOverlay *reviewOverlay() const { return m_reviewOverlay; }
    bool showsMessage() const;
    // Presents the open message's find bar; nothing while no message is open.
    void presentFind();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void rebuildEmptyState();
    void restyle();

    MailStore &m_store;
    QStackedLayout *m_layers = nullptr;
    QWidget *m_panelFrame = nullptr;
    MessageDetailPanel *m_panel = nullptr;
    TavixEmptyState *m_empty = nullptr;
    QString m_emptyKey;
    TarnBotReadingOverlay *m_reviewOverlay = nullptr;
};

} // namespace tavix
