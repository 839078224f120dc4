#pragma once

// One message of a conversation in the reading panel: a divider above every part but the first,
// the header card (outlined for the open message, with a draft's own Edit and Send), the
// attachments and, once it may load, the body. It draws the store's current copy of its message,
// and the copy it was given once the store no longer holds it.

#include "core/model/MailModels.h"
#include "views/reading/MessageBodyView.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tavix {

class MailStore;
class MessageHeaderCard;
class OpenMessageFind;
class TavixToolbarButton;

class ConversationPartView : public QWidget {
    Q_OBJECT
public:
    struct Role {
        bool isHighlighted = false;
        bool showDivider = false;
        bool loadBody = false;
        // Given only to the open message's part, so a find searches the open message alone.
        OpenMessageFind *find = nullptr;
        // Whether the store's attachment download walks this conversation, and whether it has
        // ended; where it does not, the part's own body download stands in for it.
        bool storeLoadCovers = false;
        bool storeLoadEnded = false;
        // Whether the part builds its header card now. A part far from the visible area stands a
        // plain card of about the same height in its place until it comes near; a card once
        // built stays.
        bool showCard = true;
    };

    ConversationPartView(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);

    // Takes the thread's copy of the message and the part's role, and draws what changed.
    void follow(const MailMessage &message, const Role &role);
    // Builds the header card in place of its stand-in, as the part comes near the visible area.
    void showCard();

    // A body view lent by the panel, warm from the messages it showed before, so that a part
    // starts no web view of its own: the panel's own body for the open message, a spare one for
    // the others. The part keeps it, hidden while it may not show its body, gives it back on
    // request and never deletes it.
    void lendBody(MessageBodyView *body);
    MessageBodyView *returnBody();
    MessageBodyView *lentBody() const { return m_body; }

    // The card and attachments are built again when it next follows its message, as after a change of palette;
    // the body keeps its view, which follows the palette itself.
    void restyle();

    const QString &messageId() const { return m_message.id; }
    MailMessage liveMessage() const;
    // Whether the message has something to show as a body, loaded or on its way.
    static bool showsOwnBody(const MailMessage &live);

    // None while the part holds the card's stand-in.
    MessageHeaderCard *headerCard() const { return m_card; }
    // Present only while the part shows its body.
    MessageBodyView *body() const { return m_body && !m_body->isHidden() ? m_body : nullptr; }
    QWidget *divider() const { return m_divider; }
    QWidget *attachments() const { return m_attachments; }
    // The draft's own buttons, while the draft is not the selected message.
    TavixToolbarButton *draftButton(const QString &title) const;

private:
    void rebuildCard(const MailMessage &live);
    void standInForCard(const MailMessage &live);
    // The card, or its stand-in while there is none: what the attachments row goes under.
    QWidget *cardSlot() const;
    void rebuildAttachments(const MailMessage &live);
    void followBody(const MailMessage &live);
    void watchBody();

    MailStore &m_store;
    MailMessage m_message;
    Role m_role;
    // What the card was last built from, so an unrelated store change rebuilds nothing.
    std::optional<MailMessage> m_cardFrom;
    bool m_cardShowedDraftActions = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_divider = nullptr;
    MessageHeaderCard *m_card = nullptr;
    QWidget *m_cardStandIn = nullptr;
    QWidget *m_attachments = nullptr;
    QString m_attachmentsKey;
    MessageBodyView *m_body = nullptr;
    QMetaObject::Connection m_bodyEnded;
};

} // namespace tavix
