#pragma once

// A window of its own for one message, named by its id: the reading panel while the store holds
// a message with that id, "Message unavailable" while it does not. It follows the store, so it
// shows the message's current state and notices when it goes (and when it comes back), and it
// takes its colours from the appearance setting.

#include <QWidget>

#include <optional>

class QStackedLayout;

namespace tavix {

class MailStore;
class MessageDetailPanel;
class TavixEmptyState;

class MessageWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 760;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 480;

    MessageWindowView(MailStore &store, std::optional<QString> messageId, QWidget *parent = nullptr);

    const std::optional<QString> &messageId() const { return m_messageId; }
    MessageDetailPanel *panel() const { return m_panel; }
    TavixEmptyState *unavailableState() const { return m_unavailable; }
    bool showsMessage() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void applyAppearance();

    MailStore &m_store;
    std::optional<QString> m_messageId;
    QStackedLayout *m_layers = nullptr;
    MessageDetailPanel *m_panel = nullptr;
    TavixEmptyState *m_unavailable = nullptr;
    bool m_dark = false;
};

} // namespace tavix
