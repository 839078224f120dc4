#pragma once

// The assistant set up against a fake service on loopback for the tests of the features that use
// it: the chosen provider's requests go to the fake, its key sits in the test keyring under a
// test-only name, the on-device model is off, and every switch the features read is put back
// afterwards.

#include "FakeAIProvider.h"
#include "KeptSettings.h"

#include "core/store/SettingsStore.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"

#include <QString>

namespace tavix::test {

class AIFeatureSetup {
public:
    static inline const QString keyPrefix = QStringLiteral("tavix-test.features.ai.");

    static QString pathFor(EmailAIProvider provider)
    {
        if (provider == EmailAIProvider::claude)
            return QStringLiteral("/claude/v1/messages");
        return QStringLiteral("/") + rawValue(provider) + QStringLiteral("/v1/chat/completions");
    }
    static QString baseURLSetting(EmailAIProvider provider)
    {
        return QStringLiteral("tavixmail.aiBaseURL.") + rawValue(provider);
    }

    // False when the session has no keyring to hold the key.
    bool begin(EmailAIProvider chosen = EmailAIProvider::chatgpt)
    {
        EmailAIClient::setKeyNamePrefixForTests(keyPrefix);
        for (const EmailAIProvider provider : allCases<EmailAIProvider>())
            UserDefaults::standard().set(baseURLSetting(provider), fake.url(pathFor(provider)).toString());
        UserDefaults::standard().remove(QStringLiteral("tavixmail.aiOnDeviceURL"));
        FeatureSettings::setAiOnDevice(false);
        use(chosen);
        try {
            KeychainHelper::saveSecret(QStringLiteral("sk-test-") + rawValue(chosen), keyPrefix + rawValue(chosen));
        } catch (const KeychainError &) {
            return false;
        }
        return true;
    }
    void use(EmailAIProvider provider)
    {
        m_provider = provider;
        SettingsStore::saveAIProvider(provider);
    }
    void storeKey(EmailAIProvider provider) const
    {
        KeychainHelper::saveSecret(QStringLiteral("sk-test-") + rawValue(provider), keyPrefix + rawValue(provider));
    }
    void removeKeys() const
    {
        for (const EmailAIProvider provider : allCases<EmailAIProvider>())
            KeychainHelper::deleteSecret(keyPrefix + rawValue(provider));
    }
    ~AIFeatureSetup()
    {
        try {
            removeKeys();
        } catch (...) {
        }
        EmailAIClient::setKeyNamePrefixForTests(QString());
    }

    // The chosen provider's answer in its own protocol.
    AIReply says(const QString &text) const
    {
        return m_provider == EmailAIProvider::claude ? AIReply::messages(text) : AIReply::chat(text);
    }
    void queue(const QString &text) { fake.queue(pathFor(m_provider), says(text)); }
    void queue(AIReply reply) { fake.queue(pathFor(m_provider), std::move(reply)); }
    QList<AIRequest> sent() const { return fake.requests(pathFor(m_provider)); }
    // The system text and the prompt of a request, whichever protocol carried it.
    static std::pair<QString, QString> texts(const AIRequest &request)
    {
        const QJsonObject body = request.json();
        if (body.contains(QStringLiteral("system"))) {
            return {body.value(QStringLiteral("system")).toString(),
                    body.value(QStringLiteral("messages")).toArray().last()[QStringLiteral("content")].toString()};
        }
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        return {messages.first()[QStringLiteral("content")].toString(),
                messages.last()[QStringLiteral("content")].toString()};
    }
    EmailAIProvider provider() const { return m_provider; }

    KeptSettings kept{baseURLSetting(EmailAIProvider::grok),
                      baseURLSetting(EmailAIProvider::claude),
                      baseURLSetting(EmailAIProvider::chatgpt),
                      baseURLSetting(EmailAIProvider::cursor),
                      QStringLiteral("tavixmail.aiOnDeviceURL"),
                      QStringLiteral("tavixmail.aiOnDevice"),
                      QStringLiteral("tavixmail.aiProvider"),
                      QStringLiteral("tavixmail.aiAutoBucket"),
                      QStringLiteral("tavixmail.aiSummariesEnabled"),
                      QStringLiteral("tavixmail.aiQuickRepliesEnabled"),
                      QStringLiteral("tavixmail.aiAutoReview")};
    FakeAIProvider fake;

private:
    EmailAIProvider m_provider = EmailAIProvider::chatgpt;
};

} // namespace tavix::test
