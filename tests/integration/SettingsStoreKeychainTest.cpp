// Whether an AI provider counts as set up, read from the gnome-keyring of the test D-Bus session.
#include "core/store/SettingsStore.h"

#include "platform/KeychainHelper.h"

#include <gmock/gmock.h>

namespace settings_store_keychain_test {

namespace KeychainHelper = tavix::KeychainHelper;
namespace SettingsStore = tavix::SettingsStore;
using tavix::EmailAIProvider;

namespace {

TEST(SettingsStoreKeychain, AnAIProviderIsConfiguredOnlyByAKeyWithText)
{
    const QString name = QStringLiteral("ai.claude");
    KeychainHelper::deleteSecret(name);
    EXPECT_FALSE(SettingsStore::isAIConfigured(EmailAIProvider::claude));

    KeychainHelper::saveSecret(QString(), name);
    EXPECT_FALSE(SettingsStore::isAIConfigured(EmailAIProvider::claude));
    KeychainHelper::saveSecret(QStringLiteral("sk-test"), name);
    EXPECT_TRUE(SettingsStore::isAIConfigured(EmailAIProvider::claude));

    KeychainHelper::deleteSecret(name);
    EXPECT_FALSE(SettingsStore::isAIConfigured(EmailAIProvider::claude));
}

} // namespace

} // namespace settings_store_keychain_test
