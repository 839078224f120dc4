#include "views/settings/OnboardingView.h"

#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TavixMailMark.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tavix {

namespace {

struct Feature {
    const char *symbol;
    const char *title;
    const char *description;
};

constexpr Feature features[] = {
    {"sparkle.magnifyingglass", "Ask your inbox", "Get answers drawn from your own mail, with sources you can open."},
    {"calendar", "Agenda & tasks", "See your week and turn any email into a task in one click."},
    {"note.text", "Notes", "A full notes workspace that slides right over your mail."},
    {"globe", "In-app browser", "Open links in a pane without leaving Tavix."},
};

constexpr int pageCount = 3;

// Three 7-point dots, 8 points apart; the current page's in the accent.
class PageDots : public QWidget {
public:
    explicit PageDots(int current, QWidget *parent) : QWidget(parent), m_current(current)
    {
        setObjectName(QStringLiteral("pageDots"));
        setFixedSize(pageCount * 7 + (pageCount - 1) * 8, 7);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int index = 0; index < pageCount; ++index) {
            painter.setBrush(index == m_current ? palette.accent : withOpacity(palette.muted, 0.35));
            painter.drawEllipse(QRectF(index * 15, 0, 7, 7));
        }
    }

private:
    int m_current;
};

QLabel *centredText(const QString &text, const QFont &font, const QColor &colour, int maxWidth, QWidget *parent)
{
    QLabel *label = textLabel(text, font, colour, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(maxWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// A widget that grows up to its maximum width, centred in the column. A layout alignment would give
// it only its size hint, too narrow for wrapped lines and the wide buttons.
void addCentred(QVBoxLayout *column, QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    row->addWidget(widget);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    column->addLayout(row);
}

QLabel *heading(const QString &text, double points, QWidget *parent)
{
    QLabel *label = textLabel(text, systemFont(points, QFont::Bold), ViewEnvironment::palette(parent).text, parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

SettingsButton *wideButton(const QString &name, const QString &title, SettingsButton::Look look, const QFont &font,
                           int verticalPadding, QWidget *parent)
{
    auto *button = new SettingsButton(title, look, parent);
    button->setObjectName(name);
    button->setLabelFont(font);
    button->setMaximumLabelWidth(280);
    button->setVerticalPadding(verticalPadding);
    return button;
}

QVBoxLayout *centredColumn(QWidget *page, int spacing)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignHCenter);
    return column;
}

} // namespace

OnboardingView::OnboardingView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("onboarding"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stage = new QWidget(this);
    outer->addWidget(m_stage);
    auto *column = new QVBoxLayout(m_stage);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(0);
    column->addItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    // The page takes up to 460 points and the two sides share the rest, so it stays centred; a
    // layout alignment instead would size it to its hint, too narrow for its wrapped lines.
    m_pageSlot = new QHBoxLayout;
    m_pageSlot->setContentsMargins(0, 0, 0, 0);
    m_pageSlot->setSpacing(0);
    m_pageSlot->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    m_pageSlot->addItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    column->addLayout(m_pageSlot);
    column->addItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    m_dotsRow = new QHBoxLayout;
    m_dotsRow->setContentsMargins(0, 0, 0, 30);
    column->addLayout(m_dotsRow);
    buildPage();
    // Queued, so the window has taken its new palette before the page is drawn again with it.
    connect(
        &m_store, &MailStore::preferencesChanged, this, [this] { buildPage(); }, Qt::QueuedConnection);
}

QAbstractButton *OnboardingView::button(const QString &name) const
{
    return m_page ? m_page->findChild<QAbstractButton *>(name) : nullptr;
}

QStringList OnboardingView::pageTexts() const
{
    QStringList texts;
    if (m_page) {
        for (const QLabel *label : m_page->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts.append(label->text());
    }
    return texts;
}

void OnboardingView::showEvent(QShowEvent *event)
{
    // Only a show by the window, not the desktop restoring a minimised one.
    if (!event->spontaneous() && m_step != 0)
        setStep(0, false);
    QWidget::showEvent(event);
}

void OnboardingView::setStep(int step, bool animated)
{
    if (step == m_step)
        return;
    QPixmap before;
    if (animated && isVisible()) {
        // The old page and dots without any background, so the window's backdrop shows through.
        before = QPixmap(m_stage->size() * devicePixelRatio());
        before.setDevicePixelRatio(devicePixelRatio());
        before.fill(Qt::transparent);
        m_stage->render(&before, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    m_step = step;
    buildPage();
    if (!before.isNull())
        crossFadeFrom(before);
}

void OnboardingView::crossFadeFrom(const QPixmap &before)
{
    // A page turned again mid-fade starts from what is on screen now.
    delete m_fade;
    m_stage->setGraphicsEffect(nullptr);
    auto *snapshot = new QLabel(this);
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    snapshot->setPixmap(before);
    snapshot->setGeometry(m_stage->geometry());
    snapshot->show();
    snapshot->raise();
    m_fade = snapshot;

    auto *outgoing = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(outgoing);
    auto *incoming = new QGraphicsOpacityEffect(m_stage);
    m_stage->setGraphicsEffect(incoming);
    for (auto [effect, from] : {std::pair{outgoing, 1.0}, std::pair{incoming, 0.0}}) {
        auto *animation = new QPropertyAnimation(effect, "opacity", snapshot);
        animation->setDuration(transitionMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(from);
        animation->setEndValue(1.0 - from);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    auto *end = snapshot->findChild<QPropertyAnimation *>();
    connect(end, &QPropertyAnimation::finished, this, [this, snapshot] {
        if (m_fade != snapshot)
            return;
        m_fade = nullptr;
        m_stage->setGraphicsEffect(nullptr);
        snapshot->deleteLater();
    });
}

void OnboardingView::buildPage()
{
    if (m_page) {
        m_pageSlot->removeWidget(m_page);
        // The button that turned the page may still be inside its click.
        m_page->hide();
        m_page->deleteLater();
    }
    switch (m_step) {
    case 0:
        m_page = makeWelcome();
        break;
    case 1:
        m_page = makeFeatures();
        break;
    default:
        m_page = makeGetStarted();
        break;
    }
    m_page->setMaximumWidth(460);
    m_page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_pageSlot->insertWidget(1, m_page);
    m_page->show();

    delete m_dots;
    m_dots = new PageDots(m_step == 0 || m_step == 1 ? m_step : 2, m_stage);
    m_dotsRow->addWidget(m_dots, 0, Qt::AlignHCenter);
    m_dots->show();
}

QWidget *OnboardingView::makeWelcome()
{
    auto *page = new QWidget(m_stage);
    page->setObjectName(QStringLiteral("welcome"));
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QVBoxLayout *column = centredColumn(page, 26);
    column->addWidget(new TavixMailMark(72, page), 0, Qt::AlignHCenter);
    auto *words = new QVBoxLayout;
    words->setSpacing(10);
    words->addWidget(heading(QStringLiteral("Welcome to Tavix Mail"), 28, page), 0, Qt::AlignHCenter);
    addCentred(words, centredText(QStringLiteral("A calm, fast mail workspace — with AI, notes, an agenda, and a "
                                                 "built-in browser, all a click away."),
                                  systemFont(15, QFont::Normal), palette.subtext, 420, page));
    column->addLayout(words);
    SettingsButton *start = wideButton(QStringLiteral("getStarted"), QStringLiteral("Get started"),
                                       SettingsButton::Look::prominent, systemFont(15, QFont::DemiBold), 12, page);
    connect(start, &QAbstractButton::clicked, this, [this] { setStep(1, true); });
    addCentred(column, start);
    return page;
}

QWidget *OnboardingView::makeFeatures()
{
    auto *page = new QWidget(m_stage);
    page->setObjectName(QStringLiteral("features"));
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QVBoxLayout *column = centredColumn(page, 20);
    column->addWidget(heading(QStringLiteral("What makes Tavix different"), 22, page), 0, Qt::AlignHCenter);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(14);
    for (const Feature &feature : features) {
        auto *row = new QHBoxLayout;
        row->setSpacing(14);
        QLabel *symbol = symbolLabel(QString::fromUtf8(feature.symbol), 20, palette.accent, page);
        symbol->setFixedWidth(34);
        symbol->setAlignment(Qt::AlignCenter);
        row->addWidget(symbol);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(
            textLabel(QString::fromUtf8(feature.title), systemFont(15, QFont::DemiBold), palette.text, page));
        QLabel *description =
            textLabel(QString::fromUtf8(feature.description), systemFont(13, QFont::Normal), palette.subtext, page);
        description->setWordWrap(true);
        lines->addWidget(description);
        row->addLayout(lines, 1);
        rows->addLayout(row);
    }
    column->addLayout(rows);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *back = new SettingsButton(QStringLiteral("Back"), SettingsButton::Look::bordered, page);
    back->setObjectName(QStringLiteral("back"));
    connect(back, &QAbstractButton::clicked, this, [this] { setStep(0, true); });
    auto *next = new SettingsButton(QStringLiteral("Continue"), SettingsButton::Look::prominent, page);
    next->setObjectName(QStringLiteral("continue"));
    connect(next, &QAbstractButton::clicked, this, [this] { setStep(2, true); });
    buttons->addStretch(1);
    buttons->addWidget(back);
    buttons->addWidget(next);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return page;
}

QWidget *OnboardingView::makeGetStarted()
{
    auto *page = new QWidget(m_stage);
    page->setObjectName(QStringLiteral("getStarted"));
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QVBoxLayout *column = centredColumn(page, 22);
    column->addWidget(new TavixMailMark(56, page), 0, Qt::AlignHCenter);
    column->addWidget(heading(QStringLiteral("Connect your mail"), 22, page), 0, Qt::AlignHCenter);
    // The on-device model here is a local model server the user points the AI settings at.
    addCentred(column, centredText(QStringLiteral("Sign in with Google, or use any IMAP account with an app password. "
                                                  "You can set up AI later in Settings → AI (it's free "
                                                  "with a local model server)."),
                                   systemFont(14, QFont::Normal), palette.subtext, 420, page));
    auto *choices = new QVBoxLayout;
    choices->setSpacing(12);
    SettingsButton *add = wideButton(QStringLiteral("addEmailAccount"), QStringLiteral("Add email account"),
                                     SettingsButton::Look::prominent, systemFont(15, QFont::DemiBold), 12, page);
    add->setSymbol(QStringLiteral("plus.circle.fill"));
    // Each press raises the flag again, so the sheet comes back after it was cancelled.
    connect(add, &QAbstractButton::clicked, this, [this] { m_store.setShowAddAccount(true); });
    addCentred(choices, add);
    SettingsButton *demo = wideButton(QStringLiteral("tryDemoMail"), QStringLiteral("Try demo mail"),
                                      SettingsButton::Look::bordered, systemFont(14, QFont::Medium), 10, page);
    demo->setSymbol(QStringLiteral("sparkles.rectangle.stack"));
    connect(demo, &QAbstractButton::clicked, this, [this] { m_store.enableDemoMode(); });
    addCentred(choices, demo);
    auto *back = new SettingsButton(QStringLiteral("Back"), SettingsButton::Look::plain, page);
    back->setObjectName(QStringLiteral("back"));
    back->setTextRole(&ThemePalette::muted);
    connect(back, &QAbstractButton::clicked, this, [this] { setStep(1, true); });
    choices->addWidget(back, 0, Qt::AlignHCenter);
    column->addLayout(choices);
    column->addWidget(textLabel(QStringLiteral("Supports Gmail, Outlook, iCloud, Yahoo, and custom IMAP."),
                                systemFont(11, QFont::Normal), palette.muted, page),
                      0, Qt::AlignHCenter);
    return page;
}

} // namespace tavix
