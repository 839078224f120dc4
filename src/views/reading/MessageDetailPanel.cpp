#include "views/reading/MessageDetailPanel.h"

#include "core/text/CalendarDetector.h"
#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/attachments/AttachmentListView.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/ConversationPartView.h"
#include "views/reading/FindBar.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageChips.h"
#include "views/reading/MessageHeaderCard.h"
#include "views/reading/OpenMessageFind.h"
#include "views/reading/ScrollToTopButton.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tavix {

namespace {

constexpr int sideMargin = 28;

QString cssColour(const QColor &colour)
{
    return colour.name(QColor::HexArgb);
}

// A capsule label or button: text in `ink` on `ink` at a low opacity.
QString capsuleStyle(const QColor &ink, double fillOpacity)
{
    return QStringLiteral("color: %1; background: %2; border: none; border-radius: 13px; padding: 6px 12px;")
        .arg(cssColour(ink), cssColour(withOpacity(ink, fillOpacity)));
}

// Wherever the subject holds an emoji the tight letter spacing would crowd it, so it is left out.
bool holdsEmoji(const QString &text)
{
    for (const uint code : text.toUcs4()) {
        if ((code >= 0x1F300 && code <= 0x1FAFF) || (code >= 0x2600 && code <= 0x27BF))
            return true;
    }
    return false;
}

// The strip over the top of the scrolling column that fades the content into the background.
class TopFade : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor background = ViewEnvironment::palette(this).background;
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, background);
        fade.setColorAt(1, withOpacity(background, 0));
        QPainter(this).fillRect(rect(), fade);
    }
};

} // namespace

AttachmentLoadingRow::AttachmentLoadingRow(State state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("attachmentLoadingRow"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(AttachmentListView::caption(this));
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("attachmentLoadingBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#attachmentLoadingBox { background: %1; border-radius: 10px; }")
                           .arg(cssColour(withOpacity(palette.elevated, 0.8))));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    if (state == State::loading) {
        auto *spinner = new QProgressBar(box);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(16, 16);
        row->addWidget(spinner);
    }
    const QString text = state == State::loading ? QStringLiteral("Loading attachment…")
                                                 : QStringLiteral("The attachments could not be loaded.");
    auto *label = textLabel(text, systemFont(12, QFont::Normal), palette.muted, box);
    label->setObjectName(QStringLiteral("attachmentLoadingText"));
    row->addWidget(label);
    row->addStretch();
    column->addWidget(box);
}

MessageDetailPanel::MessageDetailPanel(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("messageDetailPanel"));
    m_find = new OpenMessageFind(this);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *barHost = new QWidget(this);
    auto *barLayout = new QVBoxLayout(barHost);
    barLayout->setContentsMargins(sideMargin, 16, sideMargin, 12);
    m_actionBar = new MessageActionBar(m_store, *m_find, barHost);
    barLayout->addWidget(m_actionBar);
    stack->addWidget(barHost);

    m_findHost = new QWidget(this);
    auto *findLayout = new QVBoxLayout(m_findHost);
    findLayout->setContentsMargins(sideMargin, 0, sideMargin, 10);
    m_findBar = new FindBar(*m_find, m_findHost);
    findLayout->addWidget(m_findBar);
    m_findHost->setVisible(false);
    stack->addWidget(m_findHost);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("messageScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(sideMargin, 18, sideMargin, 28);
    m_column->setSpacing(22);
    m_body = new MessageBodyView(m_store, content);
    m_body->setFillHeight(false);
    m_body->setCompact(true);
    m_body->setIncludeQuotedContent(true);
    m_body->setFind(m_find);
    connect(m_body, &MessageBodyView::loadAttemptEnded, this, &MessageDetailPanel::refreshAttachments);
    m_column->addWidget(m_body);
    m_conversationBox = new QWidget(content);
    m_conversationBox->setObjectName(QStringLiteral("conversation"));
    m_conversationColumn = new QVBoxLayout(m_conversationBox);
    m_conversationColumn->setContentsMargins(0, 0, 0, 0);
    m_conversationColumn->setSpacing(24);
    m_conversationBox->setVisible(false);
    m_column->addWidget(m_conversationBox);
    m_column->addStretch();
    m_scroll->setWidget(content);
    stack->addWidget(m_scroll, 1);

    m_fade = new TopFade(this);
    m_fade->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_scrollTop = new ScrollToTopButton([this] { scrollToTop(true); }, this);
    m_scrollTop->setVisible(false);
    m_scroll->installEventFilter(this);

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int offset) { updateScrollTop(offset > scrollTopThreshold); });
    connect(m_find, &OpenMessageFind::changed, this, &MessageDetailPanel::followFind);

    m_reveal.setSingleShot(true);
    m_reveal.setInterval(revealDelayMs);
    connect(&m_reveal, &QTimer::timeout, this, [this] {
        if (!m_message)
            return;
        const MessageBodyView *open = body();
        if (!m_parts.isEmpty() && open && open->awaitsFirstFrame() && m_revealClock.elapsed() < revealFrameWaitMs) {
            m_reveal.start(revealCheckMs);
            return;
        }
        m_revealedThreadId = m_message->id;
        markPartsNearView();
        layOutContent(false);
    });
    // Scrolling, a resize or a body that measured itself can bring other parts near the view.
    m_viewCheck.setSingleShot(true);
    m_viewCheck.setInterval(0);
    connect(&m_viewCheck, &QTimer::timeout, this, [this] {
        showCardsNearView();
        if (markPartsNearView())
            layOutContent(false);
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageDetailPanel::scheduleViewCheck);
    // At once rather than on the check's turn, so that a scrolled-in part never paints its stand-in.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageDetailPanel::showCardsNearView);
    m_scroll->viewport()->installEventFilter(this);
    content->installEventFilter(this);
    // The other messages of a conversation change without the open one changing: a body arrives,
    // another message is selected (a draft's own buttons), an account's colour changes.
    for (auto signal : {&MailStore::messagesChanged, &MailStore::selectionChanged, &MailStore::accountsChanged}) {
        connect(&m_store, signal, this, [this] {
            if (m_message)
                layOutContent(false);
        });
    }
    // Status carries the attachment download.
    connect(&m_store, &MailStore::statusChanged, this, &MessageDetailPanel::refreshAttachments);
}

MessageDetailPanel::~MessageDetailPanel() = default;

void MessageDetailPanel::setMessage(const MailMessage &message)
{
    if (m_message == message)
        return;
    const bool switched = m_message && m_message->id != message.id;
    const bool opened = !m_message || switched;
    m_message = message;
    m_actionBar->setMessage(message);
    layOutContent(true);
    // Counted from when the message is laid out: building a long conversation can take longer
    // than the wait itself, which would then start the other bodies on the very next turn.
    if (opened)
        startReveal();
    if (switched) {
        updateScrollTop(false);
        scrollToTop(false);
        // The open find follows the reader into the next message.
        if (m_find->presented())
            m_find->queryChanged();
    }
}

void MessageDetailPanel::rebuildHeader()
{
    // A header widget may be handling the very event that changed the message, so it goes later.
    if (m_header) {
        m_header->hide();
        m_header->deleteLater();
    }
    const MailMessage &message = *m_message;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QWidget *content = m_scroll->widget();
    m_header = new QWidget(content);
    m_header->setObjectName(QStringLiteral("messageHeader"));
    auto *column = new QVBoxLayout(m_header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    if (message.folder == MailFolder::mindful) {
        // The capsule holds the icon and the words side by side; only the capsule itself is filled.
        auto *capsule = new QWidget(m_header);
        capsule->setObjectName(QStringLiteral("savedInMindfulCapsule"));
        capsule->setAttribute(Qt::WA_StyledBackground);
        capsule->setStyleSheet(QStringLiteral("#savedInMindfulCapsule { background: %1; border-radius: 13px; }")
                                   .arg(cssColour(withOpacity(palette.success, 0.12))));
        auto *capsuleRow = new QHBoxLayout(capsule);
        capsuleRow->setContentsMargins(12, 6, 12, 6);
        capsuleRow->setSpacing(5);
        capsuleRow->addWidget(symbolLabel(QStringLiteral("leaf.fill"), 11, palette.success, capsule));
        auto *saved = textLabel(QStringLiteral("Saved in Davivov"), systemFont(11, QFont::DemiBold), palette.success,
                                capsule);
        saved->setObjectName(QStringLiteral("savedInMindful"));
        capsuleRow->addWidget(saved);
        column->addWidget(capsule, 0, Qt::AlignLeft);
    }

    const QString title = emailTitle(message);
    QFont subjectFont = systemFont(28, QFont::DemiBold);
    subjectFont.setLetterSpacing(QFont::AbsoluteSpacing, holdsEmoji(title) ? 0 : -0.4);
    auto *subject = textLabel(title, subjectFont, palette.text, m_header);
    subject->setObjectName(QStringLiteral("messageSubject"));
    subject->setWordWrap(true);
    subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(subject);

    if (m_conversation.size() >= 2) {
        auto *line = textLabel(QString::number(m_conversation.size()) + QStringLiteral(" messages in this conversation"),
                               systemFont(12, QFont::Normal), palette.muted, m_header);
        line->setObjectName(QStringLiteral("conversationCount"));
        column->addWidget(line);
    }

    // The chips belong to one message: another message gets new ones, with nothing carried over.
    if (m_chips && m_chips->messageId() != message.id) {
        if (TranslateChip *translate = m_chips->translateChip())
            translate->deleteLater();
        m_chips->hide();
        m_chips->deleteLater();
        m_chips = nullptr;
    }
    if (m_chips)
        m_chips->setMessage(message);
    else
        m_chips = new MessageChips(m_store, message, m_header);
    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    if (TranslateChip *translate = m_chips->translateChip())
        chipRow->addWidget(translate, 0, Qt::AlignVCenter);

    if (message.canUnsubscribe()) {
        auto *unsubscribe = new QPushButton(QStringLiteral("Unsubscribe from this sender"), m_header);
        unsubscribe->setIcon(symbolIcon(QStringLiteral("envelope.badge.shield.half.filled"), palette.accent));
        unsubscribe->setObjectName(QStringLiteral("unsubscribe"));
        unsubscribe->setFont(systemFont(12, QFont::Medium));
        unsubscribe->setCursor(Qt::PointingHandCursor);
        unsubscribe->setStyleSheet(capsuleStyle(palette.accent, 0.1));
        const QString id = message.id;
        connect(unsubscribe, &QPushButton::pressed, this, [this, id] {
            if (const std::optional<MailMessage> current = m_store.message(id))
                m_store.unsubscribe(*current);
        });
        chipRow->addWidget(unsubscribe, 0, Qt::AlignVCenter);
    }
    chipRow->addStretch();
    column->addLayout(chipRow);
    column->addWidget(m_chips);

    // A conversation draws a card per message in its parts instead.
    if (m_conversation.size() < 2)
        column->addWidget(new MessageHeaderCard(m_store, message, {}, nullptr, m_header));

    m_column->insertWidget(0, m_header);
    m_header->show();
}

void MessageDetailPanel::layOutContent(bool messageChanged)
{
    // A body view asked for its message can change the store at once (a download that fails
    // straight away), which asks for another layout while this one runs: it runs after it.
    if (m_layingOut) {
        m_layOutAgain = true;
        m_layOutAgainForMessage = m_layOutAgainForMessage || messageChanged;
        return;
    }
    m_layingOut = true;
    layOutContentOnce(messageChanged);
    while (std::exchange(m_layOutAgain, false))
        layOutContentOnce(std::exchange(m_layOutAgainForMessage, false));
    m_layingOut = false;
}

void MessageDetailPanel::layOutContentOnce(bool messageChanged)
{
    const MailMessage message = *m_message;
    const bool wasThread = m_conversation.size() >= 2;
    const qsizetype previousCount = m_conversation.size();
    m_conversation = m_store.threadMessages(message);
    const bool thread = m_conversation.size() >= 2;
    if (messageChanged || !m_header || previousCount != m_conversation.size())
        rebuildHeader();

    if (!thread) {
        for (ConversationPartView *part : std::as_const(m_parts))
            dropPart(part);
        m_parts.clear();
        m_nearView.clear();
        m_conversationBox->setVisible(false);
        if (messageChanged || wasThread || !m_body->isVisibleTo(this)) {
            m_body->setFind(m_find);
            m_body->setMessage(message);
            m_body->setVisible(true);
        }
        rebuildAttachments();
        return;
    }

    // The single layout's attachments give way to each part's own.
    if (m_attachments) {
        m_attachments->hide();
        m_attachments->deleteLater();
        m_attachments = nullptr;
        m_attachmentsKey.clear();
    }
    const bool revealed = m_revealedThreadId == message.id;
    // Selecting a message starts the store's download, which walks its whole conversation.
    const std::optional<QString> &selected = m_store.selectedMessageId();
    const bool walkCovers = selected && std::any_of(m_conversation.cbegin(), m_conversation.cend(),
                                                    [&](const MailMessage &member) { return member.id == *selected; });
    QHash<QString, ConversationPartView *> kept;
    const QList<MailMessage> conversation = m_conversation;
    for (qsizetype i = 0; i < conversation.size(); ++i) {
        const MailMessage &member = conversation[i];
        ConversationPartView *part = m_parts.take(member.id);
        if (!part)
            part = new ConversationPartView(m_store, member, m_conversationBox);
        const bool open = member.id == message.id;
        if (open && part->lentBody() != m_body) {
            // The panel's own body, warm from the message before, goes to the open message.
            for (ConversationPartView *other : std::as_const(kept)) {
                if (other->lentBody() == m_body)
                    takeBodyBack(other);
            }
            for (ConversationPartView *other : std::as_const(m_parts)) {
                if (other->lentBody() == m_body)
                    takeBodyBack(other);
            }
            takeBodyBack(part);
            part->lendBody(m_body);
        }
        // Past the open message, only the parts near the visible area load their bodies: a long
        // thread costs a web view and a document per part the reader can see, not per message.
        const bool loadBody = open || (revealed && m_nearView.contains(member.id));
        if (loadBody && !part->lentBody()
            && ConversationPartView::showsOwnBody(m_store.message(member.id).value_or(member)))
            part->lendBody(borrowBody());
        // Cards are built for the parts near the visible area once they are in place, below.
        part->follow(member, {.isHighlighted = open,
                              .showDivider = i > 0,
                              .loadBody = loadBody,
                              .find = open ? m_find : nullptr,
                              .storeLoadCovers = walkCovers,
                              .storeLoadEnded = walkCovers && m_store.attachmentLoadMessageId() == selected
                                                && m_store.attachmentLoadEnded(),
                              .showCard = open});
        // Each part keeps its place by its id, so its body keeps its state when the thread grows.
        if (m_conversationColumn->indexOf(part) != i) {
            m_conversationColumn->removeWidget(part);
            m_conversationColumn->insertWidget(static_cast<int>(i), part);
        }
        part->show();
        kept.insert(member.id, part);
    }
    for (ConversationPartView *gone : std::as_const(m_parts))
        dropPart(gone);
    m_parts = std::move(kept);
    for (auto near = m_nearView.begin(); near != m_nearView.end();)
        near = m_parts.contains(*near) ? std::next(near) : m_nearView.erase(near);
    m_conversationBox->setVisible(true);
    showCardsNearView();
}

void MessageDetailPanel::showCardsNearView()
{
    if (!m_message || m_parts.isEmpty() || m_showingCards)
        return;
    QWidget *viewport = m_scroll->viewport();
    // Off screen there is nothing to see yet: the panel's showing checks again, before it paints.
    if (!viewport->isVisible() || viewport->height() <= 0)
        return;
    m_showingCards = true;
    m_column->activate();
    m_conversationColumn->activate();
    const int height = viewport->height();
    const int top = -height / 2;
    const int bottom = height + height / 2;
    for (const MailMessage &member : std::as_const(m_conversation)) {
        ConversationPartView *part = m_parts.value(member.id);
        if (!part || part->headerCard())
            continue;
        // Where the layout last put it: a card built above moves the parts under it by the little
        // its stand-in was off, which the next check makes good.
        const QRect area(part->mapTo(viewport, QPoint(0, 0)), part->size());
        if (area.top() > bottom)
            break;
        if (area.bottom() < top)
            continue;
        part->showCard();
    }
    m_showingCards = false;
}

bool MessageDetailPanel::markPartsNearView()
{
    if (!m_message || m_parts.isEmpty() || m_revealedThreadId != m_message->id)
        return false;
    QWidget *viewport = m_scroll->viewport();
    // Nothing is near a view that is not on screen; showing it checks again.
    if (!viewport->isVisible() || viewport->height() <= 0)
        return false;
    // The parts as they stand now, not as the last layout pass left them.
    m_column->activate();
    m_conversationColumn->activate();
    const int height = viewport->height();
    const int top = -height / 2;
    const int bottom = height + height / 2;
    // A part whose body is still to come grows by it and pushes the parts under it down.
    int shift = 0;
    bool added = false;
    for (const MailMessage &member : std::as_const(m_conversation)) {
        ConversationPartView *part = m_parts.value(member.id);
        if (!part)
            continue;
        QRect area(part->mapTo(viewport, QPoint(0, 0)), part->size());
        area.translate(0, shift);
        if (area.top() > bottom)
            break;
        const bool growing = !part->body() && ConversationPartView::showsOwnBody(part->liveMessage());
        if (growing)
            area.setHeight(area.height() + estimatedBodyHeight);
        if (area.bottom() < top)
            continue;
        if (growing)
            shift += estimatedBodyHeight;
        if (!m_nearView.contains(member.id)) {
            m_nearView.insert(member.id);
            added = true;
        }
    }
    return added;
}

void MessageDetailPanel::scheduleViewCheck()
{
    if (m_message && !m_parts.isEmpty())
        m_viewCheck.start();
}

void MessageDetailPanel::warmUp()
{
    if (m_warmedUp)
        return;
    m_warmedUp = true;
    m_body->warmUp();
    // The header's event finder builds its patterns on first use: a sample builds them on a
    // worker instead of during the first open.
    QThreadPool::globalInstance()->start([reference = m_store.timeNow(), calendar = m_store.userCalendar()] {
        CalendarDetector::firstEvent(QStringLiteral("Lunch on Tuesday 14 March at 12:30\nSee you then."), reference,
                                     calendar);
    });
}

MessageBodyView *MessageDetailPanel::borrowBody()
{
    if (!m_spareBodies.isEmpty())
        return m_spareBodies.takeLast();
    auto *body = new MessageBodyView(m_store, m_scroll->widget());
    body->setFillHeight(false);
    body->setCompact(true);
    body->hide();
    return body;
}

void MessageDetailPanel::takeBodyBack(ConversationPartView *part)
{
    MessageBodyView *body = part->returnBody();
    if (!body)
        return;
    body->setParent(m_scroll->widget());
    if (body != m_body) {
        // Kept for the next parts that show a body, up to a few; past that its web view goes.
        if (m_spareBodies.size() < spareBodyLimit) {
            m_spareBodies.append(body);
        } else {
            body->deleteLater();
        }
        return;
    }
    m_column->insertWidget(m_column->indexOf(m_conversationBox), body);
    body->hide();
}

void MessageDetailPanel::dropPart(ConversationPartView *part)
{
    // The panel's body view outlives every part it was lent to.
    takeBodyBack(part);
    part->hide();
    part->deleteLater();
}

void MessageDetailPanel::startReveal()
{
    // Restarting drops a reveal still pending for the message before.
    m_revealClock.start();
    m_reveal.start(revealDelayMs);
}

MessageBodyView *MessageDetailPanel::body() const
{
    if (!m_message || m_parts.isEmpty())
        return m_body;
    const ConversationPartView *open = m_parts.value(m_message->id);
    return open ? open->body() : nullptr;
}

QList<ConversationPartView *> MessageDetailPanel::conversationParts() const
{
    QList<ConversationPartView *> parts;
    for (const MailMessage &member : m_conversation) {
        if (ConversationPartView *part = m_parts.value(member.id))
            parts.append(part);
    }
    return parts;
}

void MessageDetailPanel::refreshAttachments()
{
    if (!m_message)
        return;
    if (m_parts.isEmpty())
        rebuildAttachments();
    else
        layOutContent(false);
}

void MessageDetailPanel::redraw()
{
    if (!m_message)
        return;
    m_actionBar->setMessage(*m_message);
    // Labels take their colours when built, so everything is built again in the new palette.
    for (ConversationPartView *part : std::as_const(m_parts))
        part->restyle();
    if (m_attachments) {
        m_attachments->hide();
        m_attachments->deleteLater();
        m_attachments = nullptr;
        m_attachmentsKey.clear();
    }
    layOutContent(true);
}

void MessageDetailPanel::rebuildAttachments()
{
    const MailMessage &message = *m_message;
    const QList<MailAttachment> visible = message.visibleAttachments();
    std::optional<AttachmentLoadingRow::State> waiting;
    QString key;
    if (!visible.isEmpty()) {
        QStringList files;
        for (const MailAttachment &attachment : visible)
            files.append(attachment.id + QLatin1Char('/') + attachment.filename);
        key = message.id + QStringLiteral(":files:") + files.join(QLatin1Char('|'));
    } else if (message.hasAttachments) {
        // Waiting lasts as long as this message's download runs, or has yet to start: the
        // store's, which selecting it starts, or the body's own where the selection has moved on
        // (a message window).
        const bool ended = m_store.selectedMessageId() == message.id
                               ? m_store.attachmentLoadMessageId() == message.id && m_store.attachmentLoadEnded()
                               : m_body->loadAttemptFinished();
        waiting = ended ? AttachmentLoadingRow::State::failed : AttachmentLoadingRow::State::loading;
        key = message.id + (ended ? QStringLiteral(":failed") : QStringLiteral(":loading"));
    }
    if (key == m_attachmentsKey && (m_attachments || key.isEmpty()))
        return;
    m_attachmentsKey = key;
    if (m_attachments) {
        m_attachments->hide();
        m_attachments->deleteLater();
        m_attachments = nullptr;
    }
    QWidget *content = m_scroll->widget();
    if (!visible.isEmpty())
        m_attachments = new AttachmentListView(message.id, visible, content);
    else if (waiting)
        m_attachments = new AttachmentLoadingRow(*waiting, content);
    if (m_attachments) {
        m_column->insertWidget(m_column->indexOf(m_body), m_attachments);
        // Shown now rather than on the layout's next turn, so the pane never reads half drawn.
        m_attachments->show();
    }
}

void MessageDetailPanel::followFind()
{
    m_findHost->setVisible(m_find->presented());
    // The bar's own margin shrinks while the find bar sits under it.
    m_actionBar->parentWidget()->layout()->setContentsMargins(sideMargin, 16, sideMargin, m_find->presented() ? 6 : 12);
    if (m_find->focusTick() != m_seenFocusTick) {
        m_seenFocusTick = m_find->focusTick();
        m_findBar->setFocus(Qt::OtherFocusReason);
    }
    placeOverlays();
}

void MessageDetailPanel::updateScrollTop(bool visible)
{
    if (visible == m_showScrollTop)
        return;
    m_showScrollTop = visible;
    m_scrollTop->setVisible(visible);
    if (visible)
        m_scrollTop->raise();
}

void MessageDetailPanel::scrollToTop(bool animated)
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (!animated) {
        bar->setValue(0);
        return;
    }
    auto *slide = new QPropertyAnimation(bar, "value", this);
    slide->setDuration(300);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    slide->setEndValue(0);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageDetailPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool MessageDetailPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeOverlays();
    if ((watched == m_scroll->viewport() || watched == m_scroll->widget())
        && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        scheduleViewCheck();
    // Before the first frame, which would otherwise show the stand-ins of the cards in view.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Show)
        showCardsNearView();
    return QWidget::eventFilter(watched, event);
}

void MessageDetailPanel::placeOverlays()
{
    const QRect area = m_scroll->geometry();
    m_fade->setGeometry(area.left(), area.top(), area.width(), 22);
    m_fade->raise();
    const QSize button = m_scrollTop->sizeHint();
    // The button's own size includes room for its shadow, so 20 points are counted from its capsule.
    m_scrollTop->setGeometry(area.right() - 20 - button.width() + 8, area.bottom() - 20 - button.height() + 8,
                             button.width(), button.height());
    m_scrollTop->raise();
}

} // namespace tavix
