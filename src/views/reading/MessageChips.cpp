#include "views/reading/MessageChips.h"

#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "services/base/FeatureSettings.h"
#include "services/calendar/CalendarService.h"
#include "services/state/ToastCenter.h"
#include "services/messageai/MessageAIEngine.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QCoroFuture>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace message_chips {

QString chipColour(const QColor &colour)
{
    return colour.name(QColor::HexArgb);
}

// A capsule: text in `ink` on `ink` at a low opacity.
QString chipCapsuleStyle(const QColor &ink, double fillOpacity, int vertical = 6, int horizontal = 12)
{
    return QStringLiteral("color: %1; background: %2; border: none; border-radius: 13px; padding: %3px %4px;")
        .arg(chipColour(ink), chipColour(withOpacity(ink, fillOpacity)))
        .arg(vertical)
        .arg(horizontal);
}

QString chipPlainStyle(const QColor &ink)
{
    return QStringLiteral("color: %1; background: transparent; border: none; padding: 0px;").arg(chipColour(ink));
}

QProgressBar *smallSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setObjectName(QStringLiteral("chipProgress"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(12, 12);
    return spinner;
}

// Replaces what a chip shows: the old content goes later, since it may be handling the very
// press that changed it.
QWidget *freshContent(QBoxLayout *layout, QWidget *&content, QWidget *owner)
{
    if (content) {
        content->hide();
        content->deleteLater();
    }
    content = new QWidget(owner);
    layout->addWidget(content);
    return content;
}

QCoro::Task<void> runTranslation(QPointer<TranslateChip> chip, QPointer<MailStore> store, MailMessage message,
                                 QString language, std::function<void(std::optional<QString>)> done)
{
    if (!store)
        co_return;
    std::optional<QString> translated = co_await store->messageAI().translate(std::move(message), language);
    if (chip)
        done(std::move(translated));
}

QCoro::Task<void> runSummary(QPointer<AISummaryChip> chip, QPointer<MailStore> store, MailMessage message,
                             std::function<void(std::optional<QString>)> done)
{
    if (!store)
        co_return;
    std::optional<QString> summary = co_await store->messageAI().summarize(std::move(message));
    if (chip)
        done(std::move(summary));
}

} // namespace message_chips

using namespace message_chips;

// --- Translation ---------------------------------------------------------------------------------

TranslateChip::TranslateChip(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("translateChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("translateButton"));
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(systemFont(12, QFont::Medium));
    auto *menu = new QMenu(m_button);
    menu->setObjectName(QStringLiteral("translateMenu"));
    for (const QString &language : MessageAIEngine::translationLanguages())
        menu->addAction(language, this, [this, language] { translate(language); });
    m_button->setMenu(menu);
    row->addWidget(m_button);
    redraw();
}

void TranslateChip::redraw()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_button->setText(m_translating ? QStringLiteral("Translating\u2026") : QStringLiteral("Translate"));
    m_button->setIcon(m_translating ? QIcon() : symbolIcon(QStringLiteral("character.bubble"), palette.accent));
    m_button->setEnabled(!m_translating);
    m_button->setStyleSheet(QStringLiteral("QToolButton { %1 } QToolButton::menu-indicator { image: none; width: 0px; }")
                                .arg(chipCapsuleStyle(palette.accent, 0.1)));
    if (QProgressBar *spinner = findChild<QProgressBar *>(QStringLiteral("chipProgress"))) {
        spinner->setVisible(m_translating);
    } else if (m_translating) {
        static_cast<QHBoxLayout *>(layout())->insertWidget(0, smallSpinner(this));
    }
}

void TranslateChip::translate(const QString &language)
{
    if (m_translating)
        return;
    m_translating = true;
    m_languageName = language;
    redraw();
    runTranslation(this, &m_store, m_message, language, [this](std::optional<QString> translated) {
        m_translating = false;
        redraw();
        if (translated && !translated->isEmpty()) {
            m_translated = std::move(translated);
            showSheet();
        }
    });
}

void TranslateChip::showSheet()
{
    if (m_sheet)
        m_sheet->close();
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("translationSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(520, 460);
    sheet->setAutoFillBackground(true);
    QPalette background = sheet->palette();
    background.setColor(QPalette::Window, palette.surface);
    sheet->setPalette(background);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *top = new QHBoxLayout;
    auto *title = textLabel(QStringLiteral("Translation \u00B7 ") + m_languageName, systemFont(15, QFont::DemiBold),
                            palette.text, sheet);
    title->setObjectName(QStringLiteral("translationTitle"));
    top->addWidget(title);
    top->addStretch();
    auto *done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setObjectName(QStringLiteral("translationDone"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    top->addWidget(done);
    column->addLayout(top);
    auto *text = new QTextBrowser(sheet);
    text->setObjectName(QStringLiteral("translationText"));
    text->setPlainText(m_translated.value_or(QString()));
    text->setFont(systemFont(14, QFont::Normal));
    text->setFrameShape(QFrame::NoFrame);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setStyleSheet(QStringLiteral("QTextBrowser { color: %1; background: transparent; }").arg(chipColour(palette.text)));
    column->addWidget(text, 1);
    m_sheet = sheet;
    sheet->open();
}

// --- Summary -------------------------------------------------------------------------------------

AISummaryChip::AISummaryChip(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("summaryChip"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    lookUp();
}

void AISummaryChip::setMessage(const MailMessage &message)
{
    const bool newTexts = message.bodyHashForSummary() != m_message.bodyHashForSummary();
    m_message = message;
    if (newTexts) {
        ++m_generation;
        m_loading = false;
        lookUp();
    }
}

void AISummaryChip::lookUp()
{
    m_summary = m_store.messageAI().cachedSummary(m_message);
    redraw();
}

void AISummaryChip::request()
{
    if (m_loading)
        return;
    m_loading = true;
    redraw();
    const quint64 generation = m_generation;
    runSummary(this, &m_store, m_message, [this, generation](std::optional<QString> summary) {
        if (generation != m_generation)
            return; // made for texts the message no longer has
        m_summary = std::move(summary);
        m_loading = false;
        redraw();
    });
}

void AISummaryChip::redraw()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QWidget *content = freshContent(m_layout, m_content, this);
    auto *row = new QHBoxLayout(content);
    if (m_summary) {
        content->setObjectName(QStringLiteral("summaryCard"));
        content->setAttribute(Qt::WA_StyledBackground);
        content->setStyleSheet(QStringLiteral("#summaryCard { background: %1; border-radius: 10px; }")
                                   .arg(chipColour(withOpacity(palette.accent, 0.08))));
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("sparkles"), 12, palette.accent, content), 0, Qt::AlignTop);
        auto *text = textLabel(*m_summary, systemFont(13, QFont::Normal), palette.subtext, content);
        text->setObjectName(QStringLiteral("summaryText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 1);
        return;
    }
    row->setContentsMargins(0, 0, 0, 0);
    auto *button = new QPushButton(m_loading ? QStringLiteral("Summarizing\u2026") : QStringLiteral("Summarize with AI"),
                                   content);
    button->setObjectName(QStringLiteral("summarizeButton"));
    button->setFont(systemFont(12, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(chipPlainStyle(palette.accent));
    button->setEnabled(!m_loading);
    if (m_loading)
        row->addWidget(smallSpinner(content));
    else
        button->setIcon(symbolIcon(QStringLiteral("sparkles"), palette.accent));
    connect(button, &QPushButton::clicked, this, &AISummaryChip::request);
    row->addWidget(button);
    row->addStretch();
}

// --- Quick replies -------------------------------------------------------------------------------

QuickReplyChips::QuickReplyChips(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("quickReplyChips"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_store, &MailStore::featureDataChanged, this, &QuickReplyChips::redraw);
    redraw();
}

void QuickReplyChips::redraw()
{
    const QStringList intents = m_store.quickReplySuggestions().value(m_message.id);
    const Shows shows = !intents.isEmpty()                                        ? Shows::intents
                        : m_store.quickReplyLoading().contains(m_message.id) ? Shows::loading
                                                                                  : Shows::button;
    if (m_shows == shows && m_shownIntents == intents)
        return;
    m_shows = shows;
    m_shownIntents = intents;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QWidget *content = freshContent(m_layout, m_content, this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString id = m_message.id;
    switch (shows) {
    case Shows::intents:
        row->addWidget(symbolLabel(QStringLiteral("sparkles"), 12, palette.accent, content));
        for (const QString &intent : intents) {
            auto *chip = new QPushButton(intent, content);
            chip->setObjectName(QStringLiteral("quickReplyIntent"));
            chip->setFont(systemFont(12, QFont::Medium));
            chip->setCursor(Qt::PointingHandCursor);
            chip->setStyleSheet(chipCapsuleStyle(palette.accent, 0.1));
            chip->setToolTip(plainToolTip(QStringLiteral("Draft a reply: ") + intent));
            connect(chip, &QPushButton::clicked, this, [this, intent] {
                m_store.messageAI().useQuickReply(intent, m_message);
            });
            row->addWidget(chip);
        }
        break;
    case Shows::loading: {
        row->addWidget(smallSpinner(content));
        auto *text = textLabel(QStringLiteral("Thinking of quick replies\u2026"), systemFont(12, QFont::Normal),
                               palette.muted, content);
        text->setObjectName(QStringLiteral("quickReplyLoading"));
        row->addWidget(text);
        break;
    }
    case Shows::button: {
        auto *button = new QPushButton(QStringLiteral("Quick reply"), content);
        button->setObjectName(QStringLiteral("quickReplyButton"));
        button->setIcon(symbolIcon(QStringLiteral("sparkles"), palette.accent));
        button->setFont(systemFont(12, QFont::Medium));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(chipCapsuleStyle(palette.accent, 0.1));
        connect(button, &QPushButton::clicked, this, [this] { m_store.messageAI().loadQuickReplies(m_message); });
        row->addWidget(button);
        break;
    }
    }
    row->addStretch();
}

// --- Bucket suggestion ---------------------------------------------------------------------------

BucketSuggestionChip::BucketSuggestionChip(MailStore &store, const QString &messageId, QWidget *parent)
    : QWidget(parent), m_store(store), m_messageId(messageId)
{
    setObjectName(QStringLiteral("bucketSuggestionChip"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_store, &MailStore::featureDataChanged, this, &BucketSuggestionChip::redraw);
    connect(&m_store, &MailStore::bucketCategoriesChanged, this, &BucketSuggestionChip::redraw);
    redraw();
}

void BucketSuggestionChip::redraw()
{
    std::optional<QString> name;
    const auto found = m_store.bucketSuggestions().constFind(m_messageId);
    if (found != m_store.bucketSuggestions().constEnd())
        name = m_store.messageAI().bucketLabel(*found);
    if (m_content && name == m_shownName)
        return;
    m_shownName = name;
    QWidget *content = freshContent(m_layout, m_content, this);
    setVisible(name.has_value());
    if (!name)
        return;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    content->setObjectName(QStringLiteral("bucketSuggestionCapsule"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(QStringLiteral("#bucketSuggestionCapsule { background: %1; border-radius: 14px; }")
                               .arg(chipColour(withOpacity(palette.accent, 0.08))));
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("wand.and.stars"), 11, palette.accent, content));
    auto *label = textLabel(QStringLiteral("Suggested: ") + *name, systemFont(12, QFont::Medium), palette.text, content);
    label->setObjectName(QStringLiteral("bucketSuggestionName"));
    row->addWidget(label);
    row->addSpacing(4);
    row->addStretch();
    auto *file = new QPushButton(QStringLiteral("File"), content);
    file->setObjectName(QStringLiteral("bucketSuggestionFile"));
    file->setFont(systemFont(12, QFont::Bold));
    file->setCursor(Qt::PointingHandCursor);
    file->setStyleSheet(chipPlainStyle(palette.accent));
    const QString id = m_messageId;
    connect(file, &QPushButton::clicked, this, [this, id] { m_store.messageAI().acceptBucketSuggestion(id); });
    row->addWidget(file);
    auto *dismiss = new QPushButton(content);
    dismiss->setObjectName(QStringLiteral("bucketSuggestionDismiss"));
    dismiss->setIcon(symbolIcon(QStringLiteral("xmark"), palette.muted));
    dismiss->setIconSize(QSize(10, 10));
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setStyleSheet(chipPlainStyle(palette.muted));
    connect(dismiss, &QPushButton::clicked, this, [this, id] { m_store.messageAI().dismissBucketSuggestion(id); });
    row->addWidget(dismiss);
}

// --- Add to calendar -------------------------------------------------------------------------

AddToCalendarChip::AddToCalendarChip(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("addToCalendarChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("addToCalendar"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(systemFont(12, QFont::Medium));
    m_button->setLayout(new QHBoxLayout);
    m_spinner = new QProgressBar(m_button);
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(36, 6);
    m_button->layout()->setContentsMargins(30, 0, 12, 0);
    m_button->layout()->addWidget(m_spinner);
    connect(m_button, &QPushButton::clicked, this, &AddToCalendarChip::add);
    row->addWidget(m_button);
    row->addStretch(1);
    detect();
}

void AddToCalendarChip::setMessage(const MailMessage &message)
{
    const bool other = message.id != m_message.id;
    m_message = message;
    if (other)
        detect();
}

void AddToCalendarChip::detect()
{
    m_added = false;
    // The subject and the plain text, or the preview; an HTML-only body is not searched.
    const QString text = m_message.subject + u'\n' + m_message.bodyText.value_or(m_message.preview);
    m_detected = CalendarDetector::firstEvent(text, m_store.timeNow(), m_store.userCalendar());
    redraw();
}

void AddToCalendarChip::redraw()
{
    setVisible(m_detected.has_value());
    if (!m_detected)
        return;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_button->setEnabled(!m_adding && !m_added);
    m_button->setIcon(symbolIcon(m_added ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("calendar.badge.plus"),
                                 palette.accent));
    m_spinner->setVisible(m_adding);
    if (m_adding)
        m_button->setText(QString());
    else if (m_added)
        m_button->setText(QStringLiteral("Added to Calendar"));
    else
        m_button->setText(QStringLiteral("Add to Calendar \u00B7 ")
                          + MomentText::abbreviatedDateShortTime(m_detected->date, m_store.userCalendar()));
    m_button->setMinimumWidth(m_adding ? 80 : 0);
    m_button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 13px; padding: 6px 12px; "
                                           "background: %1; color: %2; }")
                                .arg(withOpacity(palette.accent, 0.10).name(QColor::HexArgb), palette.accent.name()));
}

void AddToCalendarChip::add()
{
    if (!m_detected || m_adding || m_added)
        return;
    m_adding = true;
    redraw();
    [](QPointer<AddToCalendarChip> self, QString title, Date start, QString notes) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            co_await CalendarService::addEvent(title, start, 60, notes, std::nullopt);
        } catch (const CalendarService::CalendarError &error) {
            failure = error.errorDescription();
        }
        // The toast is shown even when the pane has moved on; the chip changes only if it is still there.
        if (failure)
            ToastCenter::shared().show(*failure, QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                                       ToastCenter::ordinarySeconds, true);
        else
            ToastCenter::shared().show(QStringLiteral("Event added to Calendar"), QStringLiteral("calendar.badge.plus"));
        if (!self)
            co_return;
        self->m_adding = false;
        self->m_added = !failure;
        self->redraw();
    }(this, m_message.subject, m_detected->date, QStringLiteral("From email: ") + listTitle(m_message));
}

// --- The chips of one message ------------------------------------------------------------------

MessageChips::MessageChips(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    setObjectName(QStringLiteral("messageChips"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(22);
    m_translate = new TranslateChip(m_store, message, this);
    m_calendar = new AddToCalendarChip(m_store, message, this);
    m_column->addWidget(m_calendar);
    m_bucket = new BucketSuggestionChip(m_store, message.id, this);
    m_column->addWidget(m_bucket);
    placeOptionalChips();
    suggestBucket();
}

void MessageChips::setMessage(const MailMessage &message)
{
    m_message = message;
    if (m_translate)
        m_translate->setMessage(message);
    if (m_summary)
        m_summary->setMessage(message);
    if (m_quickReplies)
        m_quickReplies->setMessage(message);
    m_calendar->setMessage(message);
    placeOptionalChips();
    suggestBucket();
}

void MessageChips::placeOptionalChips()
{
    // The switches are read at every drawing, as the settings can change while a message is open.
    const bool summaries = FeatureSettings::aiSummariesEnabled();
    if (summaries && !m_summary) {
        m_summary = new AISummaryChip(m_store, m_message, this);
        m_column->insertWidget(0, m_summary);
    } else if (!summaries && m_summary) {
        m_summary->hide();
        m_summary->deleteLater();
        m_summary = nullptr;
    }
    const bool quickReplies = FeatureSettings::aiQuickRepliesEnabled();
    if (quickReplies && !m_quickReplies) {
        m_quickReplies = new QuickReplyChips(m_store, m_message, this);
        m_column->insertWidget(m_column->indexOf(m_bucket), m_quickReplies);
    } else if (!quickReplies && m_quickReplies) {
        m_quickReplies->hide();
        m_quickReplies->deleteLater();
        m_quickReplies = nullptr;
    }
}

void MessageChips::suggestBucket()
{
    // Once when the message is shown and once more for each new version of its texts; the store
    // itself asks the assistant at most once per version, however often it is called.
    const qint64 hash = m_message.bodyHashForSummary();
    if (m_suggested && hash == m_suggestedForHash)
        return;
    m_suggested = true;
    m_suggestedForHash = hash;
    m_store.messageAI().suggestBucketIfNeeded(m_message);
}

} // namespace tavix
