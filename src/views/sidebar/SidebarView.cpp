#include "views/sidebar/SidebarView.h"

#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/features/FeatureEngine.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/kit/StoreTasks.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/sidebar/BucketsSidebarSection.h"
#include "views/sidebar/SidebarRows.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

// A button of the sidebar frame drawn as a symbol and an optional text.
class FrameButton : public InstantButton {
public:
    enum class Look { plain, prominent };
    FrameButton(QString symbol, QString title, Look look, QWidget *parent)
        : InstantButton(parent), m_symbol(std::move(symbol)), m_look(look)
    {
        setText(title);
        setAccessibleName(title.isEmpty() ? m_symbol : title);
    }
    void setSymbol(QString symbol) { m_symbol = std::move(symbol); update(); }
    std::function<void(QMenu &)> menuFiller;

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(systemFont(13, QFont::DemiBold));
        if (text().isEmpty())
            return QSize(22, 22);
        return QSize(metrics.horizontalAdvance(text()) + 48, metrics.height() + (m_look == Look::prominent ? 22 : 20));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor ink = palette.subtext;
        if (m_look == Look::prominent) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(palette.accentFill, 0.25));
            painter.drawRoundedRect(box.translated(0, 3), 8, 8);
            painter.setBrush(palette.accentFill);
            painter.drawRoundedRect(box, 8, 8);
            ink = Qt::white;
        }
        const QFont font = systemFont(text().isEmpty() ? 13 : (m_look == Look::prominent ? 13 : 12),
                                      m_look == Look::prominent ? QFont::DemiBold : QFont::Medium);
        paintSymbolText(painter, box, m_symbol, text(), font, ink);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (!menuFiller) {
            event->ignore();
            return;
        }
        QMenu menu(this);
        menuFiller(menu);
        menu.exec(event->globalPos());
    }

private:
    QString m_symbol;
    Look m_look;
};

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(12, 8, 0, 2);
    label->setFont(systemFont(11, QFont::DemiBold));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ViewEnvironment::palette(parent).muted);
    label->setPalette(colours);
    return label;
}

bool isMindfulOrPeople(MailFolder folder)
{
    return folder == MailFolder::mindful || folder == MailFolder::people;
}

QIcon accountColorSwatch(const QColor &colour, bool selected, int diameter)
{
    QPixmap pixmap(diameter * 2, diameter * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(0, 0, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(selected ? whole.adjusted(2.5, 2.5, -2.5, -2.5) : whole.adjusted(1, 1, -1, -1));
    if (selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QApplication::palette().color(QPalette::WindowText), 1.25));
        painter.drawEllipse(whole.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    return QIcon(pixmap);
}

} // namespace

SidebarView::SidebarView(MailStore &store, std::function<void()> onNavigate, QWidget *parent)
    : QWidget(parent), m_store(store), m_onNavigate(std::move(onNavigate))
{
    setObjectName(QStringLiteral("sidebar"));
    applyTextScale();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 28, 16, 10);
    header->setSpacing(10);
    header->addWidget(new TavixMailBrand(38, this));
    header->addStretch(1);
    auto *settings = new FrameButton(QStringLiteral("gearshape"), QString(), FrameButton::Look::plain, this);
    settings->setObjectName(QStringLiteral("settings"));
    settings->setToolTip(QStringLiteral("Settings"));
    settings->setAction([this] { m_store.openAppSettings(); });
    header->addWidget(settings);
    m_appearance = new QToolButton(this);
    m_appearance->setObjectName(QStringLiteral("appearance"));
    m_appearance->setAutoRaise(true);
    m_appearance->setFixedWidth(28);
    m_appearance->setPopupMode(QToolButton::InstantPopup);
    auto *appearanceMenu = new QMenu(m_appearance);
    const std::array<std::tuple<QString, QString, AppAppearance>, 3> choices{{
        {QStringLiteral("System"), QStringLiteral("circle.lefthalf.filled"), AppAppearance::system},
        {QStringLiteral("Dark"), QStringLiteral("moon.fill"), AppAppearance::dark},
        {QStringLiteral("Light"), QStringLiteral("sun.max.fill"), AppAppearance::light},
    }};
    for (const auto &[title, symbol, value] : choices) {
        const AppAppearance chosen = value;
        appearanceMenu->addAction(symbolIcon(symbol, appearanceMenu->palette().color(QPalette::Text)), title, this,
                                  [this, chosen] { m_store.setAppearance(chosen); });
    }
    m_appearance->setMenu(appearanceMenu);
    header->addWidget(m_appearance);
    column->addLayout(header);

    m_mindful = new MindfulDropZone(
        [this] { return m_store.mindfulCount(); }, [this] { return m_store.selectedFolder() == MailFolder::mindful; },
        [this] {
            m_store.selectFolder(MailFolder::mindful);
            navigated();
        },
        [this](const QString &id) { m_store.actionEngine().duplicateToMindful(id); }, this);
    auto *zoneBox = new QHBoxLayout;
    zoneBox->setContentsMargins(12, 0, 12, 10);
    zoneBox->addWidget(m_mindful);
    column->addLayout(zoneBox);

    auto *compose = new FrameButton(QStringLiteral("square.and.pencil"), QStringLiteral("Compose"), FrameButton::Look::prominent, this);
    compose->setObjectName(QStringLiteral("compose"));
    compose->setAction([this] { m_store.sendEngine().openCompose(std::nullopt); });
    auto *composeBox = new QHBoxLayout;
    composeBox->setContentsMargins(12, 0, 12, 8);
    composeBox->addWidget(compose);
    column->addLayout(composeBox);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    applySlimScrollBars(scroll);
    m_listContent = new QWidget;
    m_listContent->setAutoFillBackground(false);
    m_list = new QVBoxLayout(m_listContent);
    m_list->setContentsMargins(4, 0, 4, 0);
    m_list->setSpacing(0);
    // Rebuilt rows are laid out as soon as the layout activates, before the scroll area hears that the
    // content grew; holding the content at its rows' minimum keeps them at their height meanwhile.
    m_list->setSizeConstraint(QLayout::SetMinimumSize);
    scroll->setWidget(m_listContent);
    column->addWidget(scroll, 1);

    auto *footer = new FrameButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), FrameButton::Look::plain, this);
    footer->setObjectName(QStringLiteral("footerRefresh"));
    footer->setAction([this] { StoreTasks::sync(m_store); });
    footer->menuFiller = [this](QMenu &menu) {
        auto built = makeFooterMenu();
        for (QAction *action : built->actions())
            menu.addAction(action);
        built.release()->setParent(&menu);
    };
    m_footer = footer;
    auto *footerBox = new QHBoxLayout;
    footerBox->setContentsMargins(12, 0, 12, 12);
    footerBox->addWidget(m_footer);
    column->addLayout(footerBox);

    rebuildList();
    refreshAppearanceButton();

    connect(&m_store, &MailStore::accountsChanged, this, &SidebarView::rebuildList);
    connect(&m_store, &MailStore::preferencesChanged, this, [this] {
        applyTextScale();
        rebuildList();
        refreshAppearanceButton();
    });
    connect(&m_store, &MailStore::featureDataChanged, this, [this] {
        // Saved searches add or remove rows; other feature data only changes counts.
        rebuildList();
    });
    QString lastFolder = rawValue(m_store.selectedFolder());
    std::optional<QUuid> lastAccount = m_store.selectedAccountId();
    connect(&m_store, &MailStore::selectionChanged, this, [this, lastFolder, lastAccount]() mutable {
        if (m_store.showsAllMailFolder() != m_showedAllMail)
            rebuildList();
        else
            refresh();
        const QString folder = rawValue(m_store.selectedFolder());
        if (folder != lastFolder || m_store.selectedAccountId() != lastAccount) {
            lastFolder = folder;
            lastAccount = m_store.selectedAccountId();
            if (m_onNavigate)
                m_onNavigate();
        }
    });
    for (auto signal : {&MailStore::listGenerationChanged, &MailStore::peopleChanged, &MailStore::peopleRevisionChanged,
                        &MailStore::mindfulRevisionChanged, &MailStore::statusChanged, &MailStore::syncBookkeepingChanged})
        connect(&m_store, signal, this, &SidebarView::refresh);
}

SidebarRow *SidebarView::row(const QString &key) const
{
    for (SidebarRow *r : m_rows)
        if (r->key() == key)
            return r;
    return nullptr;
}

QList<SidebarRow *> SidebarView::rows() const
{
    return m_rows;
}

SidebarSectionHeader *SidebarView::sectionHeader(const QString &rawSection) const
{
    for (SidebarSectionHeader *header : m_headers)
        if (header->objectName() == QStringLiteral("section:") + rawSection)
            return header;
    return nullptr;
}

std::unique_ptr<QMenu> SidebarView::makeFooterMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Refresh All Accounts"), this, [this] { StoreTasks::sync(m_store); });
    menu->addAction(QStringLiteral("Settings…"), this, [this] { m_store.openAppSettings(); });
    return menu;
}

void SidebarView::refresh()
{
    for (SidebarRow *r : std::as_const(m_rows))
        r->refresh();
    m_mindful->refresh();
    if (m_buckets)
        m_buckets->refresh();
    const bool syncing = m_store.isSyncing();
    if (syncing != m_showedSyncing) {
        m_showedSyncing = syncing;
        auto *footer = static_cast<FrameButton *>(m_footer);
        footer->setText(syncing ? QStringLiteral("Syncing…") : QStringLiteral("Refresh"));
        footer->setSymbol(syncing ? QStringLiteral("clock") : QStringLiteral("arrow.clockwise"));
    }
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ViewEnvironment::palette(this).surface, 0.72));
}

void SidebarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The appearance button's icon is tinted: a new appearance redraws it in the new palette.
    if (event->type() == QEvent::PaletteChange && m_appearance)
        refreshAppearanceButton();
}

void SidebarView::navigated()
{
    if (m_onNavigate)
        m_onNavigate();
}

void SidebarView::applyTextScale()
{
    ViewEnvironment::setSidebarFontScale(this, scale(m_store.sidebarTextSize()));
    ViewEnvironment::repaintTree(this);
}

void SidebarView::refreshAppearanceButton()
{
    const AppAppearance current = m_store.appearance();
    m_appearance->setIcon(symbolIcon(icon(current), ViewEnvironment::palette(this).subtext));
    m_appearance->setIconSize(QSize(16, 16));
    m_appearance->setToolTip(QStringLiteral("Appearance: ") + label(current));
}

SidebarRow *SidebarView::addRow(SidebarRow *row)
{
    row->setObjectName(row->key());
    m_rows.append(row);
    m_list->addWidget(row);
    return row;
}

void SidebarView::rebuildList()
{
    m_rows.clear();
    m_headers.clear();
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget(); w && w != m_buckets) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_showedAllMail = m_store.showsAllMailFolder();
    addUnifiedRows();
    addAccountRows();
    const auto moveSection = [this](SidebarSection moved, SidebarSection above) { m_store.moveSidebarSection(moved, above); };
    for (SidebarSection section : m_store.sidebarSectionOrder()) {
        QString title;
        switch (section) {
        case SidebarSection::folders:
            title = QStringLiteral("Folders");
            break;
        case SidebarSection::tools:
            title = QStringLiteral("Tools");
            break;
        case SidebarSection::buckets:
            title = QStringLiteral("Buckets");
            break;
        }
        if (section == SidebarSection::buckets) {
            if (!m_buckets)
                m_buckets = new BucketsSidebarSection(m_store, [this] { navigated(); }, moveSection, m_listContent);
            m_headers.append(m_buckets->header());
            m_list->addWidget(m_buckets);
            continue;
        }
        auto *header = new SidebarSectionHeader(title, section, moveSection, m_listContent);
        header->setObjectName(QStringLiteral("section:") + rawValue(section));
        m_headers.append(header);
        m_list->addWidget(header);
        if (section == SidebarSection::folders)
            addFolderRows();
        else if (section == SidebarSection::tools)
            addToolRows();
    }
    m_list->addStretch(1);
    refresh();
}

void SidebarView::addUnifiedRows()
{
    m_list->addWidget(sectionTitle(QStringLiteral("Unified"), m_listContent));
    auto *all = addRow(new SidebarRow(
        QStringLiteral("allInboxes"),
        [this] {
            SidebarRowLook look;
            look.title = QStringLiteral("All Inboxes");
            look.dot = ViewEnvironment::palette(this).accent;
            look.badge = m_store.unreadCount();
            look.selected = m_store.isAllInboxes() && !isMindfulOrPeople(m_store.selectedFolder());
            return look;
        },
        [this] {
            m_store.selectAccount(std::nullopt);
            if (isMindfulOrPeople(m_store.selectedFolder()))
                m_store.selectFolder(MailFolder::inbox);
            navigated();
        },
        m_listContent));
    all->setContextMenuFiller([this](QMenu &menu) {
        menu.addAction(QStringLiteral("Open All Inboxes"), this, [this] {
            m_store.selectAccount(std::nullopt);
            m_store.selectFolder(MailFolder::inbox);
            navigated();
        });
        menu.addAction(QStringLiteral("Refresh"), this, [this] { StoreTasks::sync(m_store); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Add Account…"), this, [this] { m_store.setShowAddAccount(true); });
        menu.addAction(QStringLiteral("Settings…"), this, [this] { m_store.openAppSettings(); });
    });
    addRow(new SidebarRow(
        QStringLiteral("people"),
        [this] {
            SidebarRowLook look;
            look.title = QStringLiteral("People");
            look.symbol = QStringLiteral("person.2.fill");
            const qint64 fresh = m_store.newPeopleCount();
            look.badge = fresh >= 1 ? fresh : m_store.personalPeopleCount();
            look.badgeCapsule = fresh >= 1;
            look.selected = m_store.selectedFolder() == MailFolder::people;
            return look;
        },
        [this] {
            m_store.selectAccount(std::nullopt);
            m_store.selectFolder(MailFolder::people);
            navigated();
        },
        m_listContent));
}

void SidebarView::addAccountRows()
{
    m_list->addWidget(sectionTitle(QStringLiteral("Accounts"), m_listContent));
    for (const MailAccount &account : m_store.displayAccounts()) {
        const QUuid id = account.id;
        auto *r = addRow(new SidebarRow(
            QStringLiteral("account:") + id.toString(QUuid::WithoutBraces),
            [this, id] {
                SidebarRowLook look;
                const auto &accounts = m_store.displayAccounts();
                const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const MailAccount &a) { return a.id == id; });
                if (found != accounts.end()) {
                    look.title = found->displayName;
                    look.subtitle = found->email;
                    look.dot = ThemePalette::displayColor(found->color());
                }
                look.selected = m_store.selectedAccountId() == id && m_store.selectedFolder() != MailFolder::people;
                return look;
            },
            [this, id] {
                m_store.selectAccount(id);
                if (isMindfulOrPeople(m_store.selectedFolder()))
                    m_store.selectFolder(MailFolder::inbox);
                navigated();
            },
            m_listContent));
        r->setContextMenuFiller([this, account](QMenu &menu) {
            const QUuid id = account.id;
            menu.addAction(QStringLiteral("Open Inbox"), this, [this, id] {
                m_store.selectAccount(id);
                m_store.selectFolder(MailFolder::inbox);
                navigated();
            });
            if (m_store.usingDemoAccounts())
                return;
            menu.addAction(QStringLiteral("Refresh Account"), this, [this, id] { StoreTasks::syncAccount(m_store, id); });
            QMenu *colours = menu.addMenu(QStringLiteral("Color"));
            const int current = account.color().accountColorSlot();
            for (int i = 0; i < ThemePalette::accountColors().size(); ++i)
                colours->addAction(accountColorSwatch(ThemePalette::accountColors().at(i), i == current, 14),
                                   ThemePalette::accountColorNames().at(i), this,
                                   [this, id, i] { m_store.setAccountColor(id, i); });
            menu.addAction(QStringLiteral("Account Settings…"), this, [this, id] { m_store.openAccountSettings(id); });
            menu.addSeparator();
            const QString name = account.displayName.isEmpty() ? account.email : account.displayName;
            menu.addAction(QStringLiteral("Delete Account"), this, [this, id, name] {
                if (confirmAccountDeletion()(name))
                    m_store.deleteAccount(id);
            });
        });
    }
    addRow(new SidebarRow(
        QStringLiteral("addAccount"),
        [] {
            SidebarRowLook look;
            look.title = QStringLiteral("Add account");
            look.symbol = QStringLiteral("plus");
            return look;
        },
        [this] { m_store.setShowAddAccount(true); }, m_listContent));
}

std::function<bool(const QString &)> &SidebarView::confirmAccountDeletion()
{
    static std::function<bool(const QString &)> ask = [](const QString &name) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete Account"),
                        QStringLiteral("Delete the account \u201C%1\u201D?").arg(name), QMessageBox::Cancel);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QStringLiteral("Its Davivov copies on this computer and its saved sign-in are removed too. "
                                              "Mail on the server stays."));
        QAbstractButton *remove = box.addButton(QStringLiteral("Delete Account"), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == remove;
    };
    return ask;
}

void SidebarView::addFolderRows()
{
    const auto folderRow = [this](MailFolder folder) {
        auto *r = addRow(new SidebarRow(
            QStringLiteral("folder:") + rawValue(folder),
            [this, folder] {
                SidebarRowLook look;
                look.title = label(folder);
                look.symbol = icon(folder);
                if (folder == MailFolder::drafts)
                    look.badge = m_store.scopedDraftCount();
                else if (folder == MailFolder::trash)
                    look.badge = m_store.trashCount();
                look.dangerBadge = folder == MailFolder::trash;
                look.selected = !m_store.selectedBucketSubId() && !m_store.specialView() && m_store.selectedFolder() == folder;
                return look;
            },
            [this, folder] {
                m_store.selectFolder(folder);
                navigated();
            },
            m_listContent));
        r->setMessageDropHandler(
            [this, folder](const QString &id) { m_store.actionEngine().moveMessageToFolder(id, folder); });
        r->setContextMenuFiller([this, folder](QMenu &menu) {
            menu.addAction(QStringLiteral("Open ") + label(folder), this, [this, folder] {
                m_store.selectFolder(folder);
                navigated();
            });
            if (folder == MailFolder::inbox)
                menu.addAction(QStringLiteral("Mark All Read"), this, [this] {
                    m_store.selectFolder(MailFolder::inbox);
                    m_store.actionEngine().markAllReadInCurrentFolder();
                });
            menu.addAction(QStringLiteral("Refresh"), this, [this] { StoreTasks::sync(m_store); });
            menu.addSeparator();
            menu.addAction(QStringLiteral("Settings…"), this, [this] { m_store.openAppSettings(); });
        });
    };
    for (MailFolder folder : standardFolders()) {
        folderRow(folder);
        if (folder == MailFolder::sent)
            addSpecialRow(QStringLiteral("special:snoozed"), QStringLiteral("Snoozed"), QStringLiteral("clock"),
                       [this] { return m_store.snoozedCount(); },
                       [this] { return m_store.specialView() == TavixSpecialView::snoozed; },
                       [this] {
                           m_store.showSnoozed();
                           navigated();
                       });
        if (folder == MailFolder::archive && m_showedAllMail)
            addSpecialRow(QStringLiteral("special:allMail"), QStringLiteral("All Mail"),
                       QStringLiteral("envelope.arrow.triangle.branch"), {},
                       [this] { return m_store.specialView() == TavixSpecialView::allMail; },
                       [this] {
                           m_store.showAllMail();
                           navigated();
                       });
    }
}

SidebarRow *SidebarView::addSpecialRow(const QString &key, const QString &title, const QString &symbol,
                                       std::function<qint64()> count, std::function<bool()> selected,
                                       std::function<void()> action)
{
    return addRow(new SidebarRow(
        key,
        [title, symbol, count, selected] {
            SidebarRowLook look;
            look.title = title;
            look.symbol = symbol;
            if (count)
                look.badge = count();
            look.selected = selected ? selected() : false;
            return look;
        },
        std::move(action), m_listContent));
}

void SidebarView::addToolRows()
{
    addSpecialRow(QStringLiteral("special:focused"), QStringLiteral("Focused"), QStringLiteral("bolt.fill"),
         [this] { return m_store.focusedCount(); }, [this] { return m_store.specialView() == TavixSpecialView::focused; },
         [this] {
             m_store.showFocused();
             navigated();
         });
    addSpecialRow(QStringLiteral("special:followUps"), QStringLiteral("Follow-ups"), QStringLiteral("flag"),
         [this] { return qint64(m_store.followUps().size()); },
         [this] { return m_store.specialView() == TavixSpecialView::followUps; },
         [this] {
             m_store.showFollowUps();
             navigated();
         });
    addSpecialRow(QStringLiteral("tool:outbox"), QStringLiteral("Outbox"), QStringLiteral("tray.and.arrow.up"),
         [this] { return qint64(m_store.outbox().size()); }, {}, [this] { m_store.setShowOutbox(true); });
    addSpecialRow(QStringLiteral("tool:subscriptions"), QStringLiteral("Subscriptions"),
         QStringLiteral("envelope.badge.shield.half.filled"), {}, {}, [this] { m_store.setShowSubscriptions(true); });
    addSpecialRow(QStringLiteral("tool:attachments"), QStringLiteral("Attachments"), QStringLiteral("paperclip"), {}, {},
         [this] { m_store.setShowAttachmentHub(true); });
    addSpecialRow(QStringLiteral("tool:digest"), QStringLiteral("Inbox Digest"), QStringLiteral("sparkles"), {}, {},
         [this] { m_store.openDigest(); });
    for (const SavedSearch &search : m_store.savedSearches()) {
        const SavedSearch kept = search;
        auto *r = addSpecialRow(QStringLiteral("search:") + search.id.toString(QUuid::WithoutBraces), search.name,
                       QStringLiteral("bookmark"), {},
                       [this, kept] { return !m_store.specialView() && m_store.searchQuery() == kept.query; },
                       [this, kept] {
                           m_store.featureEngine().applySavedSearch(kept);
                           navigated();
                       });
        r->setContextMenuFiller([this, kept](QMenu &menu) {
            menu.addAction(symbolIcon(QStringLiteral("trash"), menu.palette().color(QPalette::Text)),
                           QStringLiteral("Delete saved search"), this,
                           [this, kept] { m_store.featureEngine().removeSavedSearch(kept.id); });
        });
    }
}

} // namespace tavix
