#include "views/panes/TarnBotPanel.h"

#include "core/model/SnoozePreset.h"
#include "core/text/MessageRowText.h"
#include "core/base/TextSemantics.h"
#include "services/assistant/TarnBotController.h"
#include "services/calendar/AgendaController.h"
#include "services/features/FeatureEngine.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/workspace/CalendarEventDraft.h"
#include "theme/ThemePalette.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotMark.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavix {

namespace {

// The capsule buttons of the recommendation cards: accent text on a faint accent pill that
// deepens while pressed.
class ReviewItemButton : public QAbstractButton {
public:
    ReviewItemButton(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("reviewItemAction"));
        setText(title);
        setFont(systemFont(12, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.accent, isDown() ? 0.22 : 0.12));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(palette.accent);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A rounded card drawn behind its content.
class ReviewCard : public QWidget {
public:
    ReviewCard(QColor fill, std::optional<QColor> outline, QWidget *parent)
        : QWidget(parent), m_fill(fill), m_outline(outline)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(m_outline ? QPen(*m_outline, 1) : QPen(Qt::NoPen));
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    QColor m_fill;
    std::optional<QColor> m_outline;
};

// The panel's column: the surface with a hairline along its leading edge.
class ReviewColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.fillRect(rect(), palette.surface);
        painter.setPen(QPen(withOpacity(palette.border, 0.45), 1));
        painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
    }
};

QLabel *wrapping(QLabel *label)
{
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel *caption(const QString &text, const ThemePalette &palette, QWidget *parent)
{
    QFont font = systemFont(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return textLabel(text, font, palette.muted, parent);
}

QToolButton *headerButton(const QString &name, const QString &symbol, double points, const QColor &colour,
                          const QString &help, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, colour));
    button->setIconSize(QSize(int(points + 2), int(points + 2)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

std::optional<MailMessage> cachedMessage(const MailStore &store, const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    for (const MailMessage &message : store.messages())
        if (message.id == *id)
            return message;
    return std::nullopt;
}

// The item's title, else the message's subject, else the fallback word.
QString chosenTitle(const GrokEmailItem &item, const std::optional<MailMessage> &message, const QString &fallback)
{
    if (!item.title.isEmpty())
        return item.title;
    if (message)
        return emailTitle(*message);
    return fallback;
}

} // namespace

TarnBotPanel::TarnBotPanel(MailStore &store, TarnBotController &controller, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_controller(controller)
    , m_column(new ReviewColumn(this))
{
    setObjectName(QStringLiteral("tarnBotPanel"));
    m_column->setObjectName(QStringLiteral("tarnBotPanelColumn"));
    auto *stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    connect(&m_controller, &TarnBotController::stateChanged, this, &TarnBotPanel::follow);
    // The cards' buttons depend on which messages are cached; the colours on the palette, which the
    // window hands down in its own answer to the same signal.
    connect(&m_store, &MailStore::messagesChanged, this, &TarnBotPanel::follow);
    connect(&m_store, &MailStore::preferencesChanged, this, &TarnBotPanel::follow, Qt::QueuedConnection);
    // Connected before the overlay's own answer, so the panel is current when its picture is taken.
    connect(&m_controller, &TarnBotController::presentedChanged, this, [this](bool presented) {
        if (presented && m_stale)
            rebuild();
    });
    rebuild();
}

QRect TarnBotPanel::columnRect() const
{
    const int width = std::min(columnWidth, this->width());
    return QRect(this->width() - width, 0, width, height());
}

void TarnBotPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_column->setGeometry(columnRect());
}

QString TarnBotPanel::headerSubtitle() const
{
    const int hours = m_controller.briefing() ? m_controller.briefing()->windowHours : TarnBotController::windowHours;
    const qsizetype count = m_controller.briefing() ? m_controller.briefing()->scannedCount : 0;
    const QString h = QString::number(hours);
    switch (m_controller.phase()) {
    case TarnBotController::Phase::idle:
        return QStringLiteral("Last ") + h + QStringLiteral(" hours across all inboxes");
    case TarnBotController::Phase::scanning:
        return QStringLiteral("Reading the last ") + h + QStringLiteral(" hours across all inboxes…");
    case TarnBotController::Phase::ready:
        return QStringLiteral("Last ") + h + QStringLiteral(" hours · ") + QString::number(count)
            + QStringLiteral(" emails · action needed");
    case TarnBotController::Phase::empty:
        return QStringLiteral("Last ") + h + QStringLiteral(" hours · nothing urgent");
    case TarnBotController::Phase::error:
        return QStringLiteral("Couldn’t finish the scan");
    }
    return QString();
}

void TarnBotPanel::follow()
{
    // A sync changes the cached mail often; a closed panel waits until it opens again.
    if (!m_controller.isPresented()) {
        m_stale = true;
        return;
    }
    rebuild();
}

void TarnBotPanel::rebuild()
{
    m_stale = false;
    // The old content may hold the button whose click led here: it goes once the click is over.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_content = new QWidget(m_column);
    auto *stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader(m_content));
    auto *divider = new QWidget(m_content);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, withOpacity(palette.border, 0.5));
    divider->setPalette(line);
    stack->addWidget(divider);
    switch (m_controller.phase()) {
    case TarnBotController::Phase::idle:
    case TarnBotController::Phase::scanning:
        stack->addWidget(buildReading(m_content), 1);
        break;
    case TarnBotController::Phase::error:
        stack->addWidget(buildError(m_content), 1);
        break;
    case TarnBotController::Phase::ready:
    case TarnBotController::Phase::empty:
        if (m_controller.briefing())
            stack->addWidget(buildBriefing(*m_controller.briefing(), m_content), 1);
        else
            stack->addWidget(buildReading(m_content), 1);
        break;
    }
    static_cast<QVBoxLayout *>(m_column->layout())->addWidget(m_content);
    m_content->show();
    update();
}

QWidget *TarnBotPanel::buildHeader(QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("reviewHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12 - 5, 16, 12 - 5);
    row->setSpacing(10 - 5);
    auto *mark = new TarnBotMark(30, header);
    mark->setObjectName(QStringLiteral("reviewHeaderMark"));
    mark->setState(m_controller.isBlinking(), m_controller.isLit(), true);
    row->addWidget(mark);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addStretch(1);
    titles->addWidget(textLabel(QStringLiteral("Grok"), systemFont(16, QFont::Bold), palette.text, header));
    QLabel *subtitle = textLabel(headerSubtitle(), systemFont(11, QFont::Normal), palette.muted, header);
    subtitle->setObjectName(QStringLiteral("reviewSubtitle"));
    titles->addWidget(subtitle);
    titles->addStretch(1);
    row->addLayout(titles, 1);
    QToolButton *again = headerButton(QStringLiteral("reviewScanAgain"), QStringLiteral("arrow.clockwise"), 12,
                                      palette.subtext, QStringLiteral("Scan again"), header);
    again->setEnabled(m_controller.phase() != TarnBotController::Phase::scanning);
    connect(again, &QToolButton::clicked, this, [this] { m_controller.scanInbox(m_store, true); });
    row->addWidget(again);
    QToolButton *close = headerButton(QStringLiteral("reviewClose"), QStringLiteral("xmark.circle.fill"), 18,
                                      palette.muted, QStringLiteral("Close"), header);
    connect(close, &QToolButton::clicked, this, [this] { m_controller.close(); });
    row->addWidget(close);
    return header;
}

QWidget *TarnBotPanel::buildReading(QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("reviewReading"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    auto *mark = new TarnBotMark(56, page);
    mark->setState(true, false, false);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    QLabel *text = textLabel(QStringLiteral("Grok is reading the last 48 hours of your inboxes…"),
                             systemFont(14, QFont::DemiBold), palette.subtext, page);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

QWidget *TarnBotPanel::buildError(QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("reviewError"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *problemRow = new QHBoxLayout;
    problemRow->setSpacing(6);
    auto *icon = new QLabel(page);
    icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, palette.danger,
                                 page->devicePixelRatioF()));
    problemRow->addWidget(icon, 0, Qt::AlignTop);
    QLabel *problem = wrapping(textLabel(m_controller.errorMessage().value_or(QStringLiteral("Something went wrong.")),
                                         systemFont(13, QFont::Normal), palette.danger, page));
    problem->setObjectName(QStringLiteral("reviewErrorMessage"));
    problemRow->addWidget(problem, 1);
    column->addLayout(problemRow);
    column->addWidget(wrapping(textLabel(
        QStringLiteral("Add a Grok API key in Settings → AI, or set up a local model server on this computer."),
        systemFont(12, QFont::Normal), palette.muted, page)));
    auto *settings = new QPushButton(QStringLiteral("Open Settings"), page);
    settings->setObjectName(QStringLiteral("reviewOpenSettings"));
    connect(settings, &QPushButton::clicked, this, [this] { m_store.openAppSettings(); });
    column->addWidget(settings, 0, Qt::AlignLeft);
    column->addStretch(1);
    return page;
}

QWidget *TarnBotPanel::buildBriefing(const GrokEmailBriefing &briefing, QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("reviewBriefing"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto *summaryCard = new ReviewCard(withOpacity(palette.elevated, 0.7), std::nullopt, body);
    auto *summaryStack = new QVBoxLayout(summaryCard);
    summaryStack->setContentsMargins(12, 12, 12, 12);
    summaryStack->setSpacing(6);
    summaryStack->addWidget(caption(QStringLiteral("SUMMARY"), palette, summaryCard));
    QLabel *summary = wrapping(textLabel(briefing.summary, systemFont(14, QFont::Normal), palette.text, summaryCard));
    summary->setObjectName(QStringLiteral("reviewSummary"));
    summaryStack->addWidget(summary);
    column->addWidget(summaryCard);

    if (briefing.items.isEmpty()) {
        QLabel *clear = textLabel(QStringLiteral("No action items. You’re clear."), systemFont(13, QFont::Normal),
                                  palette.muted, body);
        clear->setObjectName(QStringLiteral("reviewNoItems"));
        clear->setContentsMargins(0, 4, 0, 0);
        column->addWidget(clear);
    } else {
        QLabel *heading = caption(QStringLiteral("RECOMMENDATIONS"), palette, body);
        heading->setContentsMargins(0, 4, 0, 0);
        column->addWidget(heading);
        for (const GrokEmailItem &item : briefing.items)
            column->addWidget(buildItemCard(item, body));
    }
    column->addStretch(1);
    scroll->setWidget(body);
    applySlimScrollBars(scroll);
    return scroll;
}

QWidget *TarnBotPanel::buildItemCard(const GrokEmailItem &item, QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *card = new ReviewCard(withOpacity(palette.background, 0.7), withOpacity(palette.border, 0.4), parent);
    card->setObjectName(QStringLiteral("reviewItem"));
    auto *stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *icon = new QLabel(card);
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolPixmap(tavix::icon(item.kind), 13, palette.accent, card->devicePixelRatioF()));
    top->addWidget(icon);
    QLabel *title = wrapping(textLabel(item.title, systemFont(13, QFont::DemiBold), palette.text, card));
    title->setObjectName(QStringLiteral("reviewItemTitle"));
    top->addWidget(title, 1);
    QLabel *kind = textLabel(label(item.kind).toUpper(), systemFont(9, QFont::Bold), palette.muted, card);
    kind->setObjectName(QStringLiteral("reviewItemKind"));
    top->addWidget(kind, 0, Qt::AlignVCenter);
    stack->addLayout(top);

    if (item.sender && !item.sender->isEmpty())
        stack->addWidget(textLabel(*item.sender, systemFont(11, QFont::Medium), palette.accent, card));
    if (!item.detail.isEmpty())
        stack->addWidget(wrapping(textLabel(item.detail, systemFont(12, QFont::Normal), palette.subtext, card)));

    const std::optional<MailMessage> message = cachedMessage(m_store, item.messageId);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    const auto add = [&](const QString &title, auto action) {
        auto *button = new ReviewItemButton(title, card);
        connect(button, &QAbstractButton::clicked, this, action);
        actions->addWidget(button);
    };
    if (message)
        add(QStringLiteral("Open"), [this, m = *message] { open(m); });
    switch (item.kind) {
    case GrokEmailItem::Kind::reply:
        if (message)
            add(QStringLiteral("Reply"), [this, item, message] { reply(item, message); });
        break;
    case GrokEmailItem::Kind::task:
        add(QStringLiteral("Add Task"), [this, item, message] { addTask(item, message); });
        break;
    case GrokEmailItem::Kind::calendar:
        add(QStringLiteral("Add to Calendar"), [this, item, message] { addToCalendar(item, message); });
        break;
    case GrokEmailItem::Kind::deadline:
    case GrokEmailItem::Kind::followup:
        if (message)
            add(QStringLiteral("Remind me"), [this, m = *message] { remind(m); });
        break;
    case GrokEmailItem::Kind::info:
        break;
    }
    actions->addStretch(1);
    stack->addLayout(actions);
    return card;
}

void TarnBotPanel::open(const MailMessage &message)
{
    m_store.selectMessage(message.id);
    m_controller.close();
}

void TarnBotPanel::reply(const GrokEmailItem &item, const std::optional<MailMessage> &message)
{
    if (!message)
        return;
    m_store.sendEngine().openCompose(*message);
    if (item.suggestedReply && !item.suggestedReply->isEmpty()) {
        ComposeDraft draft = m_store.composeDraft();
        // What the reply opener put in (a signature, say) stays under the suggestion.
        if (text::trimmedWhitespaceAndNewlines(draft.body).isEmpty())
            draft.body = *item.suggestedReply;
        else
            draft.body = *item.suggestedReply + QStringLiteral("\n\n") + draft.body;
        m_store.setComposeDraft(std::move(draft));
    }
    m_controller.close();
}

void TarnBotPanel::addToCalendar(const GrokEmailItem &item, const std::optional<MailMessage> &message)
{
    CalendarEventDraft draft;
    draft.id = QUuid::createUuid();
    draft.title = chosenTitle(item, message, QStringLiteral("Event"));
    draft.start = m_store.timeNow().addingSeconds(3600);
    draft.durationMinutes = 30;
    draft.notes = item.detail;
    m_store.setCalendarDraft(std::move(draft));
    m_controller.close();
}

void TarnBotPanel::addTask(const GrokEmailItem &item, const std::optional<MailMessage> &message)
{
    // Through the agenda, which holds the task list in memory and saves it whole: writing the file
    // here would leave the agenda's list without the task and lose it at the agenda's next save.
    AgendaController &agenda = AgendaController::shared();
    const std::optional<TavixTask> made =
        agenda.addTask(chosenTitle(item, message, QStringLiteral("Task")), std::nullopt,
                       message ? std::optional(message->id) : std::nullopt,
                       message ? std::optional(emailTitle(*message)) : std::nullopt);
    if (made) {
        ToastCenter::shared().show(QStringLiteral("Task added"), QStringLiteral("checkmark.circle"));
        agenda.present();
    }
    m_controller.close();
}

void TarnBotPanel::remind(const MailMessage &message)
{
    // Leaves the panel open: the store's toast says when the reminder falls due.
    m_store.featureEngine().addFollowUp(message, SnoozePreset::tomorrow);
}

void TarnBotPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect column = columnRect();
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.18f));
    // The column's shadow falls on the backdrop towards the leading side.
    const int reach = 22;
    QLinearGradient shadow(QPointF(column.left() - reach, 0), QPointF(column.left(), 0));
    shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0));
    shadow.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.28f * 0.5f));
    painter.fillRect(QRect(column.left() - reach, 0, reach, height()), shadow);
}

void TarnBotPanel::mousePressEvent(QMouseEvent *event)
{
    // Only the backdrop reaches here: the column takes its own clicks.
    if (event->button() == Qt::LeftButton && !columnRect().contains(event->position().toPoint())) {
        event->accept();
        m_controller.close();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace tavix
