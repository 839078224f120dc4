#include "views/settings/PrivacyPage.h"

#include "platform/TavixNotifier.h"
#include "services/base/FeatureSettings.h"
#include "services/vault/OnePasswordBroker.h"
#include "services/vault/TavixVaultIntegration.h"
#include "services/store/MailStore.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SettingsCardControls.h"
#include "views/settings/SettingsSection.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace tavix {

namespace {

// 1Password's developer settings, else the application, else its download page.
void openOnePasswordSettings()
{
    if (QDesktopServices::openUrl(QUrl(QStringLiteral("onepassword://settings/developers"))))
        return;
    const QString app = QStandardPaths::findExecutable(QStringLiteral("1password"));
    if (!app.isEmpty() && QProcess::startDetached(app, {}))
        return;
    QDesktopServices::openUrl(QUrl(QStringLiteral("https://1password.com/downloads/")));
}

class PrivacyCard : public QWidget {
public:
    PrivacyCard(MailStore &store, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("privacyCard"));
        auto *items = new QVBoxLayout(this);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(12);

        QCheckBox *menuBar = settingsToggle(QStringLiteral("menuBarToggle"), QStringLiteral("Show tray icon in the panel"),
                                            store.menuBarEnabled(), this);
        auto *undoSend = new SettingsPicker(QStringLiteral("undoSendPicker"), QStringLiteral("Undo send delay"),
                                            {{QStringLiteral("Off"), 0},
                                             {QStringLiteral("5 seconds"), 5},
                                             {QStringLiteral("10 seconds"), 10},
                                             {QStringLiteral("20 seconds"), 20},
                                             {QStringLiteral("30 seconds"), 30}},
                                            this);
        undoSend->select(int(FeatureSettings::undoSendSeconds()));
        QCheckBox *phishing = settingsToggle(QStringLiteral("phishingGuardToggle"),
                                             QStringLiteral("Warn before opening suspicious links"),
                                             FeatureSettings::phishingGuard(), this);
        items->addWidget(menuBar);
        items->addWidget(undoSend);
        items->addWidget(phishing);
        items->addWidget(settingsDivider(this));

        QCheckBox *notify = settingsToggle(QStringLiteral("notificationsToggle"), QStringLiteral("Notify me about new mail"),
                                           FeatureSettings::notificationsEnabled(), this);
        QCheckBox *vipOnly = settingsToggle(QStringLiteral("notifyVIPOnlyToggle"), QStringLiteral("Only notify for VIP senders"),
                                            FeatureSettings::notifyVIPOnly(), this);
        vipOnly->setEnabled(notify->isChecked());
        items->addWidget(notify);
        items->addWidget(vipOnly);
        items->addWidget(settingsCaption(QStringLiteral("Mark a sender as VIP from the message's right-click menu."), 10, this));
        items->addWidget(settingsDivider(this));

        QCheckBox *followUp = settingsToggle(QStringLiteral("autoFollowUpToggle"),
                                             QStringLiteral("Remind me if a sent message gets no reply"),
                                             FeatureSettings::autoFollowUpSent(), this);
        auto *followUpDays = new SettingsPicker(QStringLiteral("followUpDaysPicker"), QStringLiteral("Wait before nudging"),
                                                {{QStringLiteral("1 day"), 1},
                                                 {QStringLiteral("2 days"), 2},
                                                 {QStringLiteral("3 days"), 3},
                                                 {QStringLiteral("5 days"), 5},
                                                 {QStringLiteral("1 week"), 7}},
                                                this);
        followUpDays->select(int(FeatureSettings::autoFollowUpDays()));
        followUpDays->setEnabled(followUp->isChecked());
        items->addWidget(followUp);
        items->addWidget(followUpDays);
        items->addWidget(settingsCaption(
            QStringLiteral("The reminder appears under Follow-ups and clears automatically when a reply arrives."), 10, this));
        items->addWidget(settingsDivider(this));

        QCheckBox *quick = settingsToggle(QStringLiteral("quickActionsToggle"),
                                          QStringLiteral("Show quick actions when hovering a message"),
                                          FeatureSettings::quickActionsEnabled(), this);
        items->addWidget(quick);
        QWidget *checklist = settingsColumn(this, 6);
        checklist->setObjectName(QStringLiteral("quickActionList"));
        checklist->setContentsMargins(8, 0, 0, 0);
        const QList<QuickAction> chosen = FeatureSettings::quickActions();
        for (const auto &[action, raw] : RawValues<QuickAction>::cases) {
            QCheckBox *box = settingsToggle(QStringLiteral("quickAction-") + raw.toString(), label(action),
                                            chosen.contains(action), checklist);
            columnLayout(checklist)->addWidget(box);
            m_quickBoxes.append({action, box});
            connect(box, &QCheckBox::toggled, this, [this] { storeQuickActions(); });
        }
        checklist->setEnabled(quick->isChecked());
        items->addWidget(checklist);
        items->addWidget(settingsDivider(this));

        QCheckBox *vault = settingsToggle(QStringLiteral("vaultToggle"),
                                          QStringLiteral("Enable Tavix Vault integration (experimental)"),
                                          FeatureSettings::vaultIntegrationEnabled(), this);
        items->addWidget(vault);
        items->addWidget(settingsCaption(
            QStringLiteral("Off by default. Requires the separate Tavix Vault app running and unlocked on this computer. When "
                           "on, message detail shows a Vault menu and the in-app browser can autofill saved logins."),
            10, this));
        items->addWidget(settingsDivider(this));

        QCheckBox *onePassword = settingsToggle(QStringLiteral("onePasswordToggle"), QStringLiteral("Show 1Password in the browser"),
                                                FeatureSettings::onePasswordBrowserEnabled(), this);
        items->addWidget(onePassword);
        items->addWidget(settingsCaption(
            QStringLiteral("Adds a 1Password button to the window that opens when you click a link. Pick a saved login "
                           "and it fills the sign-in form, using the 1Password app already unlocked on this computer."),
            10, this));
        m_accountHolder = settingsColumn(this, 0);
        m_accountHolder->hide();
        items->addWidget(m_accountHolder);
        // The buttons go onto a second row where the card is too narrow for both.
        auto *checkRow = new FlowLayout(10, 8);
        m_check = new SettingsButton(QStringLiteral("Check 1Password"), SettingsButton::Look::bordered, this);
        m_check->setObjectName(QStringLiteral("checkOnePassword"));
        auto *openSettings = new SettingsButton(QStringLiteral("Open 1Password settings"), SettingsButton::Look::bordered, this);
        openSettings->setObjectName(QStringLiteral("openOnePasswordSettings"));
        m_status = settingsCaption(QString(), 10, this);
        m_status->setObjectName(QStringLiteral("onePasswordStatus"));
        m_status->setMaximumHeight(QFontMetrics(m_status->font()).lineSpacing() * 3 + 2);
        m_status->hide();
        checkRow->addWidget(m_check);
        checkRow->addWidget(openSettings);
        items->addLayout(checkRow);
        // Under the buttons rather than beside them: the tool's sentences need the card's width.
        items->addWidget(m_status);

        connect(menuBar, &QCheckBox::toggled, this, [&store](bool on) { store.setMenuBarEnabled(on); });
        connect(&store, &MailStore::preferencesChanged, menuBar, [&store, menuBar] { menuBar->setChecked(store.menuBarEnabled()); });
        connect(undoSend, &SettingsPicker::chosen, this,
                [](const QVariant &value) { FeatureSettings::setUndoSendSeconds(value.toInt()); });
        connect(phishing, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setPhishingGuard(on); });
        connect(notify, &QCheckBox::toggled, this, [vipOnly](bool on) {
            FeatureSettings::setNotificationsEnabled(on);
            vipOnly->setEnabled(on);
            if (on)
                TavixNotifier::requestAuthorization();
        });
        connect(vipOnly, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setNotifyVIPOnly(on); });
        connect(followUp, &QCheckBox::toggled, this, [followUpDays](bool on) {
            FeatureSettings::setAutoFollowUpSent(on);
            followUpDays->setEnabled(on);
        });
        connect(followUpDays, &SettingsPicker::chosen, this,
                [](const QVariant &value) { FeatureSettings::setAutoFollowUpDays(value.toInt()); });
        connect(quick, &QCheckBox::toggled, this, [checklist](bool on) {
            FeatureSettings::setQuickActionsEnabled(on);
            checklist->setEnabled(on);
        });
        connect(vault, &QCheckBox::toggled, this, [](bool on) {
            FeatureSettings::setVaultIntegrationEnabled(on);
            // The bridge is asked afresh once the switch turns, rather than trusting an old answer.
            TavixVaultIntegration::shared().invalidateBridgeCache();
        });
        connect(onePassword, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setOnePasswordBrowserEnabled(on); });
        connect(m_check, &QAbstractButton::clicked, this, [this] { checkOnePassword(this); });
        connect(openSettings, &QAbstractButton::clicked, this, [] { openOnePasswordSettings(); });
    }

private:
    // The fixed order of the cases, whatever the order of the clicks.
    void storeQuickActions()
    {
        QList<QuickAction> actions;
        for (const auto &[action, box] : std::as_const(m_quickBoxes)) {
            if (box->isChecked())
                actions.append(action);
        }
        FeatureSettings::setQuickActions(actions);
    }

    void setStatus(const QString &text)
    {
        m_status->setText(text);
        m_status->show();
    }

    void setBusy(bool busy)
    {
        m_busy = busy;
        m_check->setText(busy ? QStringLiteral("Checking…") : QStringLiteral("Check 1Password"));
        m_check->setEnabled(!busy);
        m_check->updateGeometry();
    }

    // The picker appears once a check listed accounts; ids the tool could not take are left out.
    void showAccounts(const QList<OnePasswordAccount> &accounts)
    {
        QList<std::pair<QString, QVariant>> options{{QStringLiteral("Current account"), QString()}};
        for (const OnePasswordAccount &account : accounts) {
            if (OnePasswordBroker::isAccountId(account.id))
                options.append({account.label(), account.id});
        }
        if (options.size() == 1)
            return;
        delete m_accountPicker;
        m_accountPicker = new SettingsPicker(QStringLiteral("onePasswordAccountPicker"), QStringLiteral("1Password account"),
                                             options, m_accountHolder);
        m_accountPicker->select(FeatureSettings::onePasswordAccountID());
        connect(m_accountPicker, &SettingsPicker::chosen, this,
                [](const QVariant &value) {
                    FeatureSettings::setOnePasswordAccountID(value.toString());
                    OnePasswordBroker::shared().invalidateCatalog();
                });
        columnLayout(m_accountHolder)->addWidget(m_accountPicker);
        m_accountPicker->show();
        m_accountHolder->show();
    }

    static QCoro::Task<void> checkOnePassword(QPointer<PrivacyCard> card)
    {
        if (!card || card->m_busy)
            co_return;
        card->setBusy(true);
        try {
            const QString status = co_await OnePasswordBroker::shared().connectionStatus();
            if (!card)
                co_return;
            card->setStatus(status);
            const QList<OnePasswordAccount> accounts = co_await OnePasswordBroker::shared().accounts();
            if (!card)
                co_return;
            card->showAccounts(accounts);
        } catch (const OnePasswordError &error) {
            if (!card)
                co_return;
            card->setStatus(error.sentence());
        }
        card->setBusy(false);
    }

    QList<std::pair<QuickAction, QCheckBox *>> m_quickBoxes;
    QWidget *m_accountHolder;
    QPointer<SettingsPicker> m_accountPicker;
    SettingsButton *m_check;
    QLabel *m_status;
    bool m_busy = false;
};

} // namespace

void fillProductivityPrivacySection(SettingsSection *section, MailStore &store)
{
    section->content()->addWidget(new PrivacyCard(store, section->card()));
}

} // namespace tavix
