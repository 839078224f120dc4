// The MCP token against the real Secret Service of the test session.
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"

#include <gmock/gmock.h>

namespace feature_settings_keychain_test {

using namespace tavix;
using testing::Optional;

TEST(FeatureSettingsKeychainTest, TokenLivesInKeychainAndSurvivesARestart)
{
    const QString name = QLatin1String(FeatureSettings::mcpTokenSecretName);
    KeychainHelper::deleteSecret(name);
    UserDefaults::standard().set(QStringLiteral("tavixmail.mcpToken"), "older-token");
    FeatureSettings::resetMcpTokenForTests();

    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("older-token"));
    EXPECT_THAT(KeychainHelper::secret(name), Optional(QStringLiteral("older-token")));
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("tavixmail.mcpToken")));

    FeatureSettings::resetMcpTokenForTests();
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("older-token"));
    EXPECT_EQ(FeatureSettings::mcpTokenProblem(), std::nullopt);
    KeychainHelper::deleteSecret(name);
}

} // namespace feature_settings_keychain_test
