#include "views/windows/DigestView.h"

#include "core/text/MomentText.h"
#include "services/store/MailStore.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/StoreTasks.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

QToolButton *plainSymbolButton(const QString &symbol, const QColor &colour, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, colour));
    button->setIconSize(QSize(14, 14));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton *prominentButton(const QString &title, const ThemePalette &palette, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    QPalette colours = button->palette();
    colours.setColor(QPalette::Button, palette.accentFill);
    colours.setColor(QPalette::ButtonText, ThemePalette::paperColor());
    button->setPalette(colours);
    return button;
}

// A column of the scroll area's page: full width, left-aligned, 16 points inside.
QVBoxLayout *pageColumn(QWidget *page, int spacing)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    return column;
}

} // namespace

DigestView::DigestView(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    QVBoxLayout *column = setUpSheet(this, QStringLiteral("digestSheet"), QStringLiteral("Inbox Digest"),
                                     QSize(sheetWidth, sheetHeight), parent,
                                     SheetSurface::windowBackground);
    const ThemePalette &palette = ViewEnvironment::palette(parent);

    m_regenerate = plainSymbolButton(QStringLiteral("arrow.clockwise"), palette.text, this);
    m_regenerate->setObjectName(QStringLiteral("digestRegenerate"));
    m_regenerate->setToolTip(QStringLiteral("Regenerate"));
    m_regenerate->setAccessibleName(QStringLiteral("Regenerate"));
    connect(m_regenerate, &QToolButton::clicked, this, &DigestView::startDigest);
    m_close = plainSymbolButton(QStringLiteral("xmark"), palette.text, this);
    m_close->setObjectName(QStringLiteral("digestClose"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    m_updated = addSheetHeader(column, this,
                               {.mark = symbolLabel(QStringLiteral("sparkles"), 16, palette.accent, this),
                                .title = QStringLiteral("Inbox Digest"),
                                .titleFont = systemFont(16, QFont::DemiBold),
                                .titleColour = palette.text,
                                .subtitle = QString(),
                                .trailing = {m_regenerate, m_close}})
                    .subtitle;
    m_updated->setObjectName(QStringLiteral("digestUpdated"));
    column->addWidget(sheetDivider(palette.border, this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("digestScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_states = new QStackedWidget(scroll);
    m_states->setAutoFillBackground(false);
    scroll->setWidget(m_states);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // Loading: a spinner and the sentence.
    m_loading = new QWidget(m_states);
    {
        QVBoxLayout *page = pageColumn(m_loading, 0);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        auto *spinner = new QProgressBar(m_loading);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 6);
        row->addWidget(spinner);
        row->addWidget(tavix::textLabel(QStringLiteral("Summarizing your unread mail\u2026"), systemFont(13, QFont::Normal),
                                        palette.subtext, m_loading));
        row->addStretch(1);
        page->addLayout(row);
        page->addStretch(1);
    }
    m_states->addWidget(m_loading);

    // Text: the briefing exactly as written, no markup read into it.
    auto *textPage = new QWidget(m_states);
    {
        QVBoxLayout *page = pageColumn(textPage, 0);
        m_text = tavix::textLabel(QString(), systemFont(13, QFont::Normal), palette.text, textPage);
        m_text->setObjectName(QStringLiteral("digestText"));
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        page->addWidget(m_text);
        page->addStretch(1);
    }
    m_states->addWidget(textPage);

    // Error: the sentence and the two ways on.
    m_error = new QWidget(m_states);
    {
        QVBoxLayout *page = pageColumn(m_error, 12);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 13, palette.danger, m_error), 0,
                       Qt::AlignTop);
        m_errorText = tavix::textLabel(QString(), systemFont(13, QFont::Normal), palette.text, m_error);
        m_errorText->setObjectName(QStringLiteral("digestError"));
        m_errorText->setTextFormat(Qt::PlainText);
        m_errorText->setWordWrap(true);
        row->addWidget(m_errorText, 1);
        page->addLayout(row);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        m_openSettings = prominentButton(QStringLiteral("Open AI Settings"), palette, m_error);
        m_openSettings->setObjectName(QStringLiteral("digestOpenSettings"));
        // The settings come over the digest, which stays open underneath.
        connect(m_openSettings, &QPushButton::clicked, this, [this] { m_store.openAppSettings(); });
        buttons->addWidget(m_openSettings);
        m_tryAgain = new QPushButton(QStringLiteral("Try again"), m_error);
        m_tryAgain->setObjectName(QStringLiteral("digestTryAgain"));
        m_tryAgain->setAutoDefault(false);
        m_tryAgain->setFlat(true);
        QPalette accentText = m_tryAgain->palette();
        accentText.setColor(QPalette::ButtonText, palette.accent);
        m_tryAgain->setPalette(accentText);
        connect(m_tryAgain, &QPushButton::clicked, this, &DigestView::startDigest);
        buttons->addWidget(m_tryAgain);
        buttons->addStretch(1);
        page->addLayout(buttons);
        page->addStretch(1);
    }
    m_states->addWidget(m_error);

    // Nothing yet.
    m_empty = new QWidget(m_states);
    {
        QVBoxLayout *page = pageColumn(m_empty, 12);
        page->addWidget(tavix::textLabel(QStringLiteral("No digest yet."), systemFont(13, QFont::Normal), palette.muted, m_empty));
        m_generate = prominentButton(QStringLiteral("Generate digest"), palette, m_empty);
        m_generate->setObjectName(QStringLiteral("digestGenerate"));
        connect(m_generate, &QPushButton::clicked, this, &DigestView::startDigest);
        page->addWidget(m_generate, 0, Qt::AlignLeft);
        page->addStretch(1);
    }
    m_states->addWidget(m_empty);

    connect(&m_store, &MailState::featureDataChanged, this, &DigestView::refresh);
    refresh();
}

void DigestView::startDigest()
{
    // The digest runs on as the store's own task: closing the sheet does not stop it, and a press
    // while one runs does nothing.
    StoreTasks::generateDigest(m_store);
}

DigestView::State DigestView::state() const
{
    if (m_store.digestLoading() && !m_store.digestText())
        return State::loading;
    if (m_store.digestText())
        return State::text;
    if (m_store.digestError())
        return State::error;
    return State::empty;
}

void DigestView::refresh()
{
    const std::optional<Date> &at = m_store.digestGeneratedAt();
    m_updated->setText(at ? QStringLiteral("Updated ") + MomentText::shortTime(*at, m_store.userCalendar()) : QString());
    m_updated->setVisible(at.has_value());
    m_regenerate->setEnabled(!m_store.digestLoading());
    switch (state()) {
    case State::loading:
        m_states->setCurrentWidget(m_loading);
        break;
    case State::text:
        if (m_text->text() != *m_store.digestText())
            m_text->setText(*m_store.digestText());
        m_states->setCurrentWidget(m_text->parentWidget());
        break;
    case State::error:
        m_errorText->setText(*m_store.digestError());
        m_states->setCurrentWidget(m_error);
        break;
    case State::empty:
        m_states->setCurrentWidget(m_empty);
        break;
    }
}

QString DigestView::updatedText() const
{
    return m_updated->isHidden() ? QString() : m_updated->text();
}

QString DigestView::digestText() const
{
    return m_text->text();
}

QString DigestView::errorText() const
{
    return m_errorText->text();
}

} // namespace tavix
