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

// One recent conversation: its subject, its date and, while unread, a dot.
class ConversationButton : public QAbstractButton {
public:
    ConversationButton(const MailMessage &message, const QString &date, QWidget *parent)
        : QAbstractButton(parent), m_title(emailTitle(message)), m_date(date), m_unread(message.unread)
    {
        setCursor(Qt::PointingHandCursor);
        setText(m_title);
        setAccessibleName(m_title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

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

    QString m_title;
    QString m_date;
    bool m_unread;
};

QPushButton *actionButton(const QString &title, const QString &symbol, bool prominent, const ThemePalette &palette,
                          QWidget *parent)
{
    auto *button = new QPushButton(symbolIcon(symbol, prominent ? QColor(Qt::white) : palette.text), title, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(prominent ? QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px;"
                                                     " padding: 5px 12px; }")
                                          .arg(palette.accent.name())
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
    if (m_shownPerson != person || keys != m_shownMessageKeys || !m_scroll->widget())
        rebuild(*person, m_recent, !m_recent.isEmpty());
    m_shownPerson = person;
    m_shownMessageKeys = keys;
    m_stack->setCurrentIndex(1);
}

void PersonDetailView::rebuild(const MailPerson &person, const QList<MailMessage> &recent, bool anyMail)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *page = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto *identity = new QHBoxLayout;
    identity->setSpacing(16);
    identity->addWidget(new AvatarView(person.initials(), palette.accent, 64, page));
    auto *names = new QVBoxLayout;
    names->setSpacing(6);
    QLabel *title = textLabel(person.listTitle(), systemFont(22, QFont::DemiBold), palette.text, page);
    title->setObjectName(QStringLiteral("personTitle"));
    names->addWidget(title);
    names->addWidget(textLabel(person.normalizedEmail, systemFont(14, QFont::Normal), palette.subtext, page));
    names->addWidget(textLabel(sourceLabel(person.source), systemFont(12, QFont::Normal), palette.muted, page));
    identity->addLayout(names);
    identity->addStretch(1);
    column->addLayout(identity);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_newMessage = actionButton(QStringLiteral("New Message"), QStringLiteral("square.and.pencil"), true, palette, page);
    m_newMessage->setObjectName(QStringLiteral("newMessageToPerson"));
    const QString address = person.normalizedEmail;
    const QString name = person.displayName;
    const std::optional<QUuid> account = person.accountId;
    connect(m_newMessage, &QPushButton::clicked, this,
            [this, address, name, account] { m_store.sendEngine().openComposeTo(address, name, account); });
    actions->addWidget(m_newMessage);
    m_showInMail = nullptr;
    if (anyMail) {
        m_showInMail = actionButton(QStringLiteral("Show in Mail"), QStringLiteral("tray"), false, palette, page);
        m_showInMail->setObjectName(QStringLiteral("showPersonInMail"));
        connect(m_showInMail, &QPushButton::clicked, this, [this, person] { m_store.showPersonInMail(person); });
        actions->addWidget(m_showInMail);
    }
    actions->addStretch(1);
    column->addLayout(actions);

    m_conversations.clear();
    if (!anyMail) {
        QLabel *none = textLabel(QStringLiteral("No cached conversations yet. Sync mail to see threads with this person."),
                                 systemFont(13, QFont::Normal), palette.muted, page);
        none->setObjectName(QStringLiteral("noConversations"));
        none->setWordWrap(true);
        column->addWidget(none);
    } else {
        auto *list = new QVBoxLayout;
        list->setSpacing(10);
        list->addWidget(textLabel(QStringLiteral("Recent conversations"), systemFont(13, QFont::DemiBold), palette.subtext, page));
        const Calendar calendar = Calendar::current();
        for (const MailMessage &message : recent) {
            auto *button = new ConversationButton(message, MomentText::mediumDate(message.date, calendar), page);
            button->setObjectName(QStringLiteral("conversation:") + message.id);
            const QString id = message.id;
            connect(button, &QAbstractButton::clicked, this, [this, id] {
                // The message as the store has it now, not as the page was drawn.
                if (const std::optional<MailMessage> current = m_store.message(id))
                    m_store.openMessageFromPerson(*current);
            });
            list->addWidget(button);
            m_conversations.append(button);
        }
        column->addLayout(list);
    }
    column->addStretch(1);
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    if (old)
        old->deleteLater();
}

} // namespace tavix
