#pragma once

// One open message with everything around it: the action bar, the find bar, and a scrolling
// column with the subject, the assistant chips and the unsubscribe offer, the header card with its addresses, the
// attachments and the body; or, when the message's thread holds more, the whole conversation, one
// part per message. It keeps no mail of its own: its host hands it the store's current copy of
// the message on every change.

#include "core/model/MailModels.h"
#include "views/reading/MessageChips.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavix {

class FindBar;
class MailStore;
class MessageActionBar;
class MessageBodyView;
class OpenMessageFind;
class ScrollToTopButton;

// Shown while a message's attachment records are still on their way, or, once the download has
// ended without them, saying that they could not be loaded.
class ConversationPartView;

class AttachmentLoadingRow : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, failed };
    AttachmentLoadingRow(State state, QWidget *parent = nullptr);
    State state() const { return m_state; }

private:
    State m_state;
};

class MessageDetailPanel : public QWidget {
    Q_OBJECT
public:
    // Beyond this many points of scrolling the button back to the top shows.
    static constexpr int scrollTopThreshold = 250;
    // The rest of a conversation waits this long after its open message, so that the open
    // message's body starts first and passing quickly through mail starts no other bodies.
    static constexpr int revealDelayMs = 40;
    // In a conversation the rest also waits for the open message's document to show its first
    // frame, checked this often, for up to revealFrameWaitMs: the engine draws the documents of
    // one panel one after another, so the others would hold the open one back.
    static constexpr int revealCheckMs = 15;
    static constexpr int revealFrameWaitMs = 1000;
    // Bodies kept aside for the next parts that need one, beyond those on show. Each holds a web
    // view, whose page and render process are dear to make and cheap to load again.
    static constexpr int spareBodyLimit = 8;
    // What a part's body is reckoned to add to it before its document has measured itself, when
    // working out which parts lie near the visible area.
    static constexpr int estimatedBodyHeight = 300;

    explicit MessageDetailPanel(MailStore &store, QWidget *parent = nullptr);
    ~MessageDetailPanel() override;

    void setMessage(const MailMessage &message);
    const std::optional<MailMessage> &message() const { return m_message; }
    // Redraws the parts that depend on the store's attachment download.
    void refreshAttachments();
    // Builds the shown message's parts again, as after a change of palette.
    void redraw();

    OpenMessageFind &find() const { return *m_find; }
    MessageActionBar *actionBar() const { return m_actionBar; }
    FindBar *findBar() const { return m_findBar; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ScrollToTopButton *scrollToTopButton() const { return m_scrollTop; }
    bool showsScrollTop() const { return m_showScrollTop; }
    // The open message's body: the single message's, or its part's in a conversation (none
    // while that part shows no body).
    MessageBodyView *body() const;
    MessageChips *chips() const { return m_chips; }
    // The parts of the conversation on show, newest first; empty for a single message.
    QList<ConversationPartView *> conversationParts() const;
    // The id whose whole conversation may load its bodies; empty until the reveal.
    const QString &revealedThreadId() const { return m_revealedThreadId; }
    // Body views set aside, ready to be lent to the next parts that show a body.
    int spareBodies() const { return int(m_spareBodies.size()); }
    // Readies the open message's body view before the first message is opened.
    void warmUp();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildHeader();
    void rebuildAttachments();
    // Lays the message out alone or as its conversation, as its thread now stands.
    void layOutContent(bool messageChanged);
    void layOutContentOnce(bool messageChanged);
    void startReveal();
    // Marks the parts that lie in or near the visible area as ones that may load their bodies;
    // true when any was new.
    bool markPartsNearView();
    // Builds the header cards of the parts that lie in or near the visible area.
    void showCardsNearView();
    void scheduleViewCheck();
    MessageBodyView *borrowBody();
    void takeBodyBack(ConversationPartView *part);
    void dropPart(ConversationPartView *part);
    void followFind();
    void updateScrollTop(bool visible);
    void scrollToTop(bool animated);
    void placeOverlays();

    MailStore &m_store;
    std::optional<MailMessage> m_message;
    OpenMessageFind *m_find = nullptr;
    MessageActionBar *m_actionBar = nullptr;
    QWidget *m_findHost = nullptr;
    FindBar *m_findBar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_header = nullptr;
    // The assistant chips of the shown message; made anew for each message, kept across redraws.
    QPointer<MessageChips> m_chips;
    QWidget *m_attachments = nullptr;
    // What the attachments row was built for, so a repeated change rebuilds nothing.
    QString m_attachmentsKey;
    MessageBodyView *m_body = nullptr;
    ScrollToTopButton *m_scrollTop = nullptr;
    QWidget *m_fade = nullptr;
    bool m_showScrollTop = false;
    int m_seenFocusTick = 0;
    // The thread of the shown message as last laid out, newest first.
    QList<MailMessage> m_conversation;
    QWidget *m_conversationBox = nullptr;
    QVBoxLayout *m_conversationColumn = nullptr;
    QHash<QString, ConversationPartView *> m_parts;
    QString m_revealedThreadId;
    QTimer m_reveal;
    QElapsedTimer m_revealClock;
    // The parts of the open conversation that came near the visible area after the reveal; each
    // keeps its body from then on, so scrolling back and forth loads nothing twice.
    QSet<QString> m_nearView;
    QTimer m_viewCheck;
    QList<MessageBodyView *> m_spareBodies;
    bool m_warmedUp = false;
    bool m_showingCards = false;
    bool m_layingOut = false;
    bool m_layOutAgain = false;
    bool m_layOutAgainForMessage = false;
};

} // namespace tavix
