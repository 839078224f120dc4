#include "views/compose/ComposeQuotedSection.h"

#include "core/base/Calendar.h"
#include "core/mime/OutgoingBody.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "services/store/MailStore.h"
#include "views/compose/ComposeStyle.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/MessageBodyView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

QString shortMoment(Date date)
{
    return MomentText::abbreviatedDateShortTime(date, Calendar::current());
}

} // namespace

ComposeQuotedMessageView::ComposeQuotedMessageView(MailStore &store, MailMessage message, ComposeKind kind,
                                                   QWidget *parent)
    : QWidget(parent), m_store(store), m_message(std::move(message)), m_kind(kind), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 8, 0, 0);
    m_column->setSpacing(10);
    m_column->setAlignment(Qt::AlignTop);
    // The body in the store changes as it downloads; the quote follows it without being asked.
    connect(&m_store, &MailState::messagesChanged, this, &ComposeQuotedMessageView::refresh);
    refresh();
}

void ComposeQuotedMessageView::setMessage(MailMessage message, ComposeKind kind)
{
    m_message = std::move(message);
    m_kind = kind;
    refresh();
}

MailMessage ComposeQuotedMessageView::live() const
{
    return m_store.message(m_message.id).value_or(m_message);
}

QStringList ComposeQuotedMessageView::quoteHeader(const MailMessage &message, ComposeKind kind)
{
    // The very lines the sent message carries over its quote.
    switch (kind) {
    case ComposeKind::newMessage:
        return {};
    case ComposeKind::reply:
        return {OutgoingBody::replyAttribution(message)};
    case ComposeKind::forward:
        return OutgoingBody::forwardHeaderLines(message);
    }
    return {};
}

QString ComposeQuotedMessageView::quoteBodyIdentity(const MailMessage &message)
{
    const auto count = [](const std::optional<QString> &text) {
        return text ? QString::number(text->size()) : QStringLiteral("-1");
    };
    return message.id + u'|' + (message.bodyLoaded ? QStringLiteral("true") : QStringLiteral("false")) + u'|'
        + count(message.bodyHTML) + u'|' + count(message.bodyText) + u'|' + QString::number(message.attachments.size());
}

void ComposeQuotedMessageView::refresh()
{
    const MailMessage current = live();
    const QStringList lines = quoteHeader(current, m_kind);
    const QString headerKey = lines.join(u'\n');
    if (!m_header || headerKey != m_headerKey) {
        delete m_header;
        m_headerKey = headerKey;
        const ThemePalette &palette = ViewEnvironment::palette(this);
        m_header = new QWidget(this);
        m_header->setObjectName(QStringLiteral("quoteHeader"));
        auto *column = new QVBoxLayout(m_header);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        const QFont font = systemFont(12, m_kind == ComposeKind::reply ? QFont::Medium : QFont::Normal);
        for (const QString &line : lines) {
            QLabel *label = textLabel(line, font, palette.muted, m_header);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(label);
        }
        m_header->setVisible(!lines.isEmpty());
        m_column->insertWidget(0, m_header);
    }
    const QString identity = quoteBodyIdentity(current);
    if (m_body && identity == m_identity)
        return;
    // A new identity means a different body: built afresh rather than patched in place.
    delete m_body;
    m_identity = identity;
    m_body = new MessageBodyView(m_store, this);
    m_body->setObjectName(QStringLiteral("quoteBody"));
    m_body->setFillHeight(false);
    m_body->setCompact(true);
    m_body->setIncludeQuotedContent(true);
    m_body->setFind(nullptr);
    m_body->setMessage(current);
    m_column->addWidget(m_body);
}

ComposeQuotedSection::ComposeQuotedSection(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_toggle(nullptr), m_resize(nullptr)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("quoteBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(8);
    auto *toggle = new RowButton(m_bar);
    toggle->setObjectName(QStringLiteral("quoteToggle"));
    toggle->row()->setSpacing(6);
    m_chevron = new QLabel(toggle);
    m_kindSymbol = new QLabel(toggle);
    m_title = new QLabel(toggle);
    m_title->setObjectName(QStringLiteral("quoteTitle"));
    m_title->setFont(systemFont(12, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    m_detail = new QLabel(toggle);
    // The sender's name and the subject are the sender's own text: never markup to draw.
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setObjectName(QStringLiteral("quoteDetail"));
    m_detail->setFont(systemFont(12, QFont::Normal));
    m_detail->setMinimumWidth(0);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    toggle->addPart(m_chevron);
    toggle->addPart(m_kindSymbol);
    toggle->addPart(m_title);
    toggle->addPart(m_detail, 1);
    m_toggle = toggle;
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        setDisplay(m_display == QuoteDisplay::collapsed ? QuoteDisplay::normal : QuoteDisplay::collapsed);
    });
    bar->addWidget(m_toggle, 1);

    auto *resize = new QToolButton(m_bar);
    resize->setObjectName(QStringLiteral("quoteResize"));
    resize->setAutoRaise(true);
    resize->setFont(systemFont(11, QFont::DemiBold));
    m_resize = resize;
    connect(m_resize, &QAbstractButton::clicked, this, [this] {
        setDisplay(m_display == QuoteDisplay::expanded ? QuoteDisplay::normal : QuoteDisplay::expanded);
    });
    bar->addWidget(m_resize);
    column->addWidget(m_bar);

    m_divider = new QFrame(this);
    m_divider->setFixedHeight(1);
    m_divider->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(m_divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("quoteScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    applySlimScrollBars(m_scroll);
    column->addWidget(m_scroll, 1);
    applyPalette();
    refreshBar();
}

void ComposeQuotedSection::setMessage(const MailMessage &message, ComposeKind kind)
{
    m_message = message;
    m_kind = kind;
    if (!m_view) {
        auto *holder = new QWidget(m_scroll);
        auto *padding = new QVBoxLayout(holder);
        padding->setContentsMargins(16, 12, 16, 12);
        m_view = new ComposeQuotedMessageView(m_store, message, kind, holder);
        padding->addWidget(m_view);
        padding->addStretch();
        m_scroll->setWidget(holder);
    } else {
        m_view->setMessage(message, kind);
    }
    refreshBar();
}

void ComposeQuotedSection::setDisplay(QuoteDisplay display)
{
    if (m_display == display)
        return;
    m_display = display;
    refreshBar();
    Q_EMIT displayChanged(display);
}

void ComposeQuotedSection::refreshBar()
{
    const bool shown = m_display != QuoteDisplay::collapsed;
    const bool forward = m_kind == ComposeKind::forward;
    // The chevron points down while the quote is shown.
    const ThemePalette &palette = ViewEnvironment::palette(this);
    setSymbolPixmap(m_chevron, shown ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 10, palette.text);
    setSymbolPixmap(m_kindSymbol,
                    forward ? QStringLiteral("arrowshape.turn.up.right.fill") : QStringLiteral("arrowshape.turn.up.left.fill"),
                    11, palette.text);
    m_title->setText(forward ? QStringLiteral("Forwarded message") : QStringLiteral("Previous message"));
    const MailMessage current = m_view ? m_view->live() : m_message;
    m_detail->setText(QStringLiteral("\u00B7 ") + listTitle(current) + QStringLiteral(", ") + shortMoment(current.date));
    m_toggle->setToolTip(shown ? QStringLiteral("Hide the quoted message") : QStringLiteral("Show the quoted message"));
    m_resize->setVisible(shown);
    const bool expanded = m_display == QuoteDisplay::expanded;
    m_resize->setIcon(symbolIcon(expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                          : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                 palette.muted));
    m_resize->setToolTip(expanded ? QStringLiteral("Shrink the quoted message")
                                  : QStringLiteral("Give the quoted message more room"));
    m_divider->setVisible(shown);
    m_scroll->setVisible(shown);
    m_scroll->setMaximumHeight(expanded ? QWIDGETSIZE_MAX : normalHeight);
    // Expanded, the quote shares the body area's height with the editor.
    setSizePolicy(QSizePolicy::Preferred, expanded ? QSizePolicy::Expanding : QSizePolicy::Maximum);
    updateGeometry();
}

void ComposeQuotedSection::applyPalette()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_bar->setStyleSheet(QStringLiteral("#quoteBar { background: %1; }").arg(cssColour(withOpacity(palette.surface, 0.6))));
    m_divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(withOpacity(palette.border, 0.2))));
    setTextColour(m_title, palette.text);
    refreshBar();
    setTextColour(m_detail, palette.muted);
    m_resize->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 4px; }").arg(cssColour(palette.muted)));
    // The viewport and what it holds, by name: a bare "QScrollArea > QWidget > QWidget" also takes in
    // the scroll bar in its container, which the sheet then draws as the base style's arrowed bar.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, "
                                           "QScrollArea > QWidget#qt_scrollarea_viewport > QWidget { background: transparent; }"));
}

} // namespace tavix
