#include "views/settings/AppearancePages.h"

#include "core/model/AppAppearance.h"
#include "core/model/AppLayoutMode.h"
#include "core/model/MessageListDensity.h"
#include "core/model/SidebarTextSize.h"
#include "core/model/TrashRetentionPolicy.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SettingsCardControls.h"
#include "views/settings/SettingsSection.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tavix {

namespace {

template <typename Enum>
QList<std::pair<QString, QVariant>> enumOptions()
{
    QList<std::pair<QString, QVariant>> options;
    for (const auto &[value, raw] : RawValues<Enum>::cases)
        options.append({label(value), raw.toString()});
    return options;
}

template <typename Enum>
std::optional<Enum> chosenCase(const QVariant &value)
{
    return fromRawValue<Enum>(value.toString());
}

// The sync that the refresh button waits for, reported in the sheet once it has ended; a sheet
// closed meanwhile shows nothing.
QCoro::Task<void> refreshAll(QPointer<MailStore> store, QPointer<AppSettingsSheet> sheet)
{
    if (!store)
        co_return;
    co_await store->syncEngine().sync();
    if (!store || !sheet)
        co_return;
    const std::optional<QString> &problem = store->errorMessage();
    sheet->setStatusMessage(problem && !problem->isEmpty() ? *problem : QStringLiteral("Inbox refreshed."));
}

} // namespace

void fillAppearanceSection(SettingsSection *section, MailStore &store)
{
    QWidget *card = section->card();
    QWidget *column = settingsColumn(card, 12);
    column->setObjectName(QStringLiteral("appearanceCard"));
    QVBoxLayout *items = columnLayout(column);

    auto *theme = new SettingsPicker(QStringLiteral("themePicker"), QStringLiteral("Theme"), enumOptions<AppAppearance>(), column);
    auto *density = new SettingsPicker(QStringLiteral("listDensityPicker"), QStringLiteral("Message list"),
                                       enumOptions<MessageListDensity>(), column);
    QCheckBox *titleOnly = settingsToggle(QStringLiteral("titleOnlyToggle"),
                                          QStringLiteral("Sender names only (hide preview lines)"), store.titleOnlyList(), column);
    auto *layout = new SettingsPicker(QStringLiteral("layoutPicker"), QStringLiteral("Layout"), enumOptions<AppLayoutMode>(), column);
    items->addWidget(theme);
    items->addWidget(density);
    items->addWidget(titleOnly);
    items->addWidget(layout);
    items->addSpacing(2);
    items->addWidget(settingsDivider(column));
    items->addSpacing(2);
    QWidget *sizeColumn = settingsColumn(column, 4);
    auto *textSize = new SettingsPicker(QStringLiteral("sidebarTextSizePicker"), QStringLiteral("Sidebar text size"),
                                        enumOptions<SidebarTextSize>(), sizeColumn);
    columnLayout(sizeColumn)->addWidget(textSize);
    columnLayout(sizeColumn)->addWidget(
        settingsCaption(QStringLiteral("Controls the folder and bucket labels in the left pane."), 11, sizeColumn));
    items->addWidget(sizeColumn);

    // The store may change under the open card (the layout from the menu, say): the card follows.
    auto show = [&store, theme, density, titleOnly, layout, textSize] {
        theme->select(rawValue(store.appearance()));
        density->select(rawValue(store.listDensity()));
        titleOnly->setChecked(store.titleOnlyList());
        layout->select(rawValue(store.layoutMode()));
        textSize->select(rawValue(store.sidebarTextSize()));
    };
    show();
    QObject::connect(&store, &MailStore::preferencesChanged, column, show);

    QObject::connect(theme, &SettingsPicker::chosen, column, [&store](const QVariant &value) {
        if (const auto chosen = chosenCase<AppAppearance>(value))
            store.setAppearance(*chosen);
    });
    QObject::connect(density, &SettingsPicker::chosen, column, [&store](const QVariant &value) {
        if (const auto chosen = chosenCase<MessageListDensity>(value))
            store.setListDensity(*chosen);
    });
    QObject::connect(titleOnly, &QCheckBox::toggled, column, [&store](bool on) {
        if (on != store.titleOnlyList())
            store.setTitleOnlyList(on);
    });
    QObject::connect(layout, &SettingsPicker::chosen, column, [&store](const QVariant &value) {
        if (const auto chosen = chosenCase<AppLayoutMode>(value))
            store.setLayoutMode(*chosen);
    });
    QObject::connect(textSize, &SettingsPicker::chosen, column, [&store](const QVariant &value) {
        if (const auto chosen = chosenCase<SidebarTextSize>(value))
            store.setSidebarTextSize(*chosen);
    });
    section->content()->addWidget(column);
}

void fillMailSyncSection(SettingsSection *section, MailStore &store, AppSettingsSheet &sheet)
{
    QWidget *card = section->card();
    QWidget *column = settingsColumn(card, 12);
    column->setObjectName(QStringLiteral("mailSyncCard"));
    QVBoxLayout *items = columnLayout(column);
    const ThemePalette &palette = ViewEnvironment::palette(card);

    QList<std::pair<QString, QVariant>> intervals;
    for (const SyncIntervalOption &option : syncIntervalOptions)
        intervals.append({QString::fromUtf8(option.label), option.minutes});
    auto *interval = new SettingsPicker(QStringLiteral("autoRefreshPicker"), QStringLiteral("Auto-refresh"), intervals, column);
    auto *retention = new SettingsPicker(QStringLiteral("trashRetentionPicker"), QStringLiteral("Empty trash after"),
                                         enumOptions<TrashRetentionPolicy>(), column);
    QCheckBox *badge = settingsToggle(QStringLiteral("dockBadgeToggle"), QStringLiteral("Unread count on the launcher's badge"),
                                      store.showDockBadge(), column);
    items->addWidget(interval);
    items->addWidget(retention);
    items->addWidget(badge);

    QWidget *archiveColumn = settingsColumn(column, 3);
    QCheckBox *autoArchive = settingsToggle(QStringLiteral("autoArchiveToggle"), QStringLiteral("Archive messages when I open them"),
                                            FeatureSettings::autoArchiveOnOpen(), archiveColumn);
    columnLayout(archiveColumn)->addWidget(autoArchive);
    columnLayout(archiveColumn)->addWidget(settingsCaption(
        QStringLiteral("An opened Inbox message is filed to All Mail once you move on to another message. Reading with "
                       "the arrow keys won't archive anything, and every archive can be undone."),
        11, archiveColumn));
    items->addWidget(archiveColumn);

    QHBoxLayout *row = settingsRow(10);
    auto *refresh = new SettingsButton(QStringLiteral("Refresh all accounts now"), SettingsButton::Look::bordered, column);
    refresh->setObjectName(QStringLiteral("refreshAllAccounts"));
    auto *spinner = new QProgressBar(column);
    spinner->setObjectName(QStringLiteral("syncProgress"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    QLabel *syncing = settingsText(QStringLiteral("Syncing…"), systemFont(11, QFont::Normal), palette.muted, column);
    syncing->setObjectName(QStringLiteral("syncingText"));
    syncing->setWordWrap(false);
    row->addWidget(refresh, 0, Qt::AlignVCenter);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    row->addWidget(syncing, 0, Qt::AlignVCenter);
    row->addStretch(1);
    items->addLayout(row);

    auto show = [&store, interval, retention, badge] {
        // A stored interval none of the options has stays in force with no option chosen.
        interval->select(int(store.autoSyncMinutes()));
        retention->select(rawValue(store.trashRetention()));
        badge->setChecked(store.showDockBadge());
    };
    auto showStatus = [&store, refresh, spinner, syncing] {
        refresh->setEnabled(!store.isSyncing() && !store.usingDemoAccounts() && !store.accounts().isEmpty());
        spinner->setVisible(store.isSyncing());
        syncing->setVisible(store.isSyncing());
    };
    show();
    showStatus();
    QObject::connect(&store, &MailStore::preferencesChanged, column, show);
    QObject::connect(&store, &MailStore::statusChanged, column, showStatus);
    QObject::connect(&store, &MailStore::accountsChanged, column, showStatus);

    QObject::connect(interval, &SettingsPicker::chosen, column,
                     [&store](const QVariant &value) { store.setAutoSyncMinutes(value.toInt()); });
    QObject::connect(retention, &SettingsPicker::chosen, column, [&store](const QVariant &value) {
        if (const auto chosen = chosenCase<TrashRetentionPolicy>(value))
            store.setTrashRetention(*chosen);
    });
    QObject::connect(badge, &QCheckBox::toggled, column, [&store](bool on) {
        if (on != store.showDockBadge())
            store.setShowDockBadge(on);
    });
    QObject::connect(autoArchive, &QCheckBox::toggled, column, [](bool on) { FeatureSettings::setAutoArchiveOnOpen(on); });
    QObject::connect(refresh, &QAbstractButton::clicked, column, [&store, &sheet] {
        refreshAll(QPointer<MailStore>(&store), QPointer<AppSettingsSheet>(&sheet));
    });
    section->content()->addWidget(column);
}

} // namespace tavix
