#include "views/reading/MessageDetailPanel.h"

#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/attachments/AttachmentListView.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/AddressLines.h"
#include "views/reading/FindBar.h"
#include "views/reading/MessageActionBar.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/OpenMessageFind.h"
#include "views/reading/ScrollToTopButton.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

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

// The message's date in the reader's locale: the full date and the short time.
QString headerDate(Date date)
{
    const QDateTime local = date.toDateTime().toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QColor accountColour(const MailStore &store, const QUuid &accountId, const ThemePalette &palette)
{
    const QList<MailAccount> &accounts = store.displayAccounts();
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == accountId; });
    return found == accounts.cend() ? palette.accent : ThemePalette::displayColor(found->color());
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
    m_column->addWidget(m_body);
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
}

MessageDetailPanel::~MessageDetailPanel() = default;

void MessageDetailPanel::setMessage(const MailMessage &message)
{
    if (m_message == message)
        return;
    const bool switched = m_message && m_message->id != message.id;
    m_message = message;
    m_actionBar->setMessage(message);
    rebuildHeader();
    rebuildAttachments();
    m_body->setMessage(message);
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

    // Only the open message is shown for now; the count says how many more its thread holds.
    if (message.folder != MailFolder::mindful) {
        const qsizetype count = m_store.threadMessages(message).size();
        if (count >= 2) {
            auto *line = textLabel(QString::number(count) + QStringLiteral(" messages in this conversation"),
                                   systemFont(12, QFont::Normal), palette.muted, m_header);
            line->setObjectName(QStringLiteral("conversationCount"));
            column->addWidget(line);
        }
    }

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
        column->addWidget(unsubscribe, 0, Qt::AlignLeft);
    }

    auto *cardContent = new QWidget;
    auto *row = new QHBoxLayout(cardContent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->setAlignment(Qt::AlignTop);
    auto *card = new TavixCard(cardContent, 16, m_header);
    card->setObjectName(QStringLiteral("headerCard"));
    row->addWidget(new AvatarView(initials(message), accountColour(m_store, message.accountId, palette), 52, cardContent),
                   0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto *sender = textLabel(listTitle(message), systemFont(16, QFont::DemiBold), palette.text, cardContent);
    sender->setObjectName(QStringLiteral("senderLine"));
    lines->addWidget(sender);
    if (!message.fromEmail.isEmpty()) {
        auto *address = new EmailAddressText(m_store, message.fromEmail, message.fromName, message.accountId,
                                             systemFont(13, QFont::Normal), std::nullopt, cardContent);
        address->setObjectName(QStringLiteral("senderAddress"));
        lines->addWidget(address, 0, Qt::AlignLeft);
    }
    if (!message.to.isEmpty()) {
        auto *to = new RecipientAddressLine(QStringLiteral("To"), message.to, systemFont(13, QFont::Normal), cardContent);
        to->setObjectName(QStringLiteral("toLine"));
        lines->addWidget(to);
    }
    if (!message.cc.isEmpty()) {
        auto *cc = new RecipientAddressLine(QStringLiteral("Cc"), message.cc, systemFont(13, QFont::Normal), cardContent);
        cc->setObjectName(QStringLiteral("ccLine"));
        lines->addWidget(cc);
    }
    auto *date = textLabel(headerDate(message.date), systemFont(12, QFont::Normal), palette.muted, cardContent);
    date->setObjectName(QStringLiteral("dateLine"));
    lines->addWidget(date);
    row->addLayout(lines, 1);
    row->addSpacing(8);
    auto *copyAll = new CopyMessageAddressesButton(message.fromEmail, message.to, message.cc, cardContent);
    copyAll->setObjectName(QStringLiteral("copyAddresses"));
    row->addWidget(copyAll, 0, Qt::AlignTop);
    column->addWidget(card);

    m_column->insertWidget(0, m_header);
    m_header->show();
}

void MessageDetailPanel::refreshAttachments()
{
    if (m_message)
        rebuildAttachments();
}

void MessageDetailPanel::redraw()
{
    if (!m_message)
        return;
    m_actionBar->setMessage(*m_message);
    rebuildHeader();
    if (m_attachments) {
        m_attachments->hide();
        m_attachments->deleteLater();
        m_attachments = nullptr;
    }
    rebuildAttachments();
}

void MessageDetailPanel::rebuildAttachments()
{
    const MailMessage &message = *m_message;
    const QList<MailAttachment> visible = message.visibleAttachments();
    std::optional<AttachmentLoadingRow::State> waiting;
    if (visible.isEmpty() && message.hasAttachments) {
        // Waiting lasts as long as this message's download runs, or has yet to start.
        const bool ended =
            m_store.attachmentLoadMessageId() == message.id && m_store.attachmentLoadEnded();
        waiting = ended ? AttachmentLoadingRow::State::failed : AttachmentLoadingRow::State::loading;
    }
    if (auto *row = qobject_cast<AttachmentLoadingRow *>(m_attachments); row && waiting && row->state() == *waiting)
        return;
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
