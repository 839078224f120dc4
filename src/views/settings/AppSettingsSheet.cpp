/*
 * Shows the app's settings in a dialog with a navigation bar over a stack: at the bottom the root,
 * with a status line, a page list and one scrolled page, and above it at times an account editor.
 * Choosing a page builds its cards anew, and a changed theme rebuilds the whole root while the
 * chosen page, the status message and an open editor are carried over in members. Widgets that may
 * still be handling a click are hidden and deleted later, never on the spot. The store is shared
 * with the pages, and its signals drive the theme and the account list. The palette must be set
 * before the root is built, because labels take their colours from it as they are made.
 */
#include "views/settings/AppSettingsSheet.h"

#include "core/store/AttachmentStore.h"
#include "platform/AppSupport.h"
#include "services/store/MailStore.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/AIPage.h"
#include "views/settings/AccountSettingsView.h"
#include "views/settings/AppearancePages.h"
#include "views/settings/GoogleOAuthSettingsForm.h"
#include "views/settings/KeyboardShortcutsReference.h"
#include "views/settings/MCPPage.h"
#include "views/settings/PrivacyPage.h"
#include "views/settings/RulesEditorView.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SettingsSection.h"
#include "views/settings/SignaturesSnippetsView.h"
#include "views/settings/TemplatesEditorView.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavix {

namespace {

// One entry of the page list: the page's symbol and title, tinted and filled while it is shown.
class PageButton : public QAbstractButton {
public:
    // The object name is built from the page's raw value, and pageButton() finds the button by
    // that same name, so the two must change together.
    PageButton(SettingsPage page, QWidget *parent) : QAbstractButton(parent), m_page(page)
    {
        setObjectName(QStringLiteral("page-") + rawValue(page));
        setText(title(page));
        setAccessibleName(title(page));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    SettingsPage page() const { return m_page; }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    QSize sizeHint() const override
    {
        // Measured in the selected weight, so selecting a page never cuts its title.
        const QFont font = systemFont(13, QFont::DemiBold);
        // The 20 is the 10 points that paintEvent() leaves free on each side, and 2 more are
        // spare. A measured width of 120.3 rounds up to 121 and gives 143. Changing the inset
        // there means changing the sum here.
        return QSize(int(std::ceil(symbolTextWidth(symbolName(m_page), text(), font))) + 20 + 2,
                     QFontMetrics(font).height() + 14);
    }
    // The minimum equals the hint, so a layout cannot squeeze a title below its full width.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-point inset puts the one-point focus outline wholly inside the widget. Drawn on
        // the bare edge, half of the line would be clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(palette.accent, 0.14));
            painter.drawRoundedRect(box, 8, 8);
        }
        // Focus is drawn separately from selection, because the keyboard can rest on a page that
        // is not the one shown. A button may have both the fill and the outline.
        if (hasFocus()) {
            painter.setPen(QPen(withOpacity(palette.accent, 0.6), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 8, 8);
        }
        paintSymbolText(painter, box.adjusted(10, 0, -10, 0), symbolName(m_page), text(),
                        systemFont(13, m_selected ? QFont::DemiBold : QFont::Normal),
                        m_selected ? palette.accent : palette.text, Qt::AlignLeft);
    }

private:
    SettingsPage m_page;
    bool m_selected = false;
};

// The status line's rounded tint of the accent.
class StatusTint : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).accent, 0.08));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// A one-point line between the page list and the page.
class VerticalDivider : public QWidget {
public:
    explicit VerticalDivider(QWidget *parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), ViewEnvironment::palette(this).border); }
};

// A left-aligned column with its own spacing inside a card.
QWidget *cardColumn(QWidget *parent, int spacing)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Not aligned as a whole: an aligned layout gives its items their one-line heights and cuts
    // wrapped captions. Controls of a fixed size stay at the leading edge by themselves.
    return holder;
}

const QString attachmentCacheCleared = QStringLiteral("Attachment cache cleared. Bodies stay in the message cache.");
const QString attachmentCacheNotCleared = QStringLiteral("Couldn't clear the attachment cache. The attachments "
                                                         "folder could not be emptied.");

} // namespace

// The order matters: the bar comes first because followAppearance() colours m_title, the stack
// before buildRoot() because the root is put into it, and m_palette before both because both read
// it.
AppSettingsSheet::AppSettingsSheet(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("appSettingsSheet"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumSheetSize);
    setMaximumSize(maximumSheetSize);
    resize(idealSheetSize);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The navigation bar: the way back from a pushed editor, the title, and Done on the root.
    auto *bar = new QWidget(this);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 10, 12, 6);
    barRow->setSpacing(8);
    auto *back = new SettingsButton(QStringLiteral("Settings"), SettingsButton::Look::plain, bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setSymbol(QStringLiteral("chevron.left"));
    back->setTextRole(&ThemePalette::accent);
    back->hide();
    // The bar's back button and the editor's own request to close both end in popAccountEditor(),
    // which does nothing when no editor is open.
    connect(back, &QAbstractButton::clicked, this, &AppSettingsSheet::popAccountEditor);
    m_back = back;
    m_title = new QLabel(QStringLiteral("Settings"), bar);
    m_title->setObjectName(QStringLiteral("navigationTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(13, QFont::DemiBold));
    auto *done = new SettingsButton(QStringLiteral("Done"), SettingsButton::Look::bordered, bar);
    done->setObjectName(QStringLiteral("doneButton"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    m_done = done;
    barRow->addWidget(m_back);
    barRow->addStretch(1);
    barRow->addWidget(m_title);
    barRow->addStretch(1);
    barRow->addWidget(m_done);
    outer->addWidget(bar);

    m_navigation = new QStackedWidget(this);
    outer->addWidget(m_navigation, 1);

    m_palette = ThemePalette::forAppearance(m_store.appearance());
    followAppearance();
    buildRoot();
    // Queued: a theme chosen on the Appearance page rebuilds that page once its click is done.
    connect(
        &m_store, &MailStore::preferencesChanged, this,
        [this] {
            // The signal tells of any changed preference, so the palettes are compared first.
            // Without that check, each switch flipped on a page would rebuild the root and throw
            // away the focus and scroll position there.
            const ThemePalette chosen = ThemePalette::forAppearance(m_store.appearance());
            if (chosen == m_palette)
                return;
            m_palette = chosen;
            followAppearance();
            buildRoot();
        },
        Qt::QueuedConnection);
}

// Puts m_palette on the sheet and on what already exists in it. Labels of the root hold colours
// given to them when they were made, so a theme change also needs the buildRoot() that follows
// this call.
void AppSettingsSheet::followAppearance()
{
    ViewEnvironment::setPalette(this, m_palette);
    ViewEnvironment::applyControlColours(this, m_palette);
    // Starts from the palette in force at this point and replaces the window colour alone. The
    // sheet fills its own background, so this colour is what shows behind the cards.
    QPalette colours = QDialog::palette();
    colours.setColor(QPalette::Window, m_palette.surface);
    setPalette(colours);
    setTextColour(m_title, m_palette.text);
    ViewEnvironment::repaintTree(this);
}

// Builds a complete new root beside the old one and then swaps them. It serves both the first
// build, where there is no old root, and each change of theme. makeStatusLine(), makePageList()
// and the scroll area overwrite the members that pointed into the old root, so from here on they
// all mean the new one.
void AppSettingsSheet::buildRoot()
{
    QWidget *old = m_root;
    m_root = new QWidget(m_navigation);
    m_root->setObjectName(QStringLiteral("settingsRoot"));
    auto *rootColumn = new QVBoxLayout(m_root);
    rootColumn->setContentsMargins(0, 0, 0, 0);
    rootColumn->setSpacing(0);
    rootColumn->addWidget(makeStatusLine(m_root));
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(makePageList(m_root));
    row->addWidget(new VerticalDivider(m_root));
    m_pageArea = new QScrollArea(m_root);
    m_pageArea->setObjectName(QStringLiteral("settingsPageContent"));
    m_pageArea->setWidgetResizable(true);
    m_pageArea->setFrameShape(QFrame::NoFrame);
    m_pageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->addWidget(m_pageArea, 1);
    rootColumn->addLayout(row, 1);

    // An open editor stays in front when the theme changes beneath it. The new root goes in at
    // index 0, behind the editor, and popAccountEditor() later returns to it through m_root.
    const bool editorShown = m_editorPage && m_navigation->currentWidget() == m_editorPage;
    m_navigation->insertWidget(0, m_root);
    if (!editorShown)
        m_navigation->setCurrentWidget(m_root);
    // removeWidget() takes the old root out of the stack but does not delete it. It goes only
    // after the new root is in place, so the stack does not fall back to some other widget in
    // between.
    if (old) {
        m_navigation->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // The new status line starts empty, so the last message is written into it again. Without a
    // message the line is hidden and takes no room above the page.
    if (m_statusMessage)
        setStatusMessage(*m_statusMessage);
    else
        m_statusLine->hide();
    // m_page still holds the page chosen before, so a theme change returns to it. The new scroll
    // area has no widget yet, which is what gets this call past the early return in showPage().
    showPage(m_page);
}

QWidget *AppSettingsSheet::makeStatusLine(QWidget *parent)
{
    m_statusLine = new QWidget(parent);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    auto *margins = new QVBoxLayout(m_statusLine);
    margins->setContentsMargins(16, 16, 16, 0);
    auto *tint = new StatusTint(m_statusLine);
    auto *inside = new QVBoxLayout(tint);
    inside->setContentsMargins(10, 10, 10, 10);
    m_statusText = wrappedLabel(QString(), systemFont(12, QFont::Normal), m_palette.accent, tint);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    inside->addWidget(m_statusText);
    margins->addWidget(tint);
    return m_statusLine;
}

// The message is kept as well as shown, because the label is replaced with the root and
// buildRoot() needs the text again. Nothing here clears it, so it stays until the next message or
// the end of the sheet.
void AppSettingsSheet::setStatusMessage(const QString &message)
{
    m_statusMessage = message;
    m_statusText->setText(message);
    m_statusLine->show();
}

QWidget *AppSettingsSheet::makePageList(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("settingsPageList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *entries = new QVBoxLayout(list);
    entries->setContentsMargins(10, 10, 10, 10);
    entries->setSpacing(2);
    for (const SettingsPage page : allSettingsPages) {
        auto *button = new PageButton(page, list);
        // The page is captured by value, so each button keeps its own page after the loop has
        // moved on.
        connect(button, &QAbstractButton::clicked, this, [this, page] { showPage(page); });
        entries->addWidget(button);
    }
    entries->addStretch(1);
    // The list's size hint, read just below, already holds the buttons and the 10-point margins.
    // With a widest button of 143 it is 163, so the width becomes 168; with one of 170 it is 190,
    // and 190 is used.
    scroll->setWidget(list);
    // As wide as its widest title and never narrower than 168 points; only the page narrows.
    scroll->setFixedWidth(qMax(168, list->sizeHint().width()));
    m_pageList = list;
    return scroll;
}

// Looks only inside the current page list, so a button of a root that is waiting to be deleted is
// not found. The result is null if no entry has that name.
QAbstractButton *AppSettingsSheet::pageButton(SettingsPage page) const
{
    return m_pageList->findChild<QAbstractButton *>(QStringLiteral("page-") + rawValue(page));
}

// Choosing the page already shown changes nothing, so its cards keep their state. Any other page
// marks its button and replaces the content; the old page is not kept for a later return.
void AppSettingsSheet::showPage(SettingsPage page)
{
    if (page == m_page && m_pageArea->widget())
        return;
    m_page = page;
    for (auto *button : m_pageList->findChildren<PageButton *>())
        button->setSelected(button->page() == page);
    // A page's cards start afresh each time it is shown.
    QWidget *old = m_pageArea->takeWidget();
    // QScrollArea deletes the widget it holds when it is given another one. Taking the old page
    // out first avoids that, since the click that led here may come from a control on that very
    // page.
    m_pageArea->setWidget(makePage(page));
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

// Cards appear in the order of the calls. The section becomes a direct child of the page, which
// sectionTitles() relies on.
SettingsSection *AppSettingsSheet::addSection(QVBoxLayout *column, const QString &title, QWidget *page)
{
    auto *section = new SettingsSection(title, page);
    column->addWidget(section);
    return section;
}

// Makes a fresh page for the current m_pageArea, so the scroll area must exist first. Each case
// adds its titled cards and fills them, either through a function for that section or by adding a
// ready view to the card's content.
QWidget *AppSettingsSheet::makePage(SettingsPage page)
{
    auto *content = new QWidget(m_pageArea);
    content->setObjectName(QStringLiteral("settingsTab"));
    auto *cards = new QVBoxLayout(content);
    cards->setContentsMargins(24, 24, 24, 24);
    cards->setSpacing(20);
    switch (page) {
    case SettingsPage::appearance:
        fillAppearanceSection(addSection(cards, QStringLiteral("Appearance"), content), m_store);
        break;
    case SettingsPage::mail:
        fillMailSyncSection(addSection(cards, QStringLiteral("Mail & Sync"), content), m_store, *this);
        break;
    case SettingsPage::privacy:
        fillProductivityPrivacySection(addSection(cards, QStringLiteral("Productivity & Privacy"), content), m_store);
        fillStorageSection(addSection(cards, QStringLiteral("Privacy & Storage"), content));
        break;
    case SettingsPage::ai:
        fillAISection(addSection(cards, QStringLiteral("AI"), content));
        break;
    case SettingsPage::mcp:
        fillMCPSection(addSection(cards, QStringLiteral("Grok / MCP"), content), m_store);
        break;
    case SettingsPage::composing:
        addSection(cards, QStringLiteral("Signatures & Snippets"), content)
            ->content()
            ->addWidget(new SignaturesSnippetsView(m_store.displayAccounts(), content));
        addSection(cards, QStringLiteral("Templates"), content)->content()->addWidget(new TemplatesEditorView(content));
        addSection(cards, QStringLiteral("Booking link"), content)->content()->addWidget(new BookingLinkEditorView(content));
        break;
    case SettingsPage::rules:
        addSection(cards, QStringLiteral("Rules"), content)->content()->addWidget(new RulesEditorView(m_store, content));
        break;
    case SettingsPage::accounts:
        fillAccountsSection(addSection(cards, QStringLiteral("Accounts"), content));
        addSection(cards, QStringLiteral("Google OAuth"), content)->content()->addWidget(new GoogleOAuthSettingsForm(content));
        break;
    case SettingsPage::shortcuts:
        addSection(cards, QStringLiteral("Keyboard shortcuts"), content)
            ->content()
            ->addWidget(new KeyboardShortcutsReference(m_keyboardShortcuts, content));
        break;
    case SettingsPage::about:
        fillAboutSection(addSection(cards, QStringLiteral("About"), content));
        break;
    }
    // The stretch takes up the height left over, so a page with few cards keeps them at the top
    // instead of spreading them out.
    cards->addStretch(1);
    return content;
}

QStringList AppSettingsSheet::sectionTitles() const
{
    QStringList titles;
    if (QWidget *content = m_pageArea->widget()) {
        // Only direct children count, so a section nested inside some view on the page would not
        // be listed. A page area without content gives an empty list.
        for (const auto *section : content->findChildren<SettingsSection *>(QString(), Qt::FindDirectChildrenOnly))
            titles.append(section->title());
    }
    return titles;
}

// --- Accounts ------------------------------------------------------------------------------------

void AppSettingsSheet::fillAccountsSection(SettingsSection *section)
{
    QWidget *card = section->card();
    // The holder stays for the life of the page and only the body inside it is exchanged, so the
    // card keeps its place while the rows change.
    auto *holder = cardColumn(card, 0);
    holder->setObjectName(QStringLiteral("accountsCard"));
    section->content()->addWidget(holder);
    // Rebuilt only when the demo flag or the accounts changed: the store announces status far more
    // often (every sync step), and a rebuild would take the focus from a row.
    struct Shown {
        bool demo;
        QList<MailAccount> accounts;
    };
    // The handler is copied into two connections, and the shared pointer lets both copies compare
    // against one snapshot. If a change sends both signals, the first rebuilds and updates the
    // snapshot, and the second finds nothing new.
    auto shown = std::make_shared<Shown>(Shown{m_store.usingDemoAccounts(), m_store.accounts()});
    auto *body = makeAccountsBody(holder);
    holder->layout()->addWidget(body);
    auto refresh = [this, holder, shown] {
        if (shown->demo == m_store.usingDemoAccounts() && shown->accounts == m_store.accounts())
            return;
        *shown = Shown{m_store.usingDemoAccounts(), m_store.accounts()};
        // The click that changed them may still be running inside the old body.
        QWidget *old = holder->findChild<QWidget *>(QStringLiteral("accountsBody"), Qt::FindDirectChildrenOnly);
        if (old) {
            holder->layout()->removeWidget(old);
            // Deletion waits for the event loop, so the old body may still be a child of the
            // holder at the next change. Without its name it can't be found again in place of the
            // new one.
            old->setObjectName(QString());
            old->hide();
            old->deleteLater();
        }
        QWidget *body = makeAccountsBody(holder);
        holder->layout()->addWidget(body);
        // A widget created under a parent that is already visible starts hidden, so it is shown
        // here explicitly. The first body needs no such call, as it appears together with its
        // page.
        body->show();
    };
    // With the holder as context, both connections end when the page is deleted. A page shown
    // later makes its own holder and its own connections.
    connect(&m_store, &MailStore::accountsChanged, holder, refresh);
    connect(&m_store, &MailStore::statusChanged, holder, refresh);
}

// Demo mode is asked first and wins: with demo mode on and two accounts stored, the card shows the
// note and the exit button but no rows. Otherwise there is one row per account, or a line saying
// there are none. The add button closes the card in all three cases.
QWidget *AppSettingsSheet::makeAccountsBody(QWidget *parent)
{
    auto *body = cardColumn(parent, 10);
    body->setObjectName(QStringLiteral("accountsBody"));
    // cardColumn() always installs a QVBoxLayout, which is what makes this cast valid. The storage
    // and about cards depend on the same thing.
    auto *items = static_cast<QVBoxLayout *>(body->layout());
    if (m_store.usingDemoAccounts()) {
        QLabel *note = wrappedLabel(QStringLiteral("Using demo mail. Add a real account to sync your inbox."),
                                    systemFont(12, QFont::Normal), m_palette.muted, body);
        note->setObjectName(QStringLiteral("demoNote"));
        items->addWidget(note);
        auto *exit = new SettingsButton(QStringLiteral("Exit demo mode"), SettingsButton::Look::bordered, body);
        exit->setObjectName(QStringLiteral("exitDemoMode"));
        exit->setLabelFont(systemFont(12, QFont::Medium));
        connect(exit, &QAbstractButton::clicked, this, [this] { m_store.disableDemoMode(); });
        items->addWidget(exit);
    } else if (!m_store.accounts().isEmpty()) {
        for (const MailAccount &account : m_store.accounts()) {
            auto *row = new AccountRow(account, body);
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // The row remembers only the account's id and looks the account up again when clicked.
            // If the store no longer has that id, the loop ends and no editor opens.
            connect(row, &QAbstractButton::clicked, this, [this, id = account.id] {
                // The row's copy may be older than the store's.
                for (const MailAccount &current : m_store.accounts()) {
                    if (current.id == id) {
                        pushAccountEditor(current);
                        return;
                    }
                }
            });
            items->addWidget(row);
        }
    } else {
        QLabel *none = textLabel(QStringLiteral("No accounts connected yet."), systemFont(12, QFont::Normal),
                                 m_palette.muted, body);
        none->setObjectName(QStringLiteral("noAccounts"));
        items->addWidget(none);
    }
    auto *add = new SettingsButton(QStringLiteral("Add account"), SettingsButton::Look::bordered, body);
    add->setObjectName(QStringLiteral("addAccount"));
    add->setSymbol(QStringLiteral("plus"));
    connect(add, &QAbstractButton::clicked, this, &AppSettingsSheet::addAccount);
    items->addWidget(add);
    return body;
}

void AppSettingsSheet::addAccount()
{
    // The sheet is gone before the add-account flow asks for the window, so the two never meet.
    MailStore &store = m_store;
    // The store was put in a local reference above so that, once the dialog has been accepted, the
    // last line no longer needs a member of the sheet.
    accept();
    store.setShowAddAccount(true);
}

// Only one editor can be open: a second click on a row, such as the end of a double click, finds
// m_editorPage set and is ignored. Done is hidden meanwhile, so the bar leads back to the root
// first, and the title is left empty.
void AppSettingsSheet::pushAccountEditor(const MailAccount &account)
{
    if (m_editorPage)
        return;
    m_editorPage = new QWidget(m_navigation);
    m_editorPage->setObjectName(QStringLiteral("accountEditorPage"));
    auto *layout = new QVBoxLayout(m_editorPage);
    layout->setContentsMargins(0, 0, 0, 0);
    m_editor = new AccountSettingsView(m_store, account, false, m_editorPage);
    layout->addWidget(m_editor);
    connect(m_editor, &AccountSettingsView::dismissRequested, this, &AppSettingsSheet::popAccountEditor);
    m_navigation->addWidget(m_editorPage);
    m_navigation->setCurrentWidget(m_editorPage);
    m_back->show();
    m_done->hide();
    m_title->clear();
}

void AppSettingsSheet::popAccountEditor()
{
    if (!m_editorPage)
        return;
    // The root is brought to the front before the editor is taken out. m_root is read now and not
    // remembered from the push, as a theme change may have replaced the root since then.
    m_navigation->setCurrentWidget(m_root);
    m_navigation->removeWidget(m_editorPage);
    // The editor's own button may be what asked for this.
    m_editorPage->hide();
    // The page lives until control is back in the event loop, but the pointers are cleared at
    // once. A new editor can therefore be pushed before the old one is really gone.
    m_editorPage->deleteLater();
    m_editorPage = nullptr;
    m_editor = nullptr;
    m_back->hide();
    m_done->show();
    m_title->setText(QStringLiteral("Settings"));
}

// --- Privacy & Storage ---------------------------------------------------------------------------

AppSettingsSheet::FolderOpener &AppSettingsSheet::folderOpener()
{
    // One opener serves the whole program and is handed out by reference, so assigning to it
    // replaces the desktop call. The button asks for it at each click, so a replacement also
    // reaches cards that are already built.
    static FolderOpener opener = [](const QUrl &folder) { return QDesktopServices::openUrl(folder); };
    return opener;
}

void AppSettingsSheet::fillStorageSection(SettingsSection *section)
{
    auto *body = cardColumn(section->card(), 10);
    body->setObjectName(QStringLiteral("storageCard"));
    auto *items = static_cast<QVBoxLayout *>(body->layout());
    items->addWidget(wrappedLabel(QStringLiteral("Mail, tokens, and attachments for this build are stored locally in "
                                                 "Application Support. Attachments download only when you open a "
                                                 "message."),
                                  systemFont(12, QFont::Normal), m_palette.muted, body));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    QLabel *path = textLabel(AppSupport::rootDirectory(), mono, m_palette.subtext, body);
    path->setObjectName(QStringLiteral("dataFolderPath"));
    path->setWordWrap(true);
    // The path can be selected with mouse or keyboard, so it can be copied even where the desktop
    // cannot open the folder.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    items->addWidget(path);
    // The buttons go onto a second row where the card is too narrow for both.
    auto *row = new FlowLayout(10, 8);
    auto *open = new SettingsButton(QStringLiteral("Open data folder"), SettingsButton::Look::bordered, body);
    open->setObjectName(QStringLiteral("openDataFolder"));
    // The desktop says nothing useful when it cannot show the folder, and neither does the card.
    connect(open, &QAbstractButton::clicked, this,
            [] { folderOpener()(QUrl::fromLocalFile(AppSupport::rootDirectory())); });
    auto *clear = new SettingsButton(QStringLiteral("Clear attachment cache"), SettingsButton::Look::bordered, body);
    clear->setObjectName(QStringLiteral("clearAttachmentCache"));
    // The outcome goes to the status line above the page and not into this card, so it is still
    // there after another page is chosen.
    connect(clear, &QAbstractButton::clicked, this, &AppSettingsSheet::clearAttachmentCache);
    row->addWidget(open);
    row->addWidget(clear);
    items->addLayout(row);
    section->content()->addWidget(body);
}

void AppSettingsSheet::clearAttachmentCache()
{
    // Only the attachment files go: cached messages keep their bodies and attachment lists.
    setStatusMessage(AttachmentStore::clearAll() ? attachmentCacheCleared : attachmentCacheNotCleared);
}

// --- About ---------------------------------------------------------------------------------------

QString AppSettingsSheet::versionText()
{
    // Spaces around the version are dropped before the test for empty, so a blank version counts
    // as none. " 2.3 " gives "Version 2.3", while an unset or blank one gives "Version 1.0".
    const QString version = QCoreApplication::applicationVersion().trimmed();
    return QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("1.0") : version);
}

void AppSettingsSheet::fillAboutSection(SettingsSection *section)
{
    auto *body = cardColumn(section->card(), 6);
    body->setObjectName(QStringLiteral("aboutCard"));
    auto *items = static_cast<QVBoxLayout *>(body->layout());
    items->addWidget(textLabel(QStringLiteral("Tavix Mail"), systemFont(13, QFont::DemiBold), m_palette.text, body));
    items->addWidget(wrappedLabel(QStringLiteral("Gmail IMAP / SMTP with Google OAuth, plus "
                                                 "app-password accounts for other providers."),
                                  systemFont(12, QFont::Normal), m_palette.muted, body));
    QLabel *version = textLabel(versionText(), systemFont(11, QFont::Normal), m_palette.muted, body);
    version->setObjectName(QStringLiteral("versionText"));
    items->addWidget(version);
    section->content()->addWidget(body);
}

} // namespace tavix
