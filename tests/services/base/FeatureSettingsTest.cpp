#include "services/base/FeatureSettings.h"

#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <functional>
#include <thread>

namespace feature_settings_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// An in-memory keychain that can be told to refuse writes, or to be unreadable (locked).
struct FakeKeychain {
    QHash<QString, QString> items;
    bool refuse = false;
    bool locked = false;
    int saves = 0;
    int reads = 0;

    FeatureSettings::SecretStore store()
    {
        return {[this](const QString &name) -> std::optional<QString> {
                    ++reads;
                    if (items.contains(name))
                        return items.value(name);
                    return std::nullopt;
                },
                [this](const QString &value, const QString &name) {
                    ++saves;
                    if (refuse)
                        throw KeychainError(QStringLiteral("Couldn't save the secret: the system keychain is locked."));
                    items.insert(name, value);
                },
                [this]() -> std::optional<QString> {
                    if (!locked)
                        return std::nullopt;
                    ++reads;
                    return QStringLiteral("the system keychain is locked");
                }};
    }
};

class FeatureSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"menuBarEnabled", "autoArchiveOnOpen", "undoSendSeconds", "autoFollowUpDays",
                                 "quickActions", "sidebarSectionOrder", "mcpToken", "onePasswordAccountID"})
            defaults().remove(QStringLiteral("tavixmail.") + QLatin1String(name));
        FeatureSettings::setSecretStoreForTests(keychain.store());
        FeatureSettings::resetMcpTokenForTests();
    }
    void TearDown() override { FeatureSettings::setSecretStoreForTests(std::nullopt); }

    FakeKeychain keychain;
};

struct NumberCase {
    const char *description;
    const char *name;
    std::optional<QVariant> stored;
    qint64 expected;
};

class FeatureSettingsNumberTest : public FeatureSettingsTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(FeatureSettingsNumberTest, ReadsDefaultOrClampedValue)
{
    const NumberCase &c = GetParam();
    const QString key = QStringLiteral("tavixmail.") + QLatin1String(c.name);
    if (c.stored)
        defaults().setObject(key, *c.stored);
    const qint64 read = QLatin1String(c.name) == QLatin1String("undoSendSeconds") ? FeatureSettings::undoSendSeconds()
                                                                                   : FeatureSettings::autoFollowUpDays();
    EXPECT_EQ(read, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FeatureSettingsNumberTest,
                         testing::Values(NumberCase{"undoUnset", "undoSendSeconds", std::nullopt, 5},
                                         NumberCase{"undoAboveRange", "undoSendSeconds", QVariant(qint64(45)), 30},
                                         NumberCase{"undoNegative", "undoSendSeconds", QVariant(qint64(-3)), 0},
                                         NumberCase{"undoZeroIsOff", "undoSendSeconds", QVariant(qint64(0)), 0},
                                         NumberCase{"undoNumericText", "undoSendSeconds", QVariant(QStringLiteral("12")), 12},
                                         NumberCase{"followUpUnset", "autoFollowUpDays", std::nullopt, 3},
                                         NumberCase{"followUpZero", "autoFollowUpDays", QVariant(qint64(0)), 1},
                                         NumberCase{"followUpAboveRange", "autoFollowUpDays", QVariant(qint64(31)), 30},
                                         NumberCase{"followUpFraction", "autoFollowUpDays", QVariant(7.9), 7}),
                         [](const auto &info) { return std::string(info.param.description); });

TEST_F(FeatureSettingsTest, SettersClampBeforeWriting)
{
    FeatureSettings::setUndoSendSeconds(99);
    EXPECT_THAT(defaults().exactIntegerValue(QStringLiteral("tavixmail.undoSendSeconds")), Optional(qint64(30)));
    FeatureSettings::setAutoFollowUpDays(-4);
    EXPECT_THAT(defaults().exactIntegerValue(QStringLiteral("tavixmail.autoFollowUpDays")), Optional(qint64(1)));
}

TEST_F(FeatureSettingsTest, SwitchDefaultsAndExplicitValues)
{
    EXPECT_TRUE(FeatureSettings::menuBarEnabled());
    FeatureSettings::setMenuBarEnabled(false);
    EXPECT_FALSE(FeatureSettings::menuBarEnabled());
    defaults().remove(QStringLiteral("tavixmail.menuBarEnabled"));
    EXPECT_TRUE(FeatureSettings::menuBarEnabled());

    EXPECT_FALSE(FeatureSettings::autoArchiveOnOpen());
    FeatureSettings::setAutoArchiveOnOpen(true);
    EXPECT_TRUE(FeatureSettings::autoArchiveOnOpen());
    EXPECT_EQ(FeatureSettings::onePasswordAccountID(), QString());
}

struct ListCase {
    const char *description;
    std::optional<QVariant> stored;
    QList<QuickAction> expected;
};

class FeatureSettingsQuickActionsTest : public FeatureSettingsTest, public testing::WithParamInterface<ListCase> {};

TEST_P(FeatureSettingsQuickActionsTest, ReadsStoredList)
{
    if (GetParam().stored)
        defaults().setObject(QStringLiteral("tavixmail.quickActions"), *GetParam().stored);
    EXPECT_EQ(FeatureSettings::quickActions(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureSettingsQuickActionsTest,
    testing::Values(
        ListCase{"unset", std::nullopt,
                 {QuickAction::archive, QuickAction::deleteMessage, QuickAction::snooze, QuickAction::star}},
        ListCase{"unknownSkipped", QVariant(QStringList{"star", "wave", "archive"}), {QuickAction::star, QuickAction::archive}},
        ListCase{"emptyMeansNone", QVariant(QStringList{}), {}},
        ListCase{"notAList", QVariant(QStringLiteral("archive")),
                 {QuickAction::archive, QuickAction::deleteMessage, QuickAction::snooze, QuickAction::star}}),
    [](const auto &info) { return std::string(info.param.description); });

TEST_F(FeatureSettingsTest, QuickActionsWriteRawValuesAndEmptyList)
{
    FeatureSettings::setQuickActions({QuickAction::toggleRead, QuickAction::deleteMessage});
    EXPECT_THAT(defaults().stringArrayValue(QStringLiteral("tavixmail.quickActions")),
              Optional(QStringList{"toggleRead", "delete"}));
    FeatureSettings::setQuickActions({});
    EXPECT_THAT(defaults().stringArrayValue(QStringLiteral("tavixmail.quickActions")), Optional(QStringList{}));
    EXPECT_THAT(FeatureSettings::quickActions(), IsEmpty());
}

TEST_F(FeatureSettingsTest, SidebarOrderAlwaysHoldsEverySection)
{
    using S = SidebarSection;
    EXPECT_THAT(loadSidebarSectionOrder(), ElementsAre(S::folders, S::tools, S::buckets));
    defaults().set(QStringLiteral("tavixmail.sidebarSectionOrder"), QStringList{"buckets"});
    EXPECT_THAT(loadSidebarSectionOrder(), ElementsAre(S::buckets, S::folders, S::tools));
    defaults().set(QStringLiteral("tavixmail.sidebarSectionOrder"), QStringList{"mail", "other"});
    EXPECT_THAT(loadSidebarSectionOrder(), ElementsAre(S::folders, S::tools, S::buckets));
    saveSidebarSectionOrder({S::tools, S::buckets, S::folders});
    EXPECT_THAT(loadSidebarSectionOrder(), ElementsAre(S::tools, S::buckets, S::folders));
}

TEST_F(FeatureSettingsTest, McpTokenIsMadeOnceAndKept)
{
    const QString token = FeatureSettings::mcpToken().value_or(QString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(token).hasMatch()) << token.toStdString();
    EXPECT_EQ(keychain.items.value(QLatin1String(FeatureSettings::mcpTokenSecretName)), token);
    EXPECT_EQ(FeatureSettings::mcpToken(), token);
    EXPECT_EQ(keychain.saves, 1);
}

TEST_F(FeatureSettingsTest, LegacyTokenMovesIntoKeychain)
{
    defaults().set(QStringLiteral("tavixmail.mcpToken"), "legacy-token");
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("legacy-token"));
    EXPECT_FALSE(defaults().contains(QStringLiteral("tavixmail.mcpToken")));
    EXPECT_EQ(keychain.items.value(QLatin1String(FeatureSettings::mcpTokenSecretName)), QStringLiteral("legacy-token"));
}

TEST_F(FeatureSettingsTest, EmptyLegacyTokenCountsAsAbsent)
{
    defaults().set(QStringLiteral("tavixmail.mcpToken"), "");
    EXPECT_EQ(FeatureSettings::mcpToken().value_or(QString()).size(), 32);
}

TEST_F(FeatureSettingsTest, RefusedKeychainKeepsLegacyKeyAndToken)
{
    keychain.refuse = true;
    defaults().set(QStringLiteral("tavixmail.mcpToken"), "legacy-token");
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("legacy-token"));
    EXPECT_TRUE(defaults().contains(QStringLiteral("tavixmail.mcpToken")));
    EXPECT_THAT(FeatureSettings::mcpTokenProblem(), Optional(QStringLiteral("Couldn't save the secret: the system keychain is locked.")));
}

// A token the keychain refuses would last one run: clients set up with it would be shut out after
// the next start. None is handed out until the keychain takes one.
TEST_F(FeatureSettingsTest, RefusedKeychainGivesNoTokenUntilItTakesOne)
{
    keychain.refuse = true;
    EXPECT_EQ(FeatureSettings::mcpToken(), std::nullopt);
    EXPECT_EQ(FeatureSettings::knownMcpToken(), std::nullopt);
    EXPECT_THAT(FeatureSettings::mcpTokenProblem(), Optional(QStringLiteral("Couldn't save the secret: the system keychain is locked.")));

    keychain.refuse = false;
    const std::optional<QString> token = FeatureSettings::mcpToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(keychain.items.value(QLatin1String(FeatureSettings::mcpTokenSecretName)), *token);
    EXPECT_EQ(FeatureSettings::mcpTokenProblem(), std::nullopt);
}

// A locked keychain may hold the token clients are set up with: a new one would lock them out for
// good once it opens.
TEST_F(FeatureSettingsTest, UnreadableKeychainMakesNoTokenAndTheStoredOneServesOnceItOpens)
{
    keychain.items.insert(QLatin1String(FeatureSettings::mcpTokenSecretName), QStringLiteral("kept-token"));
    keychain.locked = true;
    EXPECT_EQ(FeatureSettings::mcpToken(), std::nullopt);
    EXPECT_EQ(keychain.saves, 0);
    EXPECT_THAT(FeatureSettings::mcpTokenProblem(),
                Optional(QStringLiteral("Tavix Mail couldn't read the MCP access token, because the system keychain is "
                                        "locked. MCP clients are refused until it can be read.")));
    EXPECT_EQ(FeatureSettings::storedMcpToken().state, FeatureSettings::StoredMcpToken::State::unreadable);

    keychain.locked = false;
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("kept-token"));
    EXPECT_EQ(keychain.saves, 0);
    EXPECT_EQ(FeatureSettings::mcpTokenProblem(), std::nullopt);
}

// Held in memory once read: every later read, however many requests ask, costs no keychain call.
TEST_F(FeatureSettingsTest, TokenIsReadFromTheKeychainOnceAndReplacedBySetter)
{
    keychain.items.insert(QLatin1String(FeatureSettings::mcpTokenSecretName), QStringLiteral("kept-token"));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("kept-token"));
    EXPECT_EQ(keychain.reads, 1);
    FeatureSettings::setMcpToken(QStringLiteral("regenerated"));
    EXPECT_EQ(FeatureSettings::knownMcpToken(), QStringLiteral("regenerated"));
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("regenerated"));
    EXPECT_EQ(keychain.reads, 1);
}

TEST_F(FeatureSettingsTest, StoredTokenIsNeverMade)
{
    EXPECT_EQ(FeatureSettings::storedMcpToken().state, FeatureSettings::StoredMcpToken::State::none);
    EXPECT_EQ(keychain.saves, 0);
    keychain.items.insert(QLatin1String(FeatureSettings::mcpTokenSecretName), QStringLiteral("kept-token"));
    EXPECT_EQ(FeatureSettings::storedMcpToken().token, QStringLiteral("kept-token"));
}

TEST_F(FeatureSettingsTest, SetterReplacesTokenOrThrowsChangingNothing)
{
    const std::optional<QString> first = FeatureSettings::mcpToken();
    FeatureSettings::setMcpToken(QStringLiteral("replacement"));
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("replacement"));
    keychain.refuse = true;
    EXPECT_THROW(FeatureSettings::setMcpToken(QStringLiteral("other")), KeychainError);
    EXPECT_EQ(FeatureSettings::mcpToken(), QStringLiteral("replacement"));
    EXPECT_NE(first, QStringLiteral("replacement"));
}

TEST_F(FeatureSettingsTest, ConcurrentFirstReadsAgreeOnOneToken)
{
    QString results[4];
    std::vector<std::thread> threads;
    for (QString &result : results)
        threads.emplace_back([&result] { result = FeatureSettings::mcpToken().value_or(QString()); });
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &result : results)
        EXPECT_EQ(result, results[0]);
    EXPECT_EQ(keychain.saves, 1);
}

} // namespace

} // namespace feature_settings_test
