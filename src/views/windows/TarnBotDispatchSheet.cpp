#include "views/windows/TarnBotDispatchSheet.h"

#include "core/base/TextSemantics.h"
#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotMark.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tavix {

namespace {

// A rounded panel drawn behind its children: the cards, the add-bot form and the note's frame.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(QColor fill, QColor stroke, double radius, QWidget *parent)
        : QWidget(parent), m_fill(std::move(fill)), m_stroke(std::move(stroke)), m_radius(radius)
    {
    }
    void setStroke(const QColor &stroke)
    {
        m_stroke = stroke;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
        painter.fillPath(shape, m_fill);
        if (m_stroke.alpha() > 0) {
            painter.setPen(QPen(m_stroke, 1));
            painter.drawPath(shape);
        }
    }

private:
    QColor m_fill;
    QColor m_stroke;
    double m_radius;
};

QLabel *sectionLabel(const QString &text, const ThemePalette &palette, QWidget *parent)
{
    QFont font = systemFont(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QLabel *label = textLabel(text, font, palette.muted, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *fieldCaption(const QString &text, const ThemePalette &palette, QWidget *parent)
{
    QLabel *label = textLabel(text, systemFont(11, QFont::DemiBold), palette.muted, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A card: the section's column padded 12 points on the surface, ringed in the border colour.
RoundedPanel *card(const ThemePalette &palette, QWidget *parent, QVBoxLayout *&column, int spacing)
{
    auto *panel = new RoundedPanel(palette.surface, withOpacity(palette.border, 0.45), 12, parent);
    column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(spacing);
    return panel;
}

} // namespace

// --- The sheet --------------------------------------------------------------------------------

TarnBotDispatchSheet::TarnBotDispatchSheet(MailStore &store, TarnBotDispatchDraft draft, QWidget *parent)
    : QDialog(parent), m_store(store), m_draft(std::move(draft)), m_bots(TarnBotRosterStore::load()),
      m_selectedBotId(m_draft.botId)
{
    QVBoxLayout *column = setUpSheet(this, QStringLiteral("tarnBotDispatchSheet"),
                                     QStringLiteral("Send to Tarn Bot Agent Email"),
                                     QSize(sheetWidth, sheetHeight), parent,
                                     SheetSurface::windowBackground);
    const ThemePalette &palette = ViewEnvironment::palette(parent);

    // Header: the bot features' mark, presented while the sheet is open and blinking while a send runs.
    m_mark = new TarnBotMark(30, this);
    m_mark->setState(false, false, true);
    m_close = new SheetCloseButton(palette.muted, 0.6, this);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    addSheetHeader(column, this,
                   {.mark = m_mark,
                    .title = QStringLiteral("Send to Tarn Bot Agent Email"),
                    .titleFont = systemFont(16, QFont::DemiBold),
                    .titleColour = palette.text,
                    .subtitle = QStringLiteral("Emails the snippet to the bot inbox you pick"),
                    .trailing = {m_close},
                    .margins = QMargins(18, 14, 18, 14),
                    .lineSpacing = 2,
                    .fill = withOpacity(palette.surface, 0.7)});
    column->addWidget(sheetDivider(withOpacity(palette.border, 0.45), this));

    // The scrolled cards.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("dispatchScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *cards = new QVBoxLayout(content);
    cards->setContentsMargins(18, 18, 18, 18);
    cards->setSpacing(14);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // From this email.
    {
        QVBoxLayout *inside = nullptr;
        RoundedPanel *source = card(palette, content, inside, 4);
        source->setObjectName(QStringLiteral("dispatchSourceCard"));
        inside->addWidget(sectionLabel(QStringLiteral("FROM THIS EMAIL"), palette, source));
        m_sourceTitle = textLabel(emailTitle(m_draft.message), systemFont(13, QFont::DemiBold), palette.text, source);
        m_sourceTitle->setTextFormat(Qt::PlainText);
        m_sourceTitle->setWordWrap(true);
        m_sourceTitle->setMaximumHeight(2 * QFontMetrics(m_sourceTitle->font()).lineSpacing() + 2);
        inside->addWidget(m_sourceTitle);
        const MailMessage &message = m_draft.message;
        const QString name = message.fromName.isEmpty() ? message.fromEmail : message.fromName;
        const QString sender = message.fromEmail.isEmpty() ? name : name + QStringLiteral(" \u00B7 ") + message.fromEmail;
        m_sourceSender = textLabel(sender, systemFont(12, QFont::Normal), palette.subtext, source);
        m_sourceSender->setTextFormat(Qt::PlainText);
        inside->addWidget(m_sourceSender);
        cards->addWidget(source);
    }

    // The highlight, scrolling inside its card past 110 points.
    {
        QVBoxLayout *inside = nullptr;
        RoundedPanel *highlight = card(palette, content, inside, 6);
        inside->addWidget(sectionLabel(QStringLiteral("HIGHLIGHT"), palette, highlight));
        auto *snippetScroll = new QScrollArea(highlight);
        snippetScroll->setObjectName(QStringLiteral("dispatchSnippetScroll"));
        snippetScroll->setFrameShape(QFrame::NoFrame);
        snippetScroll->setWidgetResizable(true);
        snippetScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        snippetScroll->viewport()->setAutoFillBackground(false);
        m_snippet = textLabel(m_draft.selectedText, systemFont(12.5, QFont::Normal), palette.text, snippetScroll);
        m_snippet->setObjectName(QStringLiteral("dispatchSnippet"));
        m_snippet->setTextFormat(Qt::PlainText);
        m_snippet->setWordWrap(true);
        m_snippet->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_snippet->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        snippetScroll->setWidget(m_snippet);
        // The scroll area fills what it holds with the window's colour, a strip of another shade
        // inside the card: the words sit on the card itself.
        m_snippet->setAutoFillBackground(false);
        applySlimScrollBars(snippetScroll);
        // As tall as the text up to 110 points; past that the card scrolls.
        const int textWidth = sheetWidth - 2 * 18 - 2 * 12 - 4;
        const int textHeight = m_snippet->heightForWidth(textWidth);
        snippetScroll->setFixedHeight(std::min(110, std::max(textHeight, QFontMetrics(m_snippet->font()).lineSpacing())));
        inside->addWidget(snippetScroll);
        cards->addWidget(highlight);
    }

    // The bot.
    {
        QVBoxLayout *inside = nullptr;
        RoundedPanel *botCard = card(palette, content, inside, 10);
        auto *labelRow = new QHBoxLayout;
        labelRow->addWidget(sectionLabel(QStringLiteral("TARN BOT"), palette, botCard));
        labelRow->addStretch(1);
        m_addToggle = new QToolButton(botCard);
        m_addToggle->setObjectName(QStringLiteral("dispatchAddBot"));
        m_addToggle->setAutoRaise(true);
        m_addToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_addToggle->setFont(systemFont(11, QFont::DemiBold));
        m_addToggle->setIconSize(QSize(11, 11));
        QPalette accentText = m_addToggle->palette();
        accentText.setColor(QPalette::ButtonText, palette.accent);
        m_addToggle->setPalette(accentText);
        connect(m_addToggle, &QToolButton::clicked, this, &TarnBotDispatchSheet::toggleAddBot);
        labelRow->addWidget(m_addToggle);
        inside->addLayout(labelRow);

        m_picker = new QComboBox(botCard);
        m_picker->setObjectName(QStringLiteral("dispatchBotPicker"));
        m_picker->setAccessibleName(QStringLiteral("Bot"));
        inside->addWidget(m_picker);

        m_selectedFields = new QWidget(botCard);
        auto *fields = new QVBoxLayout(m_selectedFields);
        fields->setContentsMargins(0, 0, 0, 0);
        fields->setSpacing(4);
        fields->addWidget(fieldCaption(QStringLiteral("Agent email"), palette, m_selectedFields));
        m_agentEmail = new QLineEdit(m_selectedFields);
        m_agentEmail->setObjectName(QStringLiteral("dispatchAgentEmail"));
        m_agentEmail->setPlaceholderText(QStringLiteral("agent@example.com"));
        fields->addWidget(m_agentEmail);
        fields->addSpacing(6);
        fields->addWidget(fieldCaption(QStringLiteral("Tarn Bot app ID (optional, for Open in Tarn Bot)"), palette,
                                       m_selectedFields));
        m_appId = new QLineEdit(m_selectedFields);
        m_appId->setObjectName(QStringLiteral("dispatchAppId"));
        m_appId->setPlaceholderText(QStringLiteral("agent id from Tarn Bot"));
        fields->addWidget(m_appId);
        inside->addWidget(m_selectedFields);
        m_hint = textLabel(QStringLiteral("Enter the bot\u2019s email so Tavix Mail can send this snippet out."),
                           systemFont(11, QFont::Normal), palette.muted, botCard);
        m_hint->setObjectName(QStringLiteral("dispatchMissingEmail"));
        m_hint->setWordWrap(true);
        inside->addWidget(m_hint);

        auto *form = new RoundedPanel(withOpacity(palette.elevated, 0.6), QColor(Qt::transparent), 10, botCard);
        m_addForm = form;
        m_addForm->setObjectName(QStringLiteral("dispatchAddForm"));
        auto *formColumn = new QVBoxLayout(form);
        formColumn->setContentsMargins(10, 10, 10, 10);
        formColumn->setSpacing(8);
        m_newName = new QLineEdit(form);
        m_newName->setObjectName(QStringLiteral("dispatchNewBotName"));
        m_newName->setPlaceholderText(QStringLiteral("Name (e.g. Chief of Staff)"));
        formColumn->addWidget(m_newName);
        m_newEmail = new QLineEdit(form);
        m_newEmail->setObjectName(QStringLiteral("dispatchNewBotEmail"));
        m_newEmail->setPlaceholderText(QStringLiteral("Email"));
        formColumn->addWidget(m_newEmail);
        m_saveBot = new QPushButton(QStringLiteral("Save bot"), form);
        m_saveBot->setObjectName(QStringLiteral("dispatchSaveBot"));
        m_saveBot->setAutoDefault(false);
        formColumn->addWidget(m_saveBot, 0, Qt::AlignLeft);
        inside->addWidget(m_addForm);
        const auto formChanged = [this] {
            m_saveBot->setEnabled(!text::trimmedWhitespaceAndNewlines(m_newName->text()).isEmpty()
                                  && m_newEmail->text().contains(u'@'));
        };
        connect(m_newName, &QLineEdit::textChanged, this, formChanged);
        connect(m_newEmail, &QLineEdit::textChanged, this, formChanged);
        connect(m_saveBot, &QPushButton::clicked, this, &TarnBotDispatchSheet::saveNewBot);
        formChanged();
        cards->addWidget(botCard);

        connect(m_picker, &QComboBox::activated, this, [this](int index) {
            if (index < 0 || index >= m_bots.size())
                return;
            // Only the sheet's choice: the stored selection changes with a send or a new bot.
            m_selectedBotId = m_bots[index].id;
            showSelectedBot();
        });
        connect(m_agentEmail, &QLineEdit::textEdited, this, &TarnBotDispatchSheet::updateSelectedBotEmail);
        connect(m_appId, &QLineEdit::textEdited, this, &TarnBotDispatchSheet::updateSelectedBotAppId);
    }

    // The note.
    {
        QVBoxLayout *inside = nullptr;
        RoundedPanel *noteCard = card(palette, content, inside, 6);
        inside->addWidget(sectionLabel(QStringLiteral("YOUR NOTE"), palette, noteCard));
        auto *frame = new RoundedPanel(withOpacity(palette.elevated, 0.7), withOpacity(palette.border, 0.5), 10, noteCard);
        auto *frameColumn = new QVBoxLayout(frame);
        frameColumn->setContentsMargins(10, 10, 10, 10);
        m_note = new QPlainTextEdit(frame);
        m_note->setObjectName(QStringLiteral("dispatchNote"));
        m_note->setPlaceholderText(QStringLiteral("Optional \u2014 what should the bot do with this?"));
        m_note->setFrameShape(QFrame::NoFrame);
        m_note->setTabChangesFocus(true);
        m_note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_note->viewport()->setAutoFillBackground(false);
        m_note->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        m_note->setFont(systemFont(13, QFont::Normal));
        frameColumn->addWidget(m_note);
        // From three lines, growing downwards to six; past that the field scrolls.
        const auto fitNote = [this] {
            const int lineHeight = QFontMetrics(m_note->font()).lineSpacing();
            int lines = 0;
            for (QTextBlock block = m_note->document()->begin(); block.isValid(); block = block.next())
                lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
            lines = std::clamp(lines, 3, 6);
            const int margins = int(2 * m_note->document()->documentMargin()) + 2;
            m_note->setFixedHeight(lines * lineHeight + margins);
        };
        connect(m_note, &QPlainTextEdit::textChanged, this, fitNote);
        fitNote();
        // The ring follows the focus: the accent while the note is being written.
        const QColor focused = withOpacity(palette.accent, 0.7);
        const QColor resting = withOpacity(palette.border, 0.5);
        connect(qApp, &QApplication::focusChanged, frame, [this, frame, focused, resting](QWidget *, QWidget *now) {
            frame->setStroke(now == m_note ? focused : resting);
        });
        inside->addWidget(frame);
        cards->addWidget(noteCard);
    }

    m_error = textLabel(QString(), systemFont(12, QFont::Normal), palette.danger, content);
    m_error->setObjectName(QStringLiteral("dispatchError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    cards->addWidget(m_error);
    cards->addStretch(1);

    // Footer.
    column->addWidget(sheetDivider(withOpacity(palette.border, 0.45), this));
    auto *footer = new RoundedPanel(withOpacity(palette.surface, 0.9), QColor(Qt::transparent), 0, this);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(18, 12, 18, 12);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    m_cancel->setObjectName(QStringLiteral("dispatchCancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->setFlat(true);
    QPalette cancelText = m_cancel->palette();
    cancelText.setColor(QPalette::ButtonText, palette.subtext);
    m_cancel->setPalette(cancelText);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    footerRow->addWidget(m_cancel);
    footerRow->addStretch(1);
    m_send = new QPushButton(footer);
    m_send->setObjectName(QStringLiteral("dispatchSend"));
    m_send->setAutoDefault(false);
    const QColor white = ThemePalette::paperColor();
    m_send->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; }"
                                         "QPushButton:disabled { background: %3; color: %4; }")
                              .arg(palette.accentFill.name(QColor::HexArgb), white.name(QColor::HexArgb),
                                   withOpacity(palette.accentFill, 0.45).name(QColor::HexArgb),
                                   withOpacity(white, 0.45).name(QColor::HexArgb)));
    auto *sendRow = new QHBoxLayout(m_send);
    sendRow->setContentsMargins(16, 8, 16, 8);
    sendRow->setSpacing(8);
    auto *sendSpinner = new QProgressBar(m_send);
    sendSpinner->setObjectName(QStringLiteral("dispatchSendProgress"));
    sendSpinner->setRange(0, 0);
    sendSpinner->setTextVisible(false);
    sendSpinner->setFixedSize(24, 6);
    sendSpinner->hide();
    sendRow->addWidget(sendSpinner, 0, Qt::AlignVCenter);
    auto *sendLabel = textLabel(QStringLiteral("Send"), systemFont(13, QFont::DemiBold), white, m_send);
    sendLabel->setObjectName(QStringLiteral("dispatchSendLabel"));
    sendLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    sendRow->addWidget(sendLabel);
    m_send->setAccessibleName(QStringLiteral("Send"));
    connect(m_send, &QPushButton::clicked, this, &TarnBotDispatchSheet::send);
    footerRow->addWidget(m_send);
    column->addWidget(footer);

    // The picker's entries, in roster order.
    for (const TarnBotTarget &bot : std::as_const(m_bots))
        m_picker->addItem(bot.name, bot.id);
    showSelectedBot();
    m_addForm->hide();
    m_addToggle->setText(QStringLiteral("Add bot"));
    m_addToggle->setIcon(symbolIcon(QStringLiteral("plus"), palette.accent));
}

void TarnBotDispatchSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_note->setFocus();
}

std::optional<TarnBotTarget> TarnBotDispatchSheet::selectedBot() const
{
    for (const TarnBotTarget &bot : m_bots)
        if (bot.id == m_selectedBotId)
            return bot;
    if (!m_bots.isEmpty())
        return m_bots.constFirst();
    return std::nullopt;
}

bool TarnBotDispatchSheet::canSend() const
{
    if (m_sending)
        return false;
    const std::optional<TarnBotTarget> bot = selectedBot();
    return bot && bot->canSend();
}

std::optional<QString> TarnBotDispatchSheet::errorText() const
{
    return m_error->isHidden() ? std::nullopt : std::optional<QString>(m_error->text());
}

QString TarnBotDispatchSheet::sourceTitle() const
{
    return m_sourceTitle->text();
}

QString TarnBotDispatchSheet::sourceSender() const
{
    return m_sourceSender->text();
}

void TarnBotDispatchSheet::showSelectedBot()
{
    const std::optional<TarnBotTarget> bot = selectedBot();
    m_selectedFields->setVisible(bot.has_value());
    if (bot) {
        const int index = m_picker->findData(bot->id);
        if (index >= 0 && m_picker->currentIndex() != index)
            m_picker->setCurrentIndex(index);
        if (m_agentEmail->text() != bot->email)
            m_agentEmail->setText(bot->email);
        const QString appId = bot->appAgentId.value_or(QString());
        if (m_appId->text() != appId) {
            const int cursor = m_appId->cursorPosition();
            m_appId->setText(appId);
            m_appId->setCursorPosition(std::min<int>(cursor, int(appId.size())));
        }
    }
    refreshSendState();
}

void TarnBotDispatchSheet::refreshSendState()
{
    const std::optional<TarnBotTarget> bot = selectedBot();
    m_hint->setVisible(bot && !bot->canSend());
    m_send->setEnabled(canSend());
    if (auto *label = m_send->findChild<QLabel *>(QStringLiteral("dispatchSendLabel")))
        label->setText(m_sending ? QStringLiteral("Sending\u2026") : QStringLiteral("Send"));
    if (auto *progress = m_send->findChild<QProgressBar *>(QStringLiteral("dispatchSendProgress")))
        progress->setVisible(m_sending);
    m_send->setMinimumSize(m_send->layout()->sizeHint());
    m_mark->setBlinking(m_sending);
}

void TarnBotDispatchSheet::setError(const std::optional<QString> &text)
{
    m_error->setText(text.value_or(QString()));
    m_error->setVisible(text.has_value());
}

void TarnBotDispatchSheet::toggleAddBot()
{
    m_addingBot = !m_addingBot;
    // An opened form starts empty; a closed one keeps its text until the next opening.
    if (m_addingBot) {
        m_newName->clear();
        m_newEmail->clear();
    }
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_addToggle->setText(m_addingBot ? QStringLiteral("Cancel") : QStringLiteral("Add bot"));
    m_addToggle->setIcon(symbolIcon(m_addingBot ? QStringLiteral("xmark") : QStringLiteral("plus"), palette.accent));
    m_addForm->setVisible(m_addingBot);
    if (m_addingBot)
        m_newName->setFocus();
}

void TarnBotDispatchSheet::updateSelectedBotEmail(const QString &text)
{
    for (TarnBotTarget &bot : m_bots) {
        if (bot.id != m_selectedBotId)
            continue;
        // Stored as typed; the check and the send use it trimmed.
        bot.email = text;
        TarnBotRosterStore::save(m_bots);
        break;
    }
    refreshSendState();
}

void TarnBotDispatchSheet::updateSelectedBotAppId(const QString &text)
{
    for (TarnBotTarget &bot : m_bots) {
        if (bot.id != m_selectedBotId)
            continue;
        const QString trimmed = text::trimmedWhitespaceAndNewlines(text);
        bot.appAgentId = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        TarnBotRosterStore::save(m_bots);
        break;
    }
    // The field shows what was stored, so spaces around the id go at once.
    showSelectedBot();
}

void TarnBotDispatchSheet::saveNewBot()
{
    const QString name = text::trimmedWhitespaceAndNewlines(m_newName->text());
    const QString email = text::trimmedWhitespaceAndNewlines(m_newEmail->text());
    if (name.isEmpty() || !email.contains(u'@'))
        return;
    TarnBotTarget bot;
    bot.id = QUuid::createUuid();
    bot.name = name;
    bot.email = email;
    m_bots.append(bot);
    TarnBotRosterStore::save(m_bots);
    m_selectedBotId = bot.id;
    TarnBotRosterStore::setSelectedId(bot.id);
    m_picker->addItem(bot.name, bot.id);
    m_addingBot = true;
    toggleAddBot();
    m_newName->clear();
    m_newEmail->clear();
    showSelectedBot();
}

void TarnBotDispatchSheet::send()
{
    const std::optional<TarnBotTarget> bot = selectedBot();
    if (!bot || !canSend())
        return;
    m_sending = true;
    setError(std::nullopt);
    refreshSendState();
    runSend(this, &m_store, m_draft, *bot, m_note->toPlainText());
}

QCoro::Task<void> TarnBotDispatchSheet::runSend(QPointer<TarnBotDispatchSheet> sheet, QPointer<MailStore> store,
                                                TarnBotDispatchDraft draft, TarnBotTarget bot, QString note)
{
    if (!store)
        co_return;
    // Named locals only in the awaiting expression: GCC 12 can free an awaited call's temporaries
    // twice.
    QCoro::Task<std::optional<QString>> sending = store->sendTarnBotDispatch(draft, bot, note);
    const std::optional<QString> failure = co_await std::move(sending);
    if (sheet) {
        sheet->m_sending = false;
        sheet->refreshSendState();
    }
    if (failure) {
        if (sheet)
            sheet->setError(failure);
        co_return;
    }
    // Only this send's own draft goes: a sheet opened meanwhile for another message stays.
    if (store && store->grokDispatchDraft() && store->grokDispatchDraft()->id == draft.id)
        store->setGrokDispatchDraft(std::nullopt);
    if (sheet && sheet->isVisible())
        sheet->accept();
}

} // namespace tavix
