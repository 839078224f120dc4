#include "views/settings/AIPage.h"

#include "core/model/MailModels.h"
#include "core/store/SettingsStore.h"
#include "platform/KeychainHelper.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SettingsCardControls.h"
#include "views/settings/SettingsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tavix {

namespace {

const QString keyUseNote = QStringLiteral(
    "The key is sent only to your provider, for every AI feature you switch on: summaries, quick replies, bucket "
    "suggestions, the digest, Ask Inbox, the inbox review and the writing helper.");

// The state of one presentation of the card.
class AICard : public QWidget {
public:
    explicit AICard(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("aiCard"));
        const ThemePalette &palette = ViewEnvironment::palette(parent);
        auto *items = new QVBoxLayout(this);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(14);

        m_onDevice = settingsToggle(QStringLiteral("aiOnDeviceToggle"), QString(), FeatureSettings::aiOnDevice(), this);
        m_onDevice->setAccessibleName(QStringLiteral("Use a local model server"));
        QWidget *onDeviceLabel = settingsColumn(this, 2);
        columnLayout(onDeviceLabel)->addWidget(settingsText(QStringLiteral("Use a local model server"),
                                                            systemFont(13, QFont::Medium), palette.text, onDeviceLabel));
        columnLayout(onDeviceLabel)->addWidget(
            settingsCaption(QStringLiteral("Free · runs on this computer · no API key or account needed"), 11, onDeviceLabel));
        QHBoxLayout *onDeviceRow = settingsRow(6);
        onDeviceRow->addWidget(m_onDevice, 0, Qt::AlignTop);
        onDeviceRow->addWidget(onDeviceLabel, 1);
        items->addLayout(onDeviceRow);
        // The address of the model server on this computer: the local model has no other way in.
        m_serverURL = new QLineEdit(EmailAIClient::onDeviceURLSetting(), this);
        m_serverURL->setObjectName(QStringLiteral("aiOnDeviceURLField"));
        m_serverURL->setAccessibleName(QStringLiteral("Local model server address"));
        m_serverURL->setPlaceholderText(QStringLiteral("http://127.0.0.1:11434/v1/chat/completions"));
        m_serverURL->setFont(systemFont(13, QFont::Normal));
        items->addWidget(m_serverURL);
        m_serverNote = settingsCaption(QString(), 11, this);
        m_serverNote->setObjectName(QStringLiteral("aiOnDeviceURLNote"));
        items->addWidget(m_serverNote);
        showServerNote();
        items->addWidget(settingsDivider(this));

        // A layout rather than a widget of its own: wrapped texts inside then get the height they need.
        QWidget *cloud = this;
        auto *cloudItems = new QVBoxLayout;
        cloudItems->setSpacing(8);
        m_cloudTitle = settingsText(QString(), systemFont(12, QFont::DemiBold), palette.text, cloud);
        m_cloudTitle->setObjectName(QStringLiteral("cloudTitle"));
        m_cloudNote = settingsCaption(QString(), 11, cloud);
        m_cloudNote->setObjectName(QStringLiteral("cloudNote"));
        QList<std::pair<QString, QVariant>> providers;
        for (const auto &[provider, raw] : RawValues<EmailAIProvider>::cases)
            providers.append({label(provider), raw.toString()});
        m_provider = new SettingsPicker(QStringLiteral("aiProviderPicker"), QStringLiteral("Provider"), providers, cloud);
        m_key = new QLineEdit(cloud);
        m_key->setObjectName(QStringLiteral("aiKeyField"));
        m_key->setEchoMode(QLineEdit::Password);
        m_key->setFont(systemFont(13, QFont::Normal));
        m_save = new SettingsButton(QStringLiteral("Save key"), SettingsButton::Look::bordered, cloud);
        m_save->setObjectName(QStringLiteral("saveAIKey"));
        m_remove = new SettingsButton(QStringLiteral("Remove key"), SettingsButton::Look::bordered, cloud);
        m_remove->setObjectName(QStringLiteral("removeAIKey"));
        m_status = settingsCaption(QString(), 11, cloud);
        m_status->setObjectName(QStringLiteral("aiKeyStatus"));
        QHBoxLayout *buttons = settingsRow(10);
        buttons->addWidget(m_save, 0, Qt::AlignVCenter);
        buttons->addWidget(m_remove, 0, Qt::AlignVCenter);
        buttons->addStretch(1);
        cloudItems->addWidget(m_cloudTitle);
        cloudItems->addWidget(m_cloudNote);
        cloudItems->addWidget(m_provider);
        cloudItems->addWidget(m_key);
        cloudItems->addLayout(buttons);
        // Under the buttons rather than beside them: a keychain's sentence needs the card's width.
        cloudItems->addWidget(m_status);
        QLabel *use = settingsCaption(keyUseNote, 11, cloud);
        use->setObjectName(QStringLiteral("aiKeyUse"));
        cloudItems->addWidget(use);
        items->addLayout(cloudItems);
        items->addWidget(settingsDivider(this));

        QCheckBox *summaries = settingsToggle(QStringLiteral("aiSummariesToggle"),
                                              QStringLiteral("Show \"Summarize with AI\" on emails"),
                                              FeatureSettings::aiSummariesEnabled(), this);
        QCheckBox *autoBucket = settingsToggle(QStringLiteral("aiAutoBucketToggle"),
                                               QStringLiteral("Suggest a bucket for opened emails"),
                                               FeatureSettings::aiAutoBucket(), this);
        QCheckBox *quickReplies = settingsToggle(QStringLiteral("aiQuickRepliesToggle"),
                                                 QStringLiteral("Show one-tap quick replies on emails"),
                                                 FeatureSettings::aiQuickRepliesEnabled(), this);
        QCheckBox *autoReview = settingsToggle(QStringLiteral("aiAutoReviewToggle"),
                                               QStringLiteral("Review the last 48 hours of your inboxes after each sync"),
                                               FeatureSettings::aiAutoReview(), this);
        items->addWidget(summaries);
        items->addWidget(autoBucket);
        items->addWidget(quickReplies);
        items->addWidget(autoReview);
        items->addWidget(settingsCaption(
            QStringLiteral("Sends your recent inbox mail to the model above after each sync, so the review button lights "
                           "up when something needs you. Unchanged mail is never sent twice."),
            11, this));

        m_chosen = SettingsStore::loadAIProvider();
        m_provider->select(rawValue(m_chosen));
        showOnDevice(m_onDevice->isChecked());
        loadProvider();

        connect(m_serverURL, &QLineEdit::editingFinished, this, [this] {
            EmailAIClient::setOnDeviceURLSetting(m_serverURL->text());
            showServerNote();
        });
        connect(m_onDevice, &QCheckBox::toggled, this, [this](bool on) {
            FeatureSettings::setAiOnDevice(on);
            showOnDevice(on);
        });
        connect(m_provider, &SettingsPicker::chosen, this, [this](const QVariant &value) {
            if (const auto provider = fromRawValue<EmailAIProvider>(value.toString())) {
                m_chosen = *provider;
                loadProvider();
            }
        });
        connect(m_key, &QLineEdit::textChanged, this, [this] { showRemovable(); });
        connect(m_save, &QAbstractButton::clicked, this, [this] { saveKey(); });
        connect(m_remove, &QAbstractButton::clicked, this, [this] { removeKey(); });
        connect(summaries, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setAiSummariesEnabled(on); });
        connect(autoBucket, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setAiAutoBucket(on); });
        connect(quickReplies, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setAiQuickRepliesEnabled(on); });
        connect(autoReview, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setAiAutoReview(on); });
    }

private:
    QString keyName() const { return EmailAIClient::apiKeyName(m_chosen); }

    void showServerNote()
    {
        const QString typed = m_serverURL->text().trimmed();
        if (typed.isEmpty())
            m_serverNote->setText(QStringLiteral("The chat-completions address of a model server running on this "
                                                 "computer. With none set, the cloud model below answers."));
        else if (EmailAIClient::isUsableOnDeviceURL(typed))
            m_serverNote->setText(QStringLiteral("AI features ask this server first."));
        else
            m_serverNote->setText(QStringLiteral("This address is not used: the server must run on this computer "
                                                 "(127.0.0.1, ::1 or localhost) and be reached over http or https."));
    }

    void showOnDevice(bool on)
    {
        m_cloudTitle->setText(on ? QStringLiteral("Cloud model (fallback)") : QStringLiteral("Cloud model"));
        m_cloudNote->setText(on ? QStringLiteral("Used only when the local model server isn't available on this computer. You pay "
                                                 "your provider directly — Tavix Mail never bills you.")
                                : QStringLiteral("Uses your own account. You pay your provider directly — Tavix Mail "
                                                 "never bills you."));
    }

    // A provider's stored key is never put in the field: the field only takes a new one. Whether one
    // is stored decides whether it can be removed.
    void loadProvider()
    {
        m_key->clear();
        m_key->setPlaceholderText(label(m_chosen) + QStringLiteral(" API key"));
        const KeychainHelper::SecretLookup lookup = KeychainHelper::lookupSecret(keyName());
        m_stored = lookup.state == KeychainHelper::SecretLookup::State::found && !lookup.value.isEmpty();
        if (lookup.state == KeychainHelper::SecretLookup::State::unavailable) {
            // It may hold a key: removing is offered, and says so if the keychain keeps it.
            m_stored = true;
            setStatus(QStringLiteral("The saved ") + label(m_chosen) + QStringLiteral(" key can't be checked: ")
                      + lookup.problem + QStringLiteral("."));
        } else {
            setStatus(std::nullopt);
        }
        showRemovable();
    }

    void showRemovable() { m_remove->setEnabled(m_stored || !m_key->text().trimmed().isEmpty()); }

    void setStatus(const std::optional<QString> &text)
    {
        m_status->setText(text.value_or(QString()));
        m_status->setVisible(text.has_value());
    }

    void saveKey()
    {
        SettingsStore::saveAIProvider(m_chosen);
        const QString key = m_key->text().trimmed();
        if (key.isEmpty()) {
            setStatus(QStringLiteral("Provider saved. Add a key to use cloud AI."));
            return;
        }
        try {
            KeychainHelper::saveSecret(key, keyName());
        } catch (const KeychainError &) {
            setStatus(QStringLiteral("Could not save the key."));
            return;
        }
        m_stored = true;
        setStatus(label(m_chosen) + QStringLiteral(" key saved on this computer."));
        showRemovable();
    }

    void removeKey()
    {
        try {
            KeychainHelper::removeSecret(keyName());
        } catch (const KeychainError &error) {
            setStatus(QStringLiteral("Could not remove the key. ") + error.sentence());
            return;
        }
        m_stored = false;
        m_key->clear();
        setStatus(QStringLiteral("Key removed."));
        showRemovable();
    }

    QCheckBox *m_onDevice;
    QLineEdit *m_serverURL;
    QLabel *m_serverNote;
    QLabel *m_cloudTitle;
    QLabel *m_cloudNote;
    SettingsPicker *m_provider;
    QLineEdit *m_key;
    SettingsButton *m_save;
    SettingsButton *m_remove;
    QLabel *m_status;
    EmailAIProvider m_chosen = EmailAIProvider::grok;
    bool m_stored = false;
};

} // namespace

void fillAISection(SettingsSection *section)
{
    section->content()->addWidget(new AICard(section->card()));
}

} // namespace tavix
