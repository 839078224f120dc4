// The secrets store with no Secret Service to talk to; the store against a real keyring is tested
// with the integration tests.
#include "platform/KeychainHelper.h"

#include <gmock/gmock.h>

#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace keychain_helper_test {

namespace KeychainHelper = tavix::KeychainHelper;
using tavix::KeychainError;

namespace {

// The session bus is chosen once per process, at first use: each test runs in a process of its
// own under CTest, so pointing it at nothing here affects no other test.
TEST(KeychainHelperWithoutService, ReadsNothingRefusesToSaveAndWritesTheSecretNowhereElse)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavix-no-session-bus");
    if (QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "this process already talks to a session bus; run this test on its own";

    const QString secretValue = QStringLiteral("sk-must-not-leak-4f1c");
    EXPECT_EQ(KeychainHelper::secret(QStringLiteral("ai.claude")), std::nullopt);
    try {
        KeychainHelper::saveSecret(secretValue, QStringLiteral("ai.claude"));
        FAIL() << "the save succeeded";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("Couldn't save the secret: no system keychain is running."));
    }
    EXPECT_NO_THROW(KeychainHelper::deleteSecret(QStringLiteral("ai.claude")));
    EXPECT_EQ(KeychainHelper::secret(QStringLiteral("ai.claude")), std::nullopt);

    // No fallback wrote it anywhere: not the application folder, not any settings file.
    const QString privateRoot = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
    QDirIterator files(privateRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(secretValue.toUtf8())) << file.fileName().toStdString();
    }
}

} // namespace

} // namespace keychain_helper_test
