/*
 * Draws the browser pane and turns the user's actions into calls on the controller or on its
 * selected tab. Apart from layout and cached drawing it keeps little state of its own: the
 * controller's changed() runs refresh(), which reads tabs, toolbar, page and warning afresh.
 * Because the selected tab's progress arrives by the same signal, refresh() runs often, and its
 * steps compare before they rebuild. A hidden pane holds back an unloaded page and the address
 * focus until showEvent(). The pane also reports its page size to the controller and asks it to
 * keep a spare view while the pane exists.
 */
#include "views/browser/InAppBrowserPanel.h"

#include "services/base/FeatureSettings.h"
#include "theme/ThemePalette.h"
#include "views/browser/BrowserKeyHandler.h"
#include "views/browser/BrowserTab.h"
#include "views/browser/InAppBrowserController.h"
#include "views/browser/OnePasswordLoginPopover.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/PhishingWarningView.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace tavix {

namespace {

// Shared by the card's face, its shadow and the strip's top corners, which have to follow the same
// curve.
constexpr double cardRadius = 14;

// A square toolbar button that draws its symbol on a soft face, dimmed while disabled.
class NavButton : public QAbstractButton {
public:
    NavButton(QString symbol, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        // A click leaves keyboard focus where it was, in the page or the address field. The other
        // toolbar buttons defined here do the same.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.elevated, isEnabled() ? 0.6 : 0.2));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        paintSymbol(painter, QRectF(rect()), m_symbol, systemFont(13, QFont::Medium),
                    isEnabled() ? palette.text : withOpacity(palette.muted, 0.5));
    }

private:
    QString m_symbol;
};

// The key that opens the menu of the vault's logins for the page.
class AutofillKey : public QAbstractButton {
public:
    explicit AutofillKey(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(34, 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The widget is wider than its face: (34 - 28) / 2 leaves 3 points free on each side.
        const QRectF face((width() - 28) / 2.0, 0, 28, 28);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.accent, 0.14));
        painter.drawRoundedRect(face, 7, 7);
        paintSymbol(painter, face, QStringLiteral("key.fill"), systemFont(13, QFont::Medium), palette.accent);
    }
};

// The capsule that hands the page to the user's default browser.
class ExternalPill : public QAbstractButton {
public:
    explicit ExternalPill(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(QStringLiteral("Open in default browser"));
        setToolTip(QStringLiteral("Open this page in your default browser"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(systemFont(12, QFont::Medium));
        // The sum mirrors paintEvent(): margin 12, mark 13, gap 6, text, margin 12. A text 130
        // wide gives 173, and there the text starts at 31 and gets 173 - 25 - 6 - 12 = 130. Change
        // both together, or the label is cut off.
        return {int(std::ceil(12 + 13 + 6 + metrics.horizontalAdvance(text()) + 12)), int(std::ceil(metrics.height() + 12))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        const bool on = isEnabled();
        const QColor ink = on ? palette.accent : withOpacity(palette.muted, 0.6);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintOutlinedCapsule(painter, QRectF(rect()), withOpacity(palette.accent, on ? 0.14 : 0.05),
                             withOpacity(palette.accent, on ? 0.5 : 0.2));
        const QRectF mark(12, (height() - 13) / 2.0, 13, 13);
        paintSymbol(painter, mark, QStringLiteral("arrow.up.right.square"), systemFont(11, QFont::DemiBold), ink);
        painter.setPen(ink);
        painter.setFont(systemFont(12, QFont::Medium));
        painter.drawText(QRectF(mark.right() + 6, 0, width() - mark.right() - 6 - 12, height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
};

// The 2-point line under the toolbar: the selected tab's progress while it loads, else nothing
// (the line keeps its height so the page does not move).
class ProgressLine : public QWidget {
public:
    explicit ProgressLine(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(2);
    }

    void set(bool loading, double progress)
    {
        // qFuzzyCompare() measures relative to its operands and is of no use near zero, so both
        // sides are shifted by 1. Skipping equal values saves a repaint on the many refreshes that
        // leave the progress alone.
        if (loading == m_loading && qFuzzyCompare(progress + 1, m_progress + 1))
            return;
        m_loading = loading;
        m_progress = progress;
        update();
    }
    // The bar's share of the width, zero when nothing is drawn.
    double shownFraction() const { return m_loading ? std::max(m_progress, 0.02) : 0; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_loading)
            return;
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, width() * shownFraction(), height()), ViewEnvironment::palette(this).accent);
    }

private:
    bool m_loading = false;
    double m_progress = 0;
};

// The card's face and outline; the page inside keeps its square corners.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedFace(painter, QRectF(rect()), cardRadius, palette.surface, withOpacity(palette.border, 0.6));
    }
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), withOpacity(ViewEnvironment::palette(this).border, 0.5));
    }
};

class StripBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shape runs past the strip's bottom, so only its top corners show as round. For a
        // strip 44 high it ends at 58, and its lower curves, of radius 13, begin at 45, outside
        // the clip. The inset of 1 leaves the card's outline uncovered, and the radius shrinks by
        // the same 1 to stay parallel to it.
        QPainterPath top;
        // The strip is the card's first row: its top corners follow the card's.
        top.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, cardRadius), cardRadius - 1, cardRadius - 1);
        painter.setClipRect(rect());
        painter.fillPath(top, withOpacity(ViewEnvironment::palette(this).elevated, 0.5));
    }
};

// The address capsule behind the scheme mark and the field.
class AddressCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedCapsule(painter, QRectF(rect()), withOpacity(palette.background, 0.6), withOpacity(palette.border, 0.5));
    }
};

// Paints filled shapes, not hollow rings, so the area of the shape itself is darkened too: call it
// before drawing whatever casts the shadow.
void paintSoftShadow(QPainter &painter, const QRectF &shape, double radius, const QColor &colour, double blur,
                     QPointF offset)
{
    // Rings of falling strength stand in for a blur.
    painter.setPen(Qt::NoPen);
    constexpr int rings = 10;
    // Goes from the widest ring to the narrowest, each a little stronger. With blur 30 the spreads
    // run 30, 27 and so on down to 3. With alpha 0.35 the widest gets 0.35 / 10 * 0.1 = 0.0035 and
    // the narrowest 0.035. As the shapes overlap, the shadow grows denser towards the middle, to a
    // little over half the given alpha.
    for (int i = rings; i >= 1; --i) {
        const double spread = blur * i / rings;
        QColor ring = colour;
        ring.setAlphaF(colour.alphaF() / rings * (1.0 - double(i - 1) / rings));
        painter.setBrush(ring);
        // The corner radius grows with the spread, which keeps the rings' corners concentric with
        // the shape's.
        painter.drawRoundedRect(shape.translated(offset).adjusted(-spread, -spread, spread, spread), radius + spread,
                                radius + spread);
    }
}

} // namespace

// --- Panel ---------------------------------------------------------------------------------------

InAppBrowserPanel::InAppBrowserPanel(InAppBrowserController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("browserPanel"));
    m_card = new Card(this);
    m_card->setObjectName(QStringLiteral("browserCard"));
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_strip = new StripBackground(m_card);
    m_strip->setObjectName(QStringLiteral("browserTabStrip"));
    auto *stripLayout = new QHBoxLayout(m_strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(m_strip);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the chip row fill the viewport when it is short, so that its trailing stretch can hold
    // the chips to the left; a longer row scrolls, without bars.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *chips = new QWidget(scroll);
    chips->setAutoFillBackground(false);
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(10, 8, 10, 8);
    m_chipRow->setSpacing(6);
    // Has to stay the last item: rebuildChips() inserts from position 0, in front of it.
    m_chipRow->addStretch(1);
    scroll->setWidget(chips);
    stripLayout->addWidget(scroll);
    // A chip of 28 with margins of 8 above and below.
    m_strip->setFixedHeight(44);
    column->addWidget(m_strip);

    auto *toolbar = new QWidget(m_card);
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    m_back = navButton(QStringLiteral("chevron.backward"), {}, QStringLiteral("browserBack"));
    m_forward = navButton(QStringLiteral("chevron.forward"), {}, QStringLiteral("browserForward"));
    // Stop and reload share one place in the row; refreshToolbar() shows one of the two.
    m_stop = navButton(QStringLiteral("xmark"), {}, QStringLiteral("browserStop"));
    m_reload = navButton(QStringLiteral("arrow.clockwise"), {}, QStringLiteral("browserReload"));
    // The tab is looked up at the click rather than captured, so the buttons follow the selection
    // and do nothing without a tab. The other navigation buttons work alike.
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (BrowserTab *tab = m_controller.selectedTab())
            tab->goBack();
    });
    connect(m_forward, &QAbstractButton::clicked, this, [this] {
        if (BrowserTab *tab = m_controller.selectedTab())
            tab->goForward();
    });
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (BrowserTab *tab = m_controller.selectedTab())
            tab->stop();
    });
    connect(m_reload, &QAbstractButton::clicked, this, [this] {
        if (BrowserTab *tab = m_controller.selectedTab())
            tab->reload();
    });
    row->addWidget(m_back);
    row->addWidget(m_forward);
    row->addWidget(m_stop);
    row->addWidget(m_reload);

    m_addressCapsule = new AddressCapsule(toolbar);
    auto *capsuleRow = new QHBoxLayout(m_addressCapsule);
    capsuleRow->setContentsMargins(12, 7, 12, 7);
    capsuleRow->setSpacing(6);
    m_schemeMark = new QLabel(m_addressCapsule);
    m_schemeMark->setObjectName(QStringLiteral("browserSchemeMark"));
    m_schemeMark->setFixedSize(13, 13);
    capsuleRow->addWidget(m_schemeMark);
    m_address = new QLineEdit(m_addressCapsule);
    m_address->setObjectName(QStringLiteral("browserAddressField"));
    m_address->setFrame(false);
    m_address->setPlaceholderText(QStringLiteral("Search or enter address"));
    m_address->setFont(systemFont(13, QFont::Normal));
    // Otherwise macOS draws its own focus ring around the bare field, inside the capsule.
    m_address->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_address->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // textEdited comes only from the user's typing, not from setText(), so the address written by
    // refreshToolbar() does not come back here. Storing each edit in the tab also keeps the next
    // refresh from overwriting it.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (BrowserTab *tab = m_controller.selectedTab())
            tab->setAddressText(text);
    });
    connect(m_address, &QLineEdit::returnPressed, this, [this] {
        if (BrowserTab *tab = m_controller.selectedTab()) {
            tab->setAddressText(m_address->text());
            tab->loadFromAddressBar();
        }
    });
    capsuleRow->addWidget(m_address, 1);
    row->addWidget(m_addressCapsule, 1);
    // Takes over the capsule's stretch while no tab is open, so the buttons after it stay at the
    // right edge.
    m_addressSpacer = new QWidget(toolbar);
    m_addressSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_addressSpacer, 1);

    m_newTab = navButton(QStringLiteral("plus"), QStringLiteral("New tab"), QStringLiteral("browserNewTab"));
    connect(m_newTab, &QAbstractButton::clicked, this, [this] { m_controller.newTab(); });
    row->addWidget(m_newTab);
    m_onePassword = new OnePasswordBrowserButton(toolbar);
    row->addWidget(m_onePassword);
    m_autofill = new AutofillKey(toolbar);
    m_autofill->setObjectName(QStringLiteral("browserAutofill"));
    m_autofill->setToolTip(QStringLiteral("Autofill from TavixVault"));
    m_autofillMenu = new QMenu(m_autofill);
    m_autofillMenu->setObjectName(QStringLiteral("browserAutofillMenu"));
    // The entries are made as the menu opens, from the page's logins at that moment.
    connect(m_autofillMenu, &QMenu::aboutToShow, this, [this] {
        m_autofillMenu->clear();
        BrowserTab *tab = m_controller.selectedTab();
        if (!tab)
            return;
        const QColor ink = ViewEnvironment::palette(this).text;
        for (const LoginSummary &login : tab->autofillMatches()) {
            const QString text = login.username.isEmpty() ? login.title : login.title + QStringLiteral(" — ") + login.username;
            QAction *item = m_autofillMenu->addAction(symbolIcon(QStringLiteral("person.crop.circle"), ink), text);
            // The tab may be closed while the menu is open, so the entry holds it weakly, along
            // with its own copy of the login.
            QPointer<BrowserTab> target(tab);
            connect(item, &QAction::triggered, this, [target, login] {
                if (target)
                    target->autofill(login);
            });
        }
    });
    // The menu opens on the press and then takes the mouse, so the key may never see the release;
    // its down state is cleared here for that reason.
    connect(m_autofill, &QAbstractButton::pressed, this, [this] {
        m_autofill->setDown(false);
        m_autofillMenu->popup(m_autofill->mapToGlobal(QPoint(0, m_autofill->height() + 2)));
    });
    row->addWidget(m_autofill);
    m_external = new ExternalPill(toolbar);
    m_external->setObjectName(QStringLiteral("browserOpenExternal"));
    connect(m_external, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<QUrl> url = externalURL())
            QDesktopServices::openUrl(*url);
    });
    row->addWidget(m_external);
    m_close = navButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Close"), QStringLiteral("browserClose"));
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_controller.close(); });
    row->addWidget(m_close);
    column->addWidget(toolbar);

    m_progress = new ProgressLine(m_card);
    m_progress->setObjectName(QStringLiteral("browserProgress"));
    column->addWidget(m_progress);
    column->addWidget(new Divider(m_card));
    m_content = new QStackedWidget(m_card);
    m_content->setObjectName(QStringLiteral("browserContent"));
    // Index 0: the empty place shown without a tab.
    m_content->addWidget(new QWidget(m_content));
    column->addWidget(m_content, 1);
    // The pages' size is handed to the controller, for the view it makes ahead.
    m_content->installEventFilter(this);

    m_keys = new BrowserKeyHandler(m_controller, this, this);
    // Paired with the call in the destructor. The controller counts its keepers, so each pane has
    // to ask once and give back once.
    m_controller.keepWarmView(true);
    m_warmViewKept = &m_controller;
    connect(&m_controller, &InAppBrowserController::changed, this, &InAppBrowserPanel::refresh);
    // A hidden pane leaves the request alone; for it, presentForBrowsing() sets the flag that
    // showEvent() takes.
    connect(&m_controller, &InAppBrowserController::addressBarFocusRequested, this, [this] {
        if (isVisible())
            focusAddressField();
    });
    // Events can arrive while the widgets are still being made. changeEvent() and eventFilter()
    // act only once this is set, when every member they touch exists. The refresh then picks up
    // tabs or a warning that the controller already holds.
    m_built = true;
    refresh();
}

InAppBrowserPanel::~InAppBrowserPanel()
{
    // The controller goes with the application; a pane outliving it has nothing to give back.
    if (m_warmViewKept)
        m_warmViewKept->keepWarmView(false);
}

QAbstractButton *InAppBrowserPanel::navButton(const QString &symbol, const QString &help, const QString &name)
{
    // The pane is only the first parent: adding the button to the toolbar's row moves it to the
    // toolbar.
    auto *button = new NavButton(symbol, this);
    button->setObjectName(name);
    button->setToolTip(help);
    return button;
}

QWidget *InAppBrowserPanel::tabStrip() const
{
    // Visibility is asked relative to the card, so the answer is also right while the whole pane
    // is hidden.
    return m_strip->isVisibleTo(m_card) ? m_strip : nullptr;
}

QList<BrowserTabChip *> InAppBrowserPanel::tabChips() const
{
    QList<BrowserTabChip *> chips;
    // The row also holds the stretch, whose widget() is null; the cast leaves it out. The chips
    // come back in tab order.
    for (int i = 0; i < m_chipRow->count(); ++i) {
        if (auto *chip = qobject_cast<BrowserTabChip *>(m_chipRow->itemAt(i)->widget()))
            chips.append(chip);
    }
    return chips;
}

QLineEdit *InAppBrowserPanel::addressField() const
{
    // Without a tab the capsule around the field is hidden, so there is no field to offer.
    return m_controller.selectedTab() ? m_address : nullptr;
}

std::optional<QUrl> InAppBrowserPanel::externalURL() const
{
    BrowserTab *tab = m_controller.selectedTab();
    if (!tab)
        return std::nullopt;
    // The page's own address comes first; a tab that has none yet offers what is typed in its
    // address field, if that makes a URL. The same result enables the pill, so the pill's state
    // and its click agree.
    if (!tab->currentURL().isEmpty())
        return tab->currentURL();
    return BrowserTab::normalizeToURL(tab->addressText());
}

QWidget *InAppBrowserPanel::shownPage() const
{
    // Index 0 is the empty place, which also stands in for a page being held back, so null does
    // not mean that there is no tab.
    return m_content->currentIndex() == 0 ? nullptr : m_content->currentWidget();
}

void InAppBrowserPanel::refresh()
{
    BrowserTab *tab = m_controller.selectedTab();
    rebuildChips();
    refreshToolbar(tab);
    refreshContent(tab);
    refreshWarning();
}

void InAppBrowserPanel::rebuildChips()
{
    QList<QUuid> ids;
    for (const BrowserTab *tab : m_controller.tabs())
        ids.append(tab->id());
    // Chips are made anew only when the tabs or their order differ. For other changes, such as a
    // title or the selection, repainting the present chips is enough.
    if (ids != m_chipIds) {
        m_chipIds = ids;
        // Old chips go later: one of them may be the one whose close button is being pressed.
        for (BrowserTabChip *chip : tabChips()) {
            m_chipRow->removeWidget(chip);
            // Deletion waits for the event loop, so without this the old chip would stay visible
            // beside the new ones until then.
            chip->hide();
            chip->deleteLater();
        }
        int at = 0;
        for (BrowserTab *tab : m_controller.tabs())
            m_chipRow->insertWidget(at++, new BrowserTabChip(m_controller, tab, m_chipRow->parentWidget()));
    }
    // A single tab needs no switching, so its strip is hidden; the chip is made all the same and
    // is ready when a second tab comes.
    m_strip->setVisible(m_controller.tabs().size() >= 2);
    for (BrowserTabChip *chip : tabChips())
        chip->update();
}

void InAppBrowserPanel::refreshToolbar(BrowserTab *tab)
{
    m_back->setEnabled(tab && tab->canGoBack());
    m_forward->setEnabled(tab && tab->canGoForward());
    const bool loading = tab && tab->isLoading();
    m_stop->setVisible(loading);
    m_reload->setVisible(!loading);
    m_reload->setEnabled(tab != nullptr);
    m_addressCapsule->setVisible(tab != nullptr);
    m_addressSpacer->setVisible(tab == nullptr);
    // Writing only on a difference matters while the user types: setText() moves the cursor to the
    // end and drops the selection. Typed text is already stored in the tab, so it normally
    // compares equal.
    if (tab && m_address->text() != tab->addressText()) {
        // The page's own moves write the address, even over what the user was typing.
        m_address->setText(tab->addressText());
    }
    // Judged by the address of the page, not by the text in the field: typing an https address
    // does not bring up the lock.
    const bool secure = tab && tab->currentURL().scheme() == u"https";
    m_schemeSymbol = secure ? QStringLiteral("lock.fill") : QStringLiteral("globe");
    setSymbolPixmap(m_schemeMark, m_schemeSymbol, 11, ViewEnvironment::palette(this).muted);
    m_external->setEnabled(externalURL().has_value());
    m_onePassword->setTab(tab);
    // The vault's logins stay out of sight once its switch is off, even for a page listed before.
    m_autofill->setVisible(tab && !tab->autofillMatches().isEmpty() && FeatureSettings::vaultIntegrationEnabled());
    // The menu is a window of its own and would stay open after its key has gone. isVisible() is
    // also false while the pane itself is hidden, which closes the menu then too.
    if (!m_autofill->isVisible())
        m_autofillMenu->hide();
    // The cast relies on the constructor having stored a ProgressLine in this member.
    static_cast<ProgressLine *>(m_progress)->set(loading, tab ? tab->progress() : 0);
}

void InAppBrowserPanel::refreshContent(BrowserTab *tab)
{
    // Pages of closed tabs leave with their tabs; a tab's page is placed here when first shown.
    if (!tab) {
        m_content->setCurrentIndex(0);
        return;
    }
    QWebEngineView *page = tab->webView();
    // Adding makes the stack the page's parent, and each page is added once; later refreshes only
    // switch the index.
    if (m_content->indexOf(page) < 0)
        m_content->addWidget(page);
    // A page with nothing loaded yet stays out of sight until the pane shows: the picture the pane
    // fades in as would otherwise draw that empty web view, which costs more than the rest of the
    // pane together, and the view paints nothing before the pane shows anyway.
    const bool waits = !isVisible() && !tab->hasLoadedContent();
    // Out of sight, it is still given its size, so its first page is drawn for it.
    if (waits)
        BrowserTab::resizeOutOfSight(page, m_controller.pageSize());
    // A page held back is already in the stack, but the empty place stays current. showEvent()
    // refreshes again, and by then the pane counts as visible, so the page comes up.
    m_content->setCurrentIndex(waits ? 0 : m_content->indexOf(page));
}

void InAppBrowserPanel::refreshWarning()
{
    const std::optional<BrowserWarning> &pending = m_controller.pendingWarning();
    // Warnings are matched by id, not by address. The one on screen therefore survives refreshes
    // it has nothing to do with, while a new warning replaces it even for the same address.
    if (m_warning && (!pending || m_warning->warning().id != pending->id)) {
        m_warning->hide();
        m_warning->deleteLater();
        m_warning = nullptr;
    }
    if (pending && !m_warning) {
        m_warning = new PhishingWarningView(*pending, this);
        m_warning->setObjectName(QStringLiteral("browserWarning"));
        connect(m_warning, &PhishingWarningView::proceedRequested, this,
                [this] { m_controller.proceedWithPendingWarning(); });
        connect(m_warning, &PhishingWarningView::cancelRequested, this, [this] { m_controller.dismissPendingWarning(); });
        m_warning->show();
        // Raised so that it lies above the card, its sibling in the pane.
        m_warning->raise();
    }
}

void InAppBrowserPanel::focusAddressField()
{
    if (!m_controller.selectedTab())
        return;
    m_address->setFocus(Qt::ShortcutFocusReason);
    // With everything selected, typing replaces the old address.
    m_address->selectAll();
}

void InAppBrowserPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The scheme mark is a pixmap in the palette's colour; the rest is painted from the palette.
    if (event->type() == QEvent::PaletteChange && m_built)
        refreshToolbar(m_controller.selectedTab());
}

void InAppBrowserPanel::paintEvent(QPaintEvent *event)
{
    // The backdrop and the card's shadow depend only on the pane's size: they are drawn once per
    // size, not for every update under the card (a page's progress, the toolbar).
    const qreal ratio = devicePixelRatioF();
    // The picture is kept in device pixels: a pane of 1000 by 700 at ratio 1.5 needs 1500 by 1050.
    // The ratio is compared as well, so a move to a screen of another density draws it anew.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_backdrop.size() != pixels || !qFuzzyCompare(m_backdrop.devicePixelRatio(), ratio)) {
        m_backdrop = QPixmap(pixels);
        m_backdrop.setDevicePixelRatio(ratio);
        m_backdrop.fill(Qt::transparent);
        QPainter backdrop(&m_backdrop);
        backdrop.setRenderHint(QPainter::Antialiasing);
        backdrop.fillRect(rect(), withOpacity(ThemePalette::shadowColor(), 0.38));
        // The shadow spreads 30 and is shifted down by 12, so it reaches 42 below the card but
        // only 18 above it.
        paintSoftShadow(backdrop, QRectF(m_card->geometry()), cardRadius, withOpacity(ThemePalette::shadowColor(), 0.35),
                        30, QPointF(0, 12));
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, m_backdrop);
}

// A plain widget ignores a press, which then travels up to its parent, so presses on bare parts of
// the card can arrive here as well. The geometry test keeps those from closing the browser.
// Closing here ends every tab, the same as the close button.
void InAppBrowserPanel::mousePressEvent(QMouseEvent *event)
{
    // The dimmed backdrop closes the browser; the card takes its own clicks.
    if (event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint())) {
        m_controller.close();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

bool InAppBrowserPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize && m_built) {
        m_controller.setPageSize(m_content->size());
        // A page still waiting for the pane to show is not sized by its stack.
        BrowserTab *tab = m_controller.selectedTab();
        // Index 0 with a tab selected means its page is being held back, and the stack sizes only
        // the page it shows. The parent test limits this to a page already placed in this stack.
        if (tab && tab->hasWebView() && m_content->currentIndex() == 0 && tab->webView()->parentWidget() == m_content)
            BrowserTab::resizeOutOfSight(tab->webView(), m_content->size());
    }
    // The event is only observed, never consumed, so the stack still lays out its own page.
    return QWidget::eventFilter(watched, event);
}

void InAppBrowserPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_card->setGeometry(rect().adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin));
    // The shadow is drawn from the card's geometry, which has just changed, so the next paint has
    // to build the picture again.
    m_backdrop = QPixmap();
}

void InAppBrowserPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Repeats what was decided while the pane was hidden: refreshContent() held back an empty
    // page, and the autofill key's menu depends on visibility.
    refresh();
    if (m_controller.takeAddressFocusOnShow()) {
        QPointer<InAppBrowserPanel> self(this);
        // Focus waits one turn of the event loop, so that showing the pane is finished first.
        // Taking the flag has cleared it, so a later show does not move the focus again.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->focusAddressField();
        });
    }
}

// --- Tab chip ------------------------------------------------------------------------------------

BrowserTabChip::BrowserTabChip(InAppBrowserController &controller, BrowserTab *tab, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_tab(tab)
{
    setObjectName(QStringLiteral("browserTabChip"));
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(190);
    setFixedHeight(28);
    m_closeButton = new NavButton(QStringLiteral("xmark"), this);
    m_closeButton->setObjectName(QStringLiteral("browserTabClose"));
    m_closeButton->setFixedSize(14, 14);
    // The id is captured instead of the tab: closeTab() ignores an id it no longer knows, so a
    // late click does no harm.
    const QUuid id = tab->id();
    connect(m_closeButton, &QAbstractButton::clicked, this, [this, id] { m_controller.closeTab(id); });
    // The chip repaints for its own tab, selected or not, whereas the controller forwards only the
    // selected tab's changes. update() is overloaded, so the version without arguments is named.
    connect(tab, &BrowserTab::changed, this, qOverload<>(&QWidget::update));
}

bool BrowserTabChip::isSelected() const
{
    return m_tab && m_controller.selectedTabID() == m_tab->id();
}

QSize BrowserTabChip::sizeHint() const
{
    const QFontMetricsF metrics(systemFont(12, QFont::Normal));
    const double title = m_tab ? metrics.horizontalAdvance(m_tab->title()) : 0;
    // Margin 10, mark 12, gap 6, title, gap 6, close button 14, margin 10: 58 besides the title. A
    // title 100 wide asks for 158; one of 200 would need 258 and is held to 190, which leaves it
    // 132.
    return {std::min(190, int(std::ceil(10 + 12 + 6 + title + 6 + 14 + 10))), 28};
}

void BrowserTabChip::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool selected = isSelected();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? palette.rowSelectedBackground : palette.rowBackground);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    const QRectF mark(10, (height() - 12) / 2.0, 12, 12);
    if (m_tab && m_tab->isLoading()) {
        // A small still spinner: an open ring.
        painter.setPen(QPen(palette.muted, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Angles count in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
        // at twelve o'clock and runs 270 degrees, leaving the upper right quarter open.
        painter.drawArc(mark.adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
    } else {
        paintSymbol(painter, mark, QStringLiteral("globe"), systemFont(10, QFont::Normal), palette.muted);
    }
    // Placed before the title is measured, because the title's width is taken from the button's x.
    // In a chip 158 wide the button sits at 134, and the title gets 134 - 6 - 22 - 6 = 100.
    m_closeButton->move(width() - 10 - m_closeButton->width(), (height() - m_closeButton->height()) / 2);
    const QRectF titleRect(mark.right() + 6, 0, m_closeButton->x() - 6 - mark.right() - 6, height());
    const QFont font = systemFont(12, QFont::Normal);
    painter.setFont(font);
    painter.setPen(selected ? palette.text : palette.subtext);
    const QString title = m_tab ? m_tab->title() : QString();
    // A title too long for the space between mark and button ends in an ellipsis instead of
    // running under the button.
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(title, Qt::ElideRight, titleRect.width()));
}

void BrowserTabChip::mousePressEvent(QMouseEvent *event)
{
    // Selecting goes through the controller, whose changed() brings the pane to the new tab and
    // repaints the chips.
    if (event->button() == Qt::LeftButton && m_tab)
        m_controller.setSelectedTabID(m_tab->id());
    // Accepted for every mouse button, so a press on a chip does not travel on to the widgets
    // behind it.
    event->accept();
}

// --- Toolbar button ------------------------------------------------------------------------------

BrowserHotButton::BrowserHotButton(InAppBrowserController &controller, QWidget *parent)
    : InstantButton(parent)
{
    setObjectName(QStringLiteral("browserHotButton"));
    setToolTip(QStringLiteral("Browser"));
    setAccessibleName(QStringLiteral("Browser"));
    // The action keeps a reference, so the controller has to live as long as the button can be
    // pressed.
    setAction([&controller] { controller.presentForBrowsing(); });
}

QSize BrowserHotButton::sizeHint() const
{
    // Leaves room for the shadow around the face that paintEvent() puts at (6, 4): 6 on each side,
    // 4 above and 10 below, where the shadow falls.
    return {faceSize + 12, faceSize + 14};
}

void BrowserHotButton::paintEvent(QPaintEvent *)
{
    const QRectF face(6, 4, faceSize, faceSize);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn first, since the shadow also fills the area of the face, which then covers it.
    paintSoftShadow(painter, face, 10, QColor::fromRgbF(0.05f, 0.50f, 0.48f, 0.40f), 8, QPointF(0, 3));
    QLinearGradient teal(face.topLeft(), face.bottomRight());
    teal.setColorAt(0, QColor::fromRgbF(0.08f, 0.65f, 0.62f));
    teal.setColorAt(1, QColor::fromRgbF(0.02f, 0.46f, 0.50f));
    painter.setBrush(teal);
    painter.setPen(QPen(withOpacity(QColor(Qt::white), 0.25), 1));
    // The outline is 1 wide and centred on its path; moving the path in by a half keeps the whole
    // stroke inside the face.
    painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    paintSymbol(painter, face, QStringLiteral("globe"), systemFont(15, QFont::DemiBold), QColor(Qt::white));
}

} // namespace tavix
