/*
 * Stacks one message's divider, header card, attachments row and lent body in a single column.
 * follow() is the main entry: it stores the message and role, then updates each piece from the
 * store's current copy. Cards and attachment rows are rebuilt only when what they were built from
 * differs, the card by comparing messages and the row by a text key. The body view is borrowed
 * through lendBody() and stays hidden until a later follow() allows it. Replaced widgets are
 * hidden at once and deleted on a later turn of the event loop.
 */
#include "views/reading/ConversationPartView.h"

#include "core/text/MessagePreview.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/attachments/AttachmentListView.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageHeaderCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace tavix {

namespace {

// A hairline across the part, 4 points clear of what is above and below it.
class PartDivider : public QWidget {
public:
    explicit PartDivider(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("conversationDivider"));
        // 4 above, 1 for the line and 4 below, matching the rectangle painted at y = 4.
        setFixedHeight(9);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(0, 4, width(), 1), ViewEnvironment::palette(this).border);
    }
};

const MessageHeaderCard::Metrics cardMetrics{.avatarDiameter = 44, .senderPoints = 15, .addressPoints = 12};

// The pointer is taken by reference and nulled here, so the caller can build a replacement
// straight away while the old widget awaits deletion.
void discard(QWidget *&widget)
{
    // It may be handling the very press that changed the store, so it goes on the next turn.
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
    widget = nullptr;
}

} // namespace

ConversationPartView::ConversationPartView(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_message(message)
{
    setObjectName(QStringLiteral("conversationPart"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
}

MailMessage ConversationPartView::liveMessage() const
{
    return m_store.message(m_message.id).value_or(m_message);
}

// Attachments or HTML are enough even before the body has loaded. Plain text counts only once
// loaded, and only if it is neither empty nor a CSS artifact.
bool ConversationPartView::showsOwnBody(const MailMessage &live)
{
    if (live.hasAttachments)
        return true;
    if (live.bodyHTML && !live.bodyHTML.isEmpty())
        return true;
    const QString text = live.bodyText.value_or(QString());
    return live.bodyLoaded && !text.isEmpty() && !MessagePreview::isCSSArtifact(text);
}

void ConversationPartView::follow(const MailMessage &message, const Role &role)
{
    m_message = message;
    m_role = role;
    const MailMessage live = liveMessage();

    if (role.showDivider && !m_divider) {
        m_divider = new PartDivider(this);
        m_column->insertWidget(0, m_divider);
    } else if (!role.showDivider && m_divider) {
        discard(m_divider);
    }
    if (role.showCard || m_card)
        rebuildCard(live);
    else
        standInForCard(live);
    followBody(live);
    rebuildAttachments(live);
}

void ConversationPartView::restyle()
{
    // An empty m_cardFrom equals no message, which forces a rebuild at the next follow(). The old
    // card stays visible until then, whereas the attachments row goes at once.
    m_cardFrom.reset();
    discard(m_attachments);
    m_attachmentsKey.clear();
    if (m_divider)
        m_divider->update();
}

void ConversationPartView::showCard()
{
    if (m_card)
        return;
    m_role.showCard = true;
    rebuildCard(liveMessage());
}

QWidget *ConversationPartView::cardSlot() const
{
    return m_card ? static_cast<QWidget *>(m_card) : m_cardStandIn;
}

void ConversationPartView::standInForCard(const MailMessage &live)
{
    const int height = MessageHeaderCard::estimatedHeight(live, cardMetrics);
    if (!m_cardStandIn) {
        m_cardStandIn = new TavixCard(new QWidget, MessageHeaderCard::padding, this);
        m_cardStandIn->setObjectName(QStringLiteral("headerCardStandIn"));
        m_column->insertWidget(m_divider ? 1 : 0, m_cardStandIn);
        m_cardStandIn->show();
    }
    // Set on each call, not just at creation, because the estimate depends on the message and that
    // may have changed.
    m_cardStandIn->setFixedHeight(height);
}

void ConversationPartView::rebuildCard(const MailMessage &live)
{
    const std::optional<QString> &selected = m_store.selectedMessageId();
    // With nothing selected the comparison also holds, so a draft gets its own buttons then too.
    const bool draftActions = live.folder == MailFolder::drafts && selected != live.id;
    // A change of highlight alone is applied to the existing card; a changed message, or a draft
    // becoming selected or deselected, needs a new one.
    if (m_card && m_cardFrom == live && m_cardShowedDraftActions == draftActions) {
        m_card->setHighlighted(m_role.isHighlighted);
        return;
    }
    QWidget *old = m_card ? static_cast<QWidget *>(m_card) : std::exchange(m_cardStandIn, nullptr);
    m_card = nullptr;

    const ThemePalette &palette = ViewEnvironment::palette(this);
    QWidget *trailing = nullptr;
    if (draftActions) {
        trailing = new QWidget;
        trailing->setObjectName(QStringLiteral("draftActions"));
        auto *column = new QVBoxLayout(trailing);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *label = textLabel(QStringLiteral("Draft"), systemFont(11, QFont::DemiBold), palette.accent, trailing);
        label->setObjectName(QStringLiteral("draftLabel"));
        column->addWidget(label, 0, Qt::AlignRight);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        // Copied by value, as the button actions run long after the reference to this message has
        // ended.
        const QString id = live.id;
        // Each acts on the store's copy at the moment of the press, which may be newer than the card.
        const auto act = [this, id](void (SendEngine::*operation)(const MailMessage &)) {
            return [this, id, operation] {
                // If the draft has left the store by the time of the press, nothing happens.
                if (const std::optional<MailMessage> current = m_store.message(id))
                    (m_store.sendEngine().*operation)(*current);
            };
        };
        buttons->addWidget(new TavixToolbarButton(QStringLiteral("Edit"), QStringLiteral("square.and.pencil"),
                                                  {.textOnly = true}, act(&SendEngine::editDraft), trailing));
        buttons->addWidget(new TavixToolbarButton(QStringLiteral("Send"), QStringLiteral("paperplane.fill"),
                                                  {.prominent = true, .textOnly = true}, act(&SendEngine::sendDraft),
                                                  trailing));
        column->addLayout(buttons);
    }
    m_card = new MessageHeaderCard(m_store, live, cardMetrics, trailing, this);
    m_card->setHighlighted(m_role.isHighlighted);
    m_cardFrom = live;
    m_cardShowedDraftActions = draftActions;
    m_column->insertWidget(m_divider ? 1 : 0, m_card);
    m_card->show();
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

TavixToolbarButton *ConversationPartView::draftButton(const QString &title) const
{
    if (!m_card || !m_cardShowedDraftActions)
        return nullptr;
    for (TavixToolbarButton *button : m_card->findChildren<TavixToolbarButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Chooses between the file list, a loading or failed row, and no row, and sums the choice up in a
// key. Two files might give "files:a1/plan.pdf|a2/map.png", so a changed id or name rebuilds the
// row while other changes to the message leave it alone.
void ConversationPartView::rebuildAttachments(const MailMessage &live)
{
    const QList<MailAttachment> visible = live.visibleAttachments();
    QString key;
    std::optional<AttachmentLoadingRow::State> waiting;
    if (!visible.isEmpty()) {
        QStringList ids;
        for (const MailAttachment &attachment : visible)
            ids.append(attachment.id + QLatin1Char('/') + attachment.filename);
        key = QStringLiteral("files:") + ids.join(QLatin1Char('|'));
    } else if (live.hasAttachments) {
        // Where the store's download covers the conversation, its end decides. Otherwise the lent
        // body's attempt does, and with no body lent the row stays at loading.
        const bool ended = m_role.storeLoadCovers ? m_role.storeLoadEnded
                                                  : m_body && m_body->loadAttemptFinished();
        waiting = ended ? AttachmentLoadingRow::State::failed : AttachmentLoadingRow::State::loading;
        key = ended ? QStringLiteral("failed") : QStringLiteral("loading");
    }
    // An equal key is not enough by itself: a row must also exist, unless the key is empty and
    // none is wanted.
    if (key == m_attachmentsKey && (m_attachments || key.isEmpty()))
        return;
    m_attachmentsKey = key;
    discard(m_attachments);
    if (!visible.isEmpty())
        m_attachments = new AttachmentListView(live.id, visible, this);
    else if (waiting)
        m_attachments = new AttachmentLoadingRow(*waiting, this);
    if (m_attachments) {
        m_column->insertWidget(m_column->indexOf(cardSlot()) + 1, m_attachments);
        m_attachments->show();
    }
}

void ConversationPartView::lendBody(MessageBodyView *body)
{
    if (m_body == body)
        return;
    returnBody();
    m_body = body;
    body->setParent(this);
    m_column->addWidget(body);
    watchBody();
    // It shows once the part next follows its message, if the part may show its body by then.
    body->hide();
}

// Detaches the view from the column and this part's signals, and clears its find so that the next
// borrower does not inherit it. The view remains a child of this widget, so the caller must give
// it another parent before the part is destroyed, or it is deleted with the part.
MessageBodyView *ConversationPartView::returnBody()
{
    if (!m_body)
        return nullptr;
    MessageBodyView *body = std::exchange(m_body, nullptr);
    disconnect(m_bodyEnded);
    m_column->removeWidget(body);
    body->hide();
    body->setFind(nullptr);
    return body;
}

void ConversationPartView::watchBody()
{
    disconnect(m_bodyEnded);
    // The end of the body's load can turn a loading row into a failed one or a file list, without
    // waiting for the next follow(). Dropping the earlier connection first keeps it to one rebuild
    // per signal.
    m_bodyEnded = connect(m_body, &MessageBodyView::loadAttemptEnded, this, [this] { rebuildAttachments(liveMessage()); });
}

void ConversationPartView::followBody(const MailMessage &live)
{
    // Without a lent body there is nothing to show; the panel lends one to each part that may show its body.
    if (!m_body)
        return;
    // The view is only hidden, not given back, so it can reappear as soon as the role and message
    // allow it.
    if (!(m_role.loadBody && showsOwnBody(live))) {
        m_body->hide();
        return;
    }
    m_body->setFind(m_role.find);
    m_body->setIncludeQuotedContent(MessagePreview::containsForwardedContent(live));
    m_body->setMessage(live);
    m_body->show();
}

} // namespace tavix
