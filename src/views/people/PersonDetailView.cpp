#include "views/people/PersonDetailView.h"

#include "core/base/Calendar.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/people/PeopleTexts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavix {

namespace {

constexpr int conversationInset = 12;

// One recent conversation: its subject, its date and, while unread, a dot. The page keeps a
// fixed set of them and fills each with the message it shows.
class ConversationButton : public QAbstractButton {
public:
    explicit ConversationButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setMessage(const MailMessage &message, const QString &date)
    {
        m_messageId = message.id;
        setObjectName(QStringLiteral("conversation:") + message.id);
        const QString title = emailTitle(message);
        if (title == m_title && date == m_date && message.unread == m_unread)
            return;
        m_title = title;
        m_date = date;
        m_unread = message.unread;
        setText(m_title);
        setAccessibleName(m_title);
        update();
    }

    const QString &messageId() const { return m_messageId; }

    QSize sizeHint() const override
    {
        return {240, QFontMetrics(titleFont()).height() + 4 + QFontMetrics(dateFont()).height() + 2 * conversationInset};
    }

    bool unread() const { return m_unread; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, withOpacity(palette.elevated, 0.55));
        const QRectF inner = QRectF(rect()).adjusted(conversationInset, conversationInset, -conversationInset, -conversationInset);
        const QFontMetrics titleMetrics(titleFont());
        painter.setFont(titleFont());
        painter.setPen(palette.text);
        painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), titleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, titleMetrics.elidedText(m_title, Qt::ElideRight, int(inner.width())));
        const QFontMetrics dateMetrics(dateFont());
        const double y = inner.top() + titleMetrics.height() + 4;
        painter.setFont(dateFont());
        painter.setPen(palette.muted);
        painter.drawText(QRectF(inner.left(), y, inner.width(), dateMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, m_date);
        if (m_unread) {
            const double x = inner.left() + dateMetrics.horizontalAdvance(m_date) + 8;
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.accent);
            painter.drawEllipse(QRectF(x, y + (dateMetrics.height() - 8) / 2.0, 8, 8));
        }
    }

private:
    static QFont titleFont() { return systemFont(14, QFont::Medium); }
    static QFont dateFont() { return systemFont(11, QFont::Normal); }

    QString m_messageId;
    QString m_title;
    QString m_date;
    bool m_unread = false;
};

// The person's initials in a circle, changed in place when another person is shown.
class PersonAvatar : public QWidget {
public:
    PersonAvatar(QColor colour, double diameter, QWidget *parent)
        : QWidget(parent), m_colour(std::move(colour)), m_diameter(diameter)
    {
        setFixedSize(int(diameter), int(diameter));
    }

    void setInitials(const QString &initials)
    {
        if (initials == m_initials)
            return;
        m_initials = initials;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintAvatar(painter, QPointF(0, 0), m_initials, m_colour, m_diameter);
    }

private:
    QString m_initials;
    QColor m_colour;
    double m_diameter;
};

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

QPushButton *actionButton(const QString &title, const QString &symbol, bool prominent, const ThemePalette &palette,
                          QWidget *parent)
{
    auto *button = new QPushButton(symbolIcon(symbol, prominent ? QColor(Qt::white) : palette.text), title, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(prominent ? QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px;"
                                                     " padding: 5px 12px; }")
                                          .arg(palette.accentFill.name())
                                    : QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px;"
                                                     " padding: 5px 12px; }")
                                          .arg(withOpacity(palette.elevated, 0.9).name(QColor::HexArgb), palette.text.name()));
    return button;
}

// What makes the page look different: a message's subject, date and unread mark.
QString shownKey(const MailMessage &message)
{
    return message.id + u'\x1f' + emailTitle(message) + u'\x1f' + QString::number(message.date.referenceSeconds())
           + (message.unread ? u'u' : u'r');
}

} // namespace

PersonDetailView::PersonDetailView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("personDetail"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    auto *placeholder = new QWidget(m_stack);
    placeholder->setObjectName(QStringLiteral("personPlaceholder"));
    auto *middle = new QVBoxLayout(placeholder);
    middle->setSpacing(12);
    middle->addStretch(1);
    middle->addWidget(symbolLabel(QStringLiteral("person.crop.circle"), 42, palette.muted, placeholder), 0, Qt::AlignHCenter);
    middle->addWidget(textLabel(QStringLiteral("Select a person"), systemFont(16, QFont::Medium), palette.subtext, placeholder),
                      0, Qt::AlignHCenter);
    middle->addStretch(1);
    m_stack->addWidget(placeholder);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("personPage"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    applySlimScrollBars(m_scroll);
    m_stack->addWidget(m_scroll);

    // The person's mail is looked up again only when the person or the messages changed: a
    // selection or people change alone (several come with one click) reuses the last look-up.
    connect(&m_store, &MailState::messagesChanged, this, [this] {
        m_mailStale = true;
        refresh();
    });
    for (auto signal : {&MailState::peopleChanged, &MailState::selectionChanged, &MailState::accountsChanged})
        connect(&m_store, signal, this, &PersonDetailView::refresh);
    refresh();
}

bool PersonDetailView::showsPlaceholder() const
{
    return m_stack->currentIndex() == 0;
}

QPushButton *PersonDetailView::showInMailButton() const
{
    return m_showInMail && !m_showInMail->isHidden() ? m_showInMail : nullptr;
}

void PersonDetailView::refresh()
{
    const std::optional<MailPerson> person = m_store.selectedPerson();
    if (!person) {
        m_shownPerson.reset();
        m_stack->setCurrentIndex(0);
        return;
    }
    if (m_mailStale || m_lookedUpEmail != person->normalizedEmail) {
        const QList<MailMessage> mail = m_store.messagesForSelectedPerson();
        m_recent = mail.first(std::min(recentLimit, mail.size()));
        m_lookedUpEmail = person->normalizedEmail;
        m_mailStale = false;
    }
    QStringList keys;
    keys.reserve(m_recent.size());
    for (const MailMessage &message : std::as_const(m_recent))
        keys.append(shownKey(message));
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool newPage = m_pagePalette != palette;
    if (newPage)
        buildPage(palette);
    if (newPage || m_shownPerson != person || keys != m_shownMessageKeys)
        fillPage(*person, m_recent);
    m_shownPerson = person;
    m_shownMessageKeys = keys;
    m_stack->setCurrentIndex(1);
}

void PersonDetailView::buildPage(const ThemePalette &palette)
{
    m_pagePalette = palette;
    auto *page = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto *identity = new QHBoxLayout;
    identity->setSpacing(16);
    m_avatar = new PersonAvatar(palette.accent, 64, page);
    identity->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(6);
    m_title = textLabel(QString(), systemFont(22, QFont::DemiBold), palette.text, page);
    m_title->setObjectName(QStringLiteral("personTitle"));
    names->addWidget(m_title);
    m_address = textLabel(QString(), systemFont(14, QFont::Normal), palette.subtext, page);
    names->addWidget(m_address);
    m_source = textLabel(QString(), systemFont(12, QFont::Normal), palette.muted, page);
    names->addWidget(m_source);
    identity->addLayout(names);
    identity->addStretch(1);
    column->addLayout(identity);

    // The buttons act on the person shown when they are clicked.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_newMessage = actionButton(QStringLiteral("New Message"), QStringLiteral("square.and.pencil"), true, palette, page);
    m_newMessage->setObjectName(QStringLiteral("newMessageToPerson"));
    connect(m_newMessage, &QPushButton::clicked, this, [this] {
        if (m_shownPerson)
            m_store.sendEngine().openComposeTo(m_shownPerson->normalizedEmail, m_shownPerson->displayName,
                                               m_shownPerson->accountId);
    });
    actions->addWidget(m_newMessage);
    m_showInMail = actionButton(QStringLiteral("Show in Mail"), QStringLiteral("tray"), false, palette, page);
    m_showInMail->setObjectName(QStringLiteral("showPersonInMail"));
    connect(m_showInMail, &QPushButton::clicked, this, [this] {
        if (m_shownPerson)
            m_store.showPersonInMail(*m_shownPerson);
    });
    actions->addWidget(m_showInMail);
    actions->addStretch(1);
    column->addLayout(actions);

    m_noConversations = textLabel(QStringLiteral("No cached conversations yet. Sync mail to see threads with this person."),
                                  systemFont(13, QFont::Normal), palette.muted, page);
    m_noConversations->setObjectName(QStringLiteral("noConversations"));
    m_noConversations->setWordWrap(true);
    column->addWidget(m_noConversations);

    m_recentList = new QWidget(page);
    auto *list = new QVBoxLayout(m_recentList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    list->addWidget(textLabel(QStringLiteral("Recent conversations"), systemFont(13, QFont::DemiBold), palette.subtext,
                              m_recentList));
    m_conversations.clear();
    for (qsizetype slot = 0; slot < recentLimit; ++slot) {
        auto *button = new ConversationButton(m_recentList);
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            // The message as the store has it now, not as the page was drawn.
            if (const std::optional<MailMessage> current = m_store.message(button->messageId()))
                m_store.openMessageFromPerson(*current);
        });
        list->addWidget(button);
        m_conversations.append(button);
    }
    column->addWidget(m_recentList);
    column->addStretch(1);

    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    if (old)
        old->deleteLater();
}

void PersonDetailView::fillPage(const MailPerson &person, const QList<MailMessage> &recent)
{
    static_cast<PersonAvatar *>(m_avatar)->setInitials(person.initials());
    setTextIfChanged(m_title, person.listTitle());
    setTextIfChanged(m_address, person.normalizedEmail);
    setTextIfChanged(m_source, sourceLabel(person.source));

    const bool anyMail = !recent.isEmpty();
    m_showInMail->setVisible(anyMail);
    m_noConversations->setVisible(!anyMail);
    m_recentList->setVisible(anyMail);
    const Calendar calendar = Calendar::current();
    m_shownConversations = std::min(recent.size(), m_conversations.size());
    for (qsizetype slot = 0; slot < m_conversations.size(); ++slot) {
        auto *button = static_cast<ConversationButton *>(m_conversations[slot]);
        if (slot < m_shownConversations)
            button->setMessage(recent[slot], MomentText::mediumDate(recent[slot].date, calendar));
        button->setVisible(slot < m_shownConversations);
    }
}

} // namespace tavix
