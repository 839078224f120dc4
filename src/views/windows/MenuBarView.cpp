#include "views/windows/MenuBarView.h"

#include "core/text/MessageRowText.h"
#include "services/actions/ActionEngine.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

QToolButton *plainButton(const QString &name, const QString &title, const QFont &font, const QColor &colour,
                         std::function<void()> action, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setText(title);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    QPalette colours = button->palette();
    colours.setColor(QPalette::ButtonText, colour);
    colours.setColor(QPalette::WindowText, colour);
    button->setPalette(colours);
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// The same button led by a symbol's icon in the text's colour; without a title, the icon alone.
QToolButton *symbolButton(const QString &name, const QString &symbol, const QString &title, const QFont &font,
                          const QColor &colour, std::function<void()> action, QWidget *parent)
{
    QToolButton *button = plainButton(name, title, font, colour, std::move(action), parent);
    button->setIcon(symbolIcon(symbol, colour));
    const int side = int(symbolSide(font));
    button->setIconSize(QSize(side, side));
    button->setToolButtonStyle(title.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    return button;
}

QFrame *divider(const ThemePalette &palette, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, palette.border);
    line->setPalette(colours);
    return line;
}

// A capsule holding the unread count.
class CountBadge : public QLabel {
public:
    CountBadge(const QString &text, QColor fill, QWidget *parent) : QLabel(text, parent), m_fill(std::move(fill))
    {
        setObjectName(QStringLiteral("unreadBadge"));
        setFont(systemFont(12, QFont::Bold));
        setContentsMargins(8, 3, 8, 3);
        setTextColour(this, Qt::white);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

} // namespace

// --- A row -------------------------------------------------------------------------------------

MenuBarMessageRow::MenuBarMessageRow(const MailMessage &message, bool isVIP, std::function<void()> onOpen,
                                     std::function<void()> onMarkRead, QWidget *parent)
    : QWidget(parent), m_messageId(message.id), m_isVIP(isVIP), m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("menuBarRow"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(10);

    auto *label = new QHBoxLayout;
    label->setSpacing(9);
    label->addWidget(textLabel(QStringLiteral("●"), systemFont(6, QFont::Normal), palette.accent, this));
    if (isVIP)
        label->addWidget(symbolLabel(QStringLiteral("star.circle.fill"), 11, palette.accent, this));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    m_title = textLabel(listTitle(message), systemFont(13, QFont::DemiBold), palette.text, this);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(m_title, 1);
    top->addSpacing(4);
    top->addWidget(textLabel(messageListTimestamp(message.date), systemFont(10, QFont::Normal), palette.muted, this));
    lines->addLayout(top);
    m_subject = textLabel(emailTitle(message), systemFont(12, QFont::Normal), palette.muted, this);
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(m_subject);
    label->addLayout(lines, 1);
    row->addLayout(label, 1);

    m_markRead = symbolButton(QStringLiteral("markRead"), QStringLiteral("checkmark.circle"), QString(),
                              systemFont(13, QFont::Normal), palette.muted, std::move(onMarkRead), this);
    m_markRead->setToolTip(QStringLiteral("Mark as read"));
    // Invisible until the pointer is over the row, yet it keeps its place.
    auto *fade = new QGraphicsOpacityEffect(m_markRead);
    fade->setOpacity(0);
    m_markRead->setGraphicsEffect(fade);
    row->addWidget(m_markRead);
}

QString MenuBarMessageRow::titleText() const
{
    return m_title->text();
}

QString MenuBarMessageRow::subjectText() const
{
    return m_subject->text();
}

void MenuBarMessageRow::setHovering(bool hovering)
{
    m_hovering = hovering;
    static_cast<QGraphicsOpacityEffect *>(m_markRead->graphicsEffect())->setOpacity(hovering ? 1 : 0);
    update();
}

void MenuBarMessageRow::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void MenuBarMessageRow::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void MenuBarMessageRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_onOpen)
        m_onOpen();
}

void MenuBarMessageRow::paintEvent(QPaintEvent *)
{
    if (!m_hovering)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ViewEnvironment::palette(this).accent, 0.10));
}

// --- The panel ---------------------------------------------------------------------------------

MenuBarView::MenuBarView(MailStore &store, std::function<void()> activate, QWidget *parent)
    : QWidget(parent), m_store(store), m_activate(std::move(activate))
{
    setObjectName(QStringLiteral("menuBarView"));
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The revision moves with every change of the cached mail, sync start and end and the note.
    connect(&m_store, &MailStore::menuBarRevisionChanged, this, &MenuBarView::scheduleRebuild);
    connect(&m_store, &MailStore::preferencesChanged, this, &MenuBarView::scheduleRebuild);
    connect(&m_store, &MailStore::vipSendersChanged, this, &MenuBarView::scheduleRebuild);
    rebuild();
}

QString MenuBarView::listCaption(qsizetype count, qint64 unreadCount)
{
    if (count == unreadCount)
        return QStringLiteral("All unread");
    return QStringLiteral("Newest %1 unread").arg(count);
}

void MenuBarView::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_rebuildQueued)
                rebuild();
        },
        Qt::QueuedConnection);
}

void MenuBarView::rebuild()
{
    m_rebuildQueued = false;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPalette colours = QWidget::palette();
    colours.setColor(QPalette::Window, palette.background);
    setPalette(colours);

    // A rebuild can come from a click inside the old content, so that is deleted once the click is
    // done.
    if (m_content) {
        m_column->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(divider(palette, m_content));
    column->addWidget(makeList());
    if (QWidget *note = makeNote())
        column->addWidget(note);
    column->addWidget(divider(palette, m_content));
    column->addWidget(makeFooter());
    m_column->addWidget(m_content);
    adjustSize();
}

QWidget *MenuBarView::makeHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *header = new QWidget(m_content);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 14, 10);
    row->setSpacing(9);
    row->addWidget(symbolLabel(QStringLiteral("tray.full.fill"), 15, palette.accent, header));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(textLabel(QStringLiteral("Tavix Mail"), systemFont(14, QFont::DemiBold), palette.text, header));
    lines->addWidget(
        textLabel(QStringLiteral("Unread inbox at a glance"), systemFont(11, QFont::Normal), palette.muted, header));
    row->addLayout(lines);
    row->addStretch(1);
    if (const qint64 unread = m_store.unreadCount(); unread >= 1)
        row->addWidget(new CountBadge(QString::number(unread), palette.accentFill, header));
    return header;
}

QWidget *MenuBarView::makeList()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *list = new QWidget(m_content);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QList<MailMessage> messages = m_store.menuBarMessages();
    if (messages.isEmpty()) {
        auto *empty = new QWidget(list);
        empty->setObjectName(QStringLiteral("allCaughtUp"));
        auto *row = new QHBoxLayout(empty);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 13, palette.success, empty));
        row->addWidget(
            textLabel(QStringLiteral("You're all caught up"), systemFont(13, QFont::Normal), palette.subtext, empty));
        row->addStretch(1);
        column->addWidget(empty);
        return list;
    }

    auto *caption = new QWidget(list);
    auto *captionRow = new QHBoxLayout(caption);
    captionRow->setContentsMargins(14, 8, 14, 2);
    QLabel *captionText = textLabel(listCaption(messages.size(), m_store.unreadCount()),
                                    systemFont(11, QFont::DemiBold), palette.muted, caption);
    captionText->setObjectName(QStringLiteral("caption"));
    captionRow->addWidget(captionText);
    captionRow->addStretch(1);
    captionRow->addWidget(plainButton(
        QStringLiteral("markAllRead"), QStringLiteral("Mark all read"), systemFont(11, QFont::Medium), palette.accent,
        [this] { m_store.actionEngine().markAllInboxRead(); }, caption));
    column->addWidget(caption);

    column->addSpacing(2);
    for (const MailMessage &message : messages) {
        const QString id = message.id;
        const bool vip = m_store.vipSenders().contains(message.fromEmail.toLower());
        // The row goes away with the next rebuild, so its actions copy what they need.
        auto open = [this, message] {
            m_store.openFromMenuBar(message);
            if (m_activate)
                m_activate();
        };
        column->addWidget(new MenuBarMessageRow(
            message, vip, open, [this, id] { m_store.actionEngine().markRead(id); }, list));
    }
    column->addSpacing(2);
    return list;
}

QWidget *MenuBarView::makeNote()
{
    const std::optional<QString> &text = m_store.menuBarRefreshNote();
    if (!text)
        return nullptr;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *note = new QWidget(m_content);
    note->setObjectName(QStringLiteral("refreshNote"));
    note->setAutoFillBackground(true);
    QPalette colours = note->palette();
    colours.setColor(QPalette::Window, withOpacity(palette.accent, 0.08));
    note->setPalette(colours);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(14, 5, 14, 5);
    row->setSpacing(6);
    row->addWidget(symbolLabel(QStringLiteral("clock.arrow.circlepath"), 10, palette.accent, note));
    QLabel *label = textLabel(*text, systemFont(11, QFont::Medium), palette.accent, note);
    label->setObjectName(QStringLiteral("noteText"));
    row->addWidget(label);
    row->addStretch(1);
    return note;
}

QWidget *MenuBarView::makeFooter()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *footer = new QWidget(m_content);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    const QFont font = systemFont(12, QFont::Normal);
    row->addWidget(symbolButton(
        QStringLiteral("new"), QStringLiteral("square.and.pencil"), QStringLiteral("New"), font, palette.text,
        [this] {
            if (m_activate)
                m_activate();
            m_store.sendEngine().openCompose(std::nullopt);
        },
        footer));
    const bool syncing = m_store.isSyncing();
    row->addWidget(symbolButton(
        QStringLiteral("refresh"),
        syncing ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("arrow.clockwise"),
        syncing ? QStringLiteral("Refreshing…") : QStringLiteral("Refresh"), font, palette.text,
        [this] { m_store.menuBarRefresh(); }, footer));
    row->addStretch(1);
    row->addWidget(symbolButton(
        QStringLiteral("open"), QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open Tavix Mail"), font,
        palette.text,
        [this] {
            if (m_activate)
                m_activate();
        },
        footer));
    return footer;
}

QList<MenuBarMessageRow *> MenuBarView::rows() const
{
    return m_content ? m_content->findChildren<MenuBarMessageRow *>() : QList<MenuBarMessageRow *>{};
}

QString MenuBarView::badgeText() const
{
    const auto *badge = m_content->findChild<QLabel *>(QStringLiteral("unreadBadge"));
    return badge ? badge->text() : QString();
}

QString MenuBarView::captionText() const
{
    const auto *caption = m_content->findChild<QLabel *>(QStringLiteral("caption"));
    return caption ? caption->text() : QString();
}

QString MenuBarView::noteText() const
{
    const auto *note = m_content->findChild<QLabel *>(QStringLiteral("noteText"));
    return note ? note->text() : QString();
}

bool MenuBarView::showsAllCaughtUp() const
{
    return m_content->findChild<QWidget *>(QStringLiteral("allCaughtUp")) != nullptr;
}

QToolButton *MenuBarView::button(const QString &name) const
{
    return m_content->findChild<QToolButton *>(name);
}

} // namespace tavix
