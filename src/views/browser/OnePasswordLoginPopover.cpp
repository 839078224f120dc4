/*
 * Lists the vault's logins in a popup under a toolbar button and hands the picked one to the
 * selected browser tab to fill. The button opens the popover with the tab's address and two
 * callbacks; the popover asks `OnePasswordBroker` for the logins, and each step of that request
 * becomes a phase. `setPhase` is the one way to change phase: it stores the data and rebuilds the
 * content below the header, and in the ready phase search edits rebuild just the list. The
 * requests are coroutines that can outlast the popover, so they hold it weakly and compare
 * `m_generation` to drop an answer for a page that has been left.
 */
#include "views/browser/OnePasswordLoginPopover.h"

#include "services/base/FeatureSettings.h"
#include "services/vault/OnePasswordBroker.h"
#include "services/vault/OnePasswordCatalog.h"
#include "theme/ThemePalette.h"
#include "views/browser/BrowserTab.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace tavix {

namespace {

constexpr int popoverInset = 14;
// The inset comes off both sides, so the text is 28 narrower than the popover. Wrapped labels are
// measured against this width, so it has to match the margins set in the constructor.
constexpr int contentWidth = OnePasswordLoginPopover::popoverWidth - 2 * popoverInset;

// A label that wraps to the popover's width and takes its full height. The height is fixed here
// rather than asked of the layout, which under-counts wrapped text nested this deep and lets the
// rows below overlap it.
void wrapToContentWidth(QLabel *label)
{
    // Wrapping has to be on before the height is measured, or the label reports the height of
    // unwrapped text. Text and font have to be set by then too: the height is fixed once and does
    // not follow a later change.
    label->setWordWrap(true);
    label->setFixedWidth(contentWidth);
    label->setFixedHeight(label->heightForWidth(contentWidth));
}

// The small turning ring of a status row.
class BusyRing : public QWidget {
public:
    explicit BusyRing(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(16, 16);
        auto *turn = new QTimer(this);
        turn->setInterval(80);
        connect(turn, &QTimer::timeout, this, [this] {
            // A step of 30 degrees every 80 ms makes a full turn in 12 steps, just under a second.
            // The modulo keeps the angle from growing for as long as the ring shows.
            m_angle = (m_angle + 30) % 360;
            update();
        });
        turn->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ViewEnvironment::palette(this).subtext, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
        // turns the ring clockwise. The 270 degree span leaves a quarter open, and the inset keeps
        // the 2 wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

// The search row's rounded field behind the magnifier and the text field.
class SearchRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedFace(painter, QRectF(rect()), 8, withOpacity(palette.accent, 0.08), withOpacity(palette.accent, 0.35));
    }
};

// One login of the list: its title over its user name; it picks the login on mouse-down.
class LoginRow : public InstantButton {
public:
    LoginRow(OnePasswordLogin login, QWidget *parent)
        : InstantButton(parent)
        , m_login(std::move(login))
    {
        // `loginRows` finds the rows by this name, so the two strings have to stay the same.
        setObjectName(QStringLiteral("onePasswordLoginRow"));
        setText(m_login.title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Makes Qt repaint the row when the pointer enters or leaves; the highlight in
        // `paintEvent` depends on that.
        setAttribute(Qt::WA_Hover);
    }
    const OnePasswordLogin &login() const { return m_login; }

    QSize sizeHint() const override
    {
        const double title = QFontMetricsF(systemFont(12, QFont::Medium)).height();
        const double user = m_login.username.isEmpty() ? 0 : 1 + QFontMetricsF(systemFont(11, QFont::Normal)).height();
        // The text block is rounded up, held to at least 22 and given 12 of padding. A title of
        // height 15 over a user name of height 14 makes 15 + 1 + 14 = 30, so 42; the title alone
        // is raised to 22, so 34. The width of 200 is just a hint, as the row expands sideways.
        return {200, std::max(22, int(std::ceil(title + user))) + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(palette.accent, 0.10));
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        const QFont titleFont = systemFont(12, QFont::Medium);
        const QFont userFont = systemFont(11, QFont::Normal);
        const QFontMetricsF titleMetrics(titleFont);
        const QFontMetricsF userMetrics(userFont);
        const double textWidth = width() - 16;
        // The same sum as in `sizeHint`, with the 1 as the gap between the lines; change both
        // together. Without a user name the title alone is centred.
        const double block = titleMetrics.height() + (m_login.username.isEmpty() ? 0 : 1 + userMetrics.height());
        double y = (height() - block) / 2;
        painter.setFont(titleFont);
        painter.setPen(palette.text);
        painter.drawText(QRectF(8, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(m_login.title, Qt::ElideRight, textWidth));
        if (!m_login.username.isEmpty()) {
            y += titleMetrics.height() + 1;
            painter.setFont(userFont);
            painter.setPen(palette.muted);
            painter.drawText(QRectF(8, y, textWidth, userMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             userMetrics.elidedText(m_login.username, Qt::ElideRight, textWidth));
        }
    }

private:
    OnePasswordLogin m_login;
};

// Turns a stored exception into a sentence for the message phase by rethrowing it, which is how
// its type is recovered. The pointer must not be null. An exception with an empty `what()`, or one
// of an unknown type, falls through to the general sentence at the end.
QString sentenceOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OnePasswordError &error) {
        return error.sentence();
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        if (!text.isEmpty())
            return text;
    } catch (...) {
    }
    return QStringLiteral("1Password could not complete that request.");
}

} // namespace

// --- Popover -------------------------------------------------------------------------------------

OnePasswordLoginPopover::OnePasswordLoginPopover(std::optional<QUrl> pageURL,
                                                 std::function<void(const OnePasswordLogin &)> onPick,
                                                 std::function<void()> onOpenInBrowser, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_pageURL(std::move(pageURL))
    , m_onPick(std::move(onPick))
    , m_onOpenInBrowser(std::move(onOpenInBrowser))
{
    setObjectName(QStringLiteral("onePasswordPopover"));
    // Closing the popover destroys it, so whatever outlives a close, such as a running `load` or
    // `install`, needs a `QPointer` to it.
    setAttribute(Qt::WA_DeleteOnClose);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    ViewEnvironment::applySheetColours(this, palette);
    setAutoFillBackground(false);
    setFixedWidth(popoverWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(popoverInset, popoverInset, popoverInset, popoverInset);
    column->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(symbolLabel(QStringLiteral("key.fill"), 12, palette.accent, this));
    header->addWidget(textLabel(QStringLiteral("1Password"), systemFont(13, QFont::DemiBold), palette.text, this));
    header->addStretch(1);
    column->addLayout(header);
    // Has to be set before the first `setPhase`, since `rebuild` adds the content to this layout.
    // The loading row made here also gives `popUp` something to size; the request itself has not
    // begun yet.
    m_contentLayout = column;
    setPhase(Phase::loading, QStringLiteral("Unlock 1Password if it asks."));
}

// Centres the popover under the anchor with a gap of 4, shows it, and only then asks for the
// logins, so the loading row is what appears first.
void OnePasswordLoginPopover::popUp(QWidget *anchor)
{
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    QPoint at(below.x() - width() / 2, below.y() + 4);
    if (const QScreen *screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // Keeps the popover between the screen's left and right edges. On a screen from 0 to 1919,
        // a popover 300 wide under an anchor centred at 1900 would start at 1750 and is moved to
        // 1619. The inner `max` covers a screen narrower than the popover: `std::clamp` needs its
        // lower bound not to exceed the upper one.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
    }
    move(at);
    show();
    // The returned task is dropped on purpose: a QCoro task starts when called and runs on by
    // itself. `load` catches what the broker throws, as nobody awaits it here.
    load(this);
}

// Follows the tab to another page. An empty address counts as no page, and an address equal to the
// present one ends here, so a change of the tab that leaves its address alone starts no new
// request.
void OnePasswordLoginPopover::setPageURL(std::optional<QUrl> url)
{
    if (url && url->isEmpty())
        url.reset();
    const QString before = m_pageURL ? m_pageURL->toString(QUrl::FullyEncoded) : QString();
    const QString after = url ? url->toString(QUrl::FullyEncoded) : QString();
    m_pageURL = std::move(url);
    if (before == after)
        return;
    // Raised before the new `load` reads it: a request still waiting holds the older number and
    // gives up when its answer arrives.
    ++m_generation;
    load(this);
}

// Fetches the logins and moves the popover to the phase that fits the answer. It takes a
// `QPointer` because the popover can be destroyed during the `co_await`; after that point nothing
// may touch it before the check has passed.
QCoro::Task<void> OnePasswordLoginPopover::load(QPointer<OnePasswordLoginPopover> popover)
{
    if (!popover)
        co_return;
    const quint64 generation = popover->m_generation;
    popover->setPhase(Phase::loading, QStringLiteral("Unlock 1Password if it asks."));
    QList<OnePasswordLogin> logins;
    // The failure is kept rather than handled in the `catch`, so that it meets the same check as
    // an answer: an error for a closed popover or a page already left is dropped.
    std::exception_ptr failure;
    try {
        logins = co_await OnePasswordBroker::shared().allLogins();
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed, or the tab moved on while 1Password answered: the answer is about another page.
    if (!popover || popover->m_generation != generation)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const OnePasswordError &error) {
            // A helper that is not installed gets its own phase with an install button instead of
            // an error text. Other errors leave this block, through the empty `catch` where
            // needed, and are shown as a sentence.
            if (error.errorCase() == OnePasswordError::Case::cliMissing) {
                popover->setPhase(Phase::needsCLI);
                co_return;
            }
        } catch (...) {
        }
        popover->setPhase(Phase::message, sentenceOf(failure));
        co_return;
    }
    if (logins.isEmpty()) {
        popover->setPhase(Phase::empty);
        co_return;
    }
    popover->setPhase(Phase::ready, {}, logins);
    // The likely pick is fetched ahead, so it fills without a second wait.
    if (popover->m_pageURL) {
        // Stops at the first match. With an empty search that is also the top row of the list and
        // the login that Return picks, as `shownLogins` walks the same list in the same order.
        for (const OnePasswordLogin &login : std::as_const(logins)) {
            if (OnePasswordMatching::matches(*popover->m_pageURL, login)) {
                OnePasswordBroker::shared().prepare(login);
                break;
            }
        }
    }
}

// Installs the helper and goes straight on to `load`, so the user need not press again. Only the
// popover's life is checked after the wait: the helper belongs to no page, and `load` reads the
// generation afresh.
QCoro::Task<void> OnePasswordLoginPopover::install(QPointer<OnePasswordLoginPopover> popover)
{
    if (!popover)
        co_return;
    popover->setPhase(Phase::installing, QStringLiteral("Downloading the 1Password helper…"));
    std::exception_ptr failure;
    try {
        co_await OnePasswordBroker::shared().installCLI();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!popover)
        co_return;
    if (failure) {
        popover->setPhase(Phase::message, sentenceOf(failure));
        co_return;
    }
    co_await load(popover);
}

// Decides which logins are listed. A query searches all of them, whatever the page; without one,
// the page's matches are taken in their given order; with neither, the result is empty. A query of
// blanks counts as none. The list and the Return key both rely on this, so Return picks the row on
// top.
QList<OnePasswordLogin> OnePasswordLoginPopover::shownLogins(const std::optional<QUrl> &pageURL, const QString &query,
                                                             const QList<OnePasswordLogin> &logins)
{
    QList<OnePasswordLogin> shown;
    const QString trimmed = query.trimmed();
    if (!trimmed.isEmpty()) {
        shown = OnePasswordMatching::search(trimmed, logins);
    } else if (pageURL) {
        for (const OnePasswordLogin &login : logins) {
            if (OnePasswordMatching::matches(*pageURL, login))
                shown.append(login);
        }
    }
    if (shown.size() > maximumRows)
        shown.resize(maximumRows);
    return shown;
}

// The signal comes last, so a listener finds the new phase with its widgets already built.
// `m_query` is left alone, which lets a typed search survive a reload.
void OnePasswordLoginPopover::setPhase(Phase phase, QString text, QList<OnePasswordLogin> logins)
{
    m_phase = phase;
    m_text = std::move(text);
    m_logins = std::move(logins);
    rebuild();
    Q_EMIT phaseChanged(phase);
}

// Replaces everything below the header with the widgets of the present phase.
void OnePasswordLoginPopover::rebuild()
{
    if (m_content) {
        m_contentLayout->removeWidget(m_content);
        // Deletion waits for the event loop, so the old content is taken out of the layout and
        // hidden now; otherwise it would show along with the new.
        m_content->hide();
        // Later: the button that led here may still be inside its own click.
        m_content->deleteLater();
    }
    // These point into the content just discarded, and only the ready phase sets them again. In
    // the other phases they stay null, which `rebuildList` and the reading methods test for.
    m_search = nullptr;
    m_sectionTitle = nullptr;
    m_listLayout = nullptr;
    m_scroll = nullptr;
    m_emptyList = nullptr;
    // Has to exist before the switch, since the helpers called there make their widgets as its
    // children.
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    switch (m_phase) {
    case Phase::loading:
    case Phase::installing:
        column->addWidget(statusRow(m_text));
        break;
    case Phase::needsCLI: {
        column->addWidget(wrappedText(QStringLiteral("Install 1Password’s sign-in helper once. After that, this button "
                                                     "searches your logins and fills the page."),
                                      12));
        QAbstractButton *installButton = pushButton(QStringLiteral("Install 1Password helper"), true, false);
        connect(installButton, &QAbstractButton::clicked, this, [this] { install(this); });
        column->addWidget(installButton, 0, Qt::AlignLeft);
        break;
    }
    case Phase::empty:
        column->addWidget(textLabel(QStringLiteral("1Password has no saved logins."), systemFont(12, QFont::Normal),
                                    palette.subtext, m_content));
        column->addWidget(refreshButton(), 0, Qt::AlignLeft);
        column->addWidget(passkeyNote());
        break;
    case Phase::message: {
        column->addWidget(wrappedText(m_text, 12));
        QAbstractButton *settings = pushButton(QStringLiteral("Open 1Password settings"), false, false);
        connect(settings, &QAbstractButton::clicked, this, [] { OnePasswordBroker::openDeveloperSettings(); });
        column->addWidget(settings, 0, Qt::AlignLeft);
        column->addWidget(refreshButton(), 0, Qt::AlignLeft);
        break;
    }
    case Phase::ready:
        column->addWidget(loginBrowser());
        break;
    }
    m_contentLayout->addWidget(m_content);
    // Only the ready phase has a search field; it takes the focus so that typing can start at
    // once.
    if (m_search) {
        m_search->setFocus(Qt::PopupFocusReason);
    }
    adjustSize();
}

QWidget *OnePasswordLoginPopover::statusRow(const QString &text)
{
    auto *row = new QWidget(m_content);
    row->setObjectName(QStringLiteral("onePasswordStatus"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new BusyRing(row));
    layout->addWidget(textLabel(text, systemFont(12, QFont::Normal), ViewEnvironment::palette(this).subtext, row), 1);
    return row;
}

QWidget *OnePasswordLoginPopover::wrappedText(const QString &text, double points)
{
    QLabel *label = textLabel(text, systemFont(points, QFont::Normal), ViewEnvironment::palette(this).subtext, m_content);
    wrapToContentWidth(label);
    return label;
}

// A prominent button gets a heavier font and the accent fill; a small one is set in 11 points
// instead of 13. It is created under `m_content`, so it goes away with the phase that shows it.
QAbstractButton *OnePasswordLoginPopover::pushButton(const QString &text, bool prominent, bool small)
{
    auto *button = new QPushButton(text, m_content);
    button->setAutoDefault(false);
    button->setFont(systemFont(small ? 11 : 13, prominent ? QFont::DemiBold : QFont::Normal));
    button->setCursor(Qt::PointingHandCursor);
    if (prominent) {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPalette colours = button->palette();
        colours.setColor(QPalette::Button, palette.accentFill);
        colours.setColor(QPalette::ButtonText, ThemePalette::paperColor());
        button->setPalette(colours);
    }
    return button;
}

// `load` enters the loading phase before its first wait, so the click replaces this button at once
// and it cannot be pressed twice.
QAbstractButton *OnePasswordLoginPopover::refreshButton()
{
    QAbstractButton *button = pushButton(QStringLiteral("Try again"), false, false);
    connect(button, &QAbstractButton::clicked, this, [this] { load(this); });
    return button;
}

QWidget *OnePasswordLoginPopover::passkeyNote()
{
    auto *note = new QWidget(m_content);
    auto *column = new QVBoxLayout(note);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *text = textLabel(QStringLiteral("Passkeys stay inside 1Password. If this page asks for one, open it in your "
                                            "browser and approve it with the 1Password extension."),
                             systemFont(11, QFont::Normal), ViewEnvironment::palette(this).subtext, note);
    wrapToContentWidth(text);
    column->addWidget(text);
    QAbstractButton *open = pushButton(QStringLiteral("Open in browser for passkey"), false, true);
    // `pushButton` makes its buttons children of `m_content`; this one belongs inside the note.
    open->setParent(note);
    connect(open, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenInBrowser)
            m_onOpenInBrowser();
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    return note;
}

// Builds the ready phase: search field, section title, list and passkey note. The list sits in a
// holder of its own, so that typing can replace the rows without touching the search field and its
// focus.
QWidget *OnePasswordLoginPopover::loginBrowser()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *browser = new QWidget(m_content);
    auto *column = new QVBoxLayout(browser);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *searchRow = new SearchRow(browser);
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(8, 7, 8, 7);
    searchLayout->setSpacing(6);
    searchLayout->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 12, palette.muted, searchRow));
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName(QStringLiteral("onePasswordSearch"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search 1Password"));
    m_search->setFont(systemFont(13, QFont::Normal));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // Brings back a search typed before a reload. `setText` does not emit `textEdited`, so this
    // does not set off a rebuild of its own.
    m_search->setText(m_query);
    // Typing works over the list in memory: 1Password is not asked again.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_query = text;
        rebuildList();
    });
    connect(m_search, &QLineEdit::returnPressed, this, &OnePasswordLoginPopover::pickFirstShown);
    searchLayout->addWidget(m_search, 1);
    column->addWidget(searchRow);

    m_sectionTitle = textLabel(QString(), systemFont(11, QFont::Medium), palette.muted, browser);
    column->addWidget(m_sectionTitle);

    auto *listHolder = new QWidget(browser);
    m_listLayout = new QVBoxLayout(listHolder);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    column->addWidget(listHolder);
    column->addWidget(passkeyNote());
    // Comes last because it fills in the title and the list layout made above.
    rebuildList();
    return browser;
}

void OnePasswordLoginPopover::rebuildList()
{
    if (!m_listLayout)
        return;
    const bool searching = !m_query.trimmed().isEmpty();
    m_sectionTitle->setText(searching ? QStringLiteral("Results") : QStringLiteral("Suggested for this site"));
    // `takeAt` hands over the layout item but not its widget, so each is disposed of separately:
    // the item now, the widget once the event loop runs again. Hiding the widget keeps old rows
    // from showing among the new ones until then.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_scroll = nullptr;
    m_emptyList = nullptr;
    const QList<OnePasswordLogin> shown = shownLogins(m_pageURL, m_query, m_logins);
    QWidget *holder = m_listLayout->parentWidget();
    if (shown.isEmpty()) {
        m_emptyList = textLabel(searching ? QStringLiteral("No logins match that search.")
                                          : QStringLiteral("Nothing saved for this site. Search above for any login."),
                                systemFont(12, QFont::Normal), ViewEnvironment::palette(this).subtext, holder);
        wrapToContentWidth(m_emptyList);
        m_listLayout->addWidget(m_emptyList);
    } else {
        m_scroll = new QScrollArea(holder);
        m_scroll->setObjectName(QStringLiteral("onePasswordList"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        // The rows lie on the popover's own face.
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        m_scroll->viewport()->setAutoFillBackground(false);
        auto *rows = new QWidget(m_scroll);
        rows->setObjectName(QStringLiteral("onePasswordRows"));
        rows->setStyleSheet(QStringLiteral("#onePasswordRows { background: transparent; }"));
        rows->setAutoFillBackground(false);
        auto *rowColumn = new QVBoxLayout(rows);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(4);
        for (const OnePasswordLogin &login : shown) {
            auto *row = new LoginRow(login, rows);
            // The login is captured by value, as `shown` ends with this method and `m_logins` is
            // replaced at the next phase.
            row->setAction([this, login] {
                if (m_onPick)
                    m_onPick(login);
            });
            rowColumn->addWidget(row);
        }
        // Takes up any height the rows leave over, so they stay together at the top.
        rowColumn->addStretch(1);
        m_scroll->setWidget(rows);
        // The list grows by `rowHeight` for each login up to `maximumListHeight`; beyond that it
        // scrolls.
        m_scroll->setFixedHeight(std::min(rowHeight * int(shown.size()), maximumListHeight));
        m_listLayout->addWidget(m_scroll);
    }
    adjustSize();
}

// Return in the search field picks the top login. The choice is worked out again from the present
// page and query, and nothing happens when the list is empty.
void OnePasswordLoginPopover::pickFirstShown()
{
    const QList<OnePasswordLogin> shown = shownLogins(m_pageURL, m_query, m_logins);
    if (!shown.isEmpty() && m_onPick)
        m_onPick(shown.first());
}

// Empty outside the ready phase, where there is no section title.
QString OnePasswordLoginPopover::sectionTitle() const
{
    return m_sectionTitle ? m_sectionTitle->text() : QString();
}

// The rows now listed, or none when the list is empty or another phase shows. Looking only inside
// the present scroll area leaves out replaced rows that still await deletion.
QList<QAbstractButton *> OnePasswordLoginPopover::loginRows() const
{
    QList<QAbstractButton *> rows;
    if (!m_scroll || !m_scroll->widget())
        return rows;
    for (QAbstractButton *button : m_scroll->widget()->findChildren<QAbstractButton *>(QStringLiteral("onePasswordLoginRow")))
        rows.append(button);
    return rows;
}

QString OnePasswordLoginPopover::emptyListText() const
{
    return m_emptyList ? m_emptyList->text() : QString();
}

// Finds a button of the present phase by its exact label, or returns null. Content that has been
// replaced is not searched, though it may not be deleted yet.
QAbstractButton *OnePasswordLoginPopover::button(const QString &text) const
{
    if (!m_content)
        return nullptr;
    for (QPushButton *button : m_content->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

void OnePasswordLoginPopover::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette.elevated);
    painter.setPen(QPen(withOpacity(palette.border, 0.8), 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel inset puts the 1 wide line on whole pixels inside the edge, so it is drawn
    // sharp and uncut.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- Button --------------------------------------------------------------------------------------

OnePasswordBrowserButton::OnePasswordBrowserButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("onePasswordButton"));
    setText(QStringLiteral("1Password"));
    setToolTip(QStringLiteral("Search 1Password and fill this page"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &OnePasswordBrowserButton::openPopover);
    // The switch lives in the settings window; coming back from it shows its effect.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { refreshEnabled(); });
}

// Setting the same tab again keeps an open popover but still reads the setting, so a switch turned
// off takes effect here too.
void OnePasswordBrowserButton::setTab(BrowserTab *tab)
{
    if (m_tab == tab) {
        refreshEnabled();
        return;
    }
    // A popover belongs to the tab it was opened for.
    closePopover();
    m_tab = tab;
    refreshEnabled();
}

// Shows the button only with a tab and the feature on. The popover is closed along with it, so it
// does not stay open under a hidden button.
void OnePasswordBrowserButton::refreshEnabled()
{
    const bool shown = m_tab && FeatureSettings::onePasswordBrowserEnabled();
    if (!shown)
        closePopover();
    setVisible(shown);
}

QSize OnePasswordBrowserButton::sizeHint() const
{
    const QFontMetricsF metrics(systemFont(12, QFont::Medium));
    const double symbol = symbolSide(systemFont(11, QFont::DemiBold));
    // Padding, symbol, gap, text and padding, side by side. A symbol of 14 and a text of 60 make
    // 10 + 14 + 5 + 60 + 10 = 99; with a line height of 15 the button is 15 + 12 = 27 high.
    return {int(std::ceil(10 + symbol + 5 + metrics.horizontalAdvance(text()) + 10)),
            int(std::ceil(std::max(symbol, metrics.height()) + 12))};
}

void OnePasswordBrowserButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintOutlinedCapsule(painter, QRectF(rect()), withOpacity(palette.accent, 0.14), withOpacity(palette.accent, 0.45));
    const QFont symbolFont = systemFont(11, QFont::DemiBold);
    const double side = symbolSide(symbolFont);
    const QRectF mark(10, (height() - side) / 2.0, side, side);
    paintSymbol(painter, mark, QStringLiteral("key.fill"), symbolFont, palette.accent);
    painter.setPen(palette.accent);
    painter.setFont(systemFont(12, QFont::Medium));
    // Uses the same 10 and 5 as `sizeHint`: at a width of 99 with a symbol of 14, the text starts
    // at 29 and has exactly its 60 left. Change these numbers in both places.
    painter.drawText(QRectF(mark.right() + 5, 0, width() - mark.right() - 5 - 10, height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

// Opens a new popover for the present tab, closing an earlier one first so that two are not open
// together.
void OnePasswordBrowserButton::openPopover()
{
    closePopover();
    if (!m_tab)
        return;
    const QUrl url = m_tab->currentURL();
    QPointer<OnePasswordBrowserButton> self(this);
    // The callbacks keep the tab the popover was opened for, held weakly because it can be closed
    // while the popover shows.
    QPointer<BrowserTab> tab(m_tab);
    auto *popover = new OnePasswordLoginPopover(
        url.isEmpty() ? std::nullopt : std::optional<QUrl>(url),
        [self, tab](const OnePasswordLogin &login) {
            // The fill runs on in the tab; the popover goes at once.
            if (tab)
                tab->fillFromOnePassword(login);
            // Closing deletes the popover only when control is back in the event loop, so this
            // callback, which the popover owns, can still finish.
            if (self)
                self->closePopover();
        },
        [self, tab] {
            if (self)
                self->closePopover();
            // The address is read at the click, not taken from the opening, so the browser gets
            // the page the tab is on now.
            if (tab && !tab->currentURL().isEmpty())
                QDesktopServices::openUrl(tab->currentURL());
        },
        this);
    m_popover = popover;
    // With the popover as the context object, the connection ends when it is destroyed, which is
    // why the lambda may hold it as a plain pointer.
    connect(m_tab, &BrowserTab::changed, popover, [popover, tab] {
        if (tab)
            popover->setPageURL(tab->currentURL());
    });
    popover->popUp(this);
}

void OnePasswordBrowserButton::closePopover()
{
    if (m_popover)
        m_popover->close();
    // Cleared at once because the closed popover lives on until its delayed deletion and must not
    // be taken for an open one.
    m_popover = nullptr;
}

} // namespace tavix
